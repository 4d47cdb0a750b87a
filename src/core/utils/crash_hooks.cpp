#include "core/utils/crash_hooks.h"

#include "platform/async/async.h"
#include "platform/os/folders.h"

#include <QFile>

#include <csignal>
#include <cstring>
#include <exception>
#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

namespace tolvex::crashHooks {

namespace {

constexpr int crashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// Prepared before any crash: the signal handler may not allocate.
char markerPath[4096] = {};
bool installed = false;
std::terminate_handler previousTerminate = nullptr;
QtMessageHandler previousMessageHandler = nullptr;

FatalRecorder &recorder()
{
    static FatalRecorder instance;
    return instance;
}

const char *signalName(int signalNumber)
{
    switch (signalNumber) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGFPE:
        return "SIGFPE";
    case SIGILL:
        return "SIGILL";
    case SIGABRT:
        return "SIGABRT";
    }
    return "signal";
}

// Async-signal-safe: open, write, close only, and no allocation.
void crashWriteMarker(int signalNumber)
{
    if (markerPath[0] == '\0')
        return;
    const int fd = ::open(markerPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    char text[64] = "Crash signal ";
    std::size_t length = std::strlen(text);
    char digits[12];
    int n = signalNumber, count = 0;
    do {
        digits[count++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n > 0 && count < 11);
    while (count > 0)
        text[length++] = digits[--count];
    text[length++] = ' ';
    text[length++] = '(';
    for (const char *name = signalName(signalNumber); *name && length < sizeof(text) - 2; ++name)
        text[length++] = *name;
    text[length++] = ')';
    [[maybe_unused]] const auto written = ::write(fd, text, length);
    ::close(fd);
}

void onCrashSignal(int signalNumber)
{
    crashWriteMarker(signalNumber);
    // The handler was reset to the default on entry: raising again ends the process as the
    // signal would have.
    ::raise(signalNumber);
}

void record(const QString &message)
{
    static bool recording = false;
    if (recording || !recorder())
        return;
    recording = true;
    try {
        recorder()(message, currentStackTrace());
    } catch (...) {
    }
    recording = false;
}

void onTerminate()
{
    QString message = QStringLiteral("Terminated");
    if (auto current = std::current_exception())
        message = QStringLiteral("Uncaught exception: ") + async::errorText(current);
    record(message);
    if (previousTerminate)
        previousTerminate();
    std::abort();
}

void onMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtFatalMsg)
        record(QStringLiteral("Fatal: ") + message);
    if (previousMessageHandler)
        previousMessageHandler(type, context, message);
    else
        qt_message_output(type, context, message);
}

} // namespace

QString defaultMarkerPath() { return os::Folders::dataPath(QStringLiteral("crash.marker")); }

void install(const QString &path, FatalRecorder recordFatal)
{
    recorder() = std::move(recordFatal);
    const QByteArray encoded = QFile::encodeName(path);
    if (static_cast<std::size_t>(encoded.size()) < sizeof(markerPath)) {
        std::memcpy(markerPath, encoded.constData(), static_cast<std::size_t>(encoded.size()));
        markerPath[encoded.size()] = '\0';
    }
    if (installed)
        return;
    installed = true;

    // Room to run the handler even when the crash is a stack overflow.
    static char alternateStack[64 * 1024];
    stack_t stack{};
    stack.ss_sp = alternateStack;
    stack.ss_size = sizeof(alternateStack);
    sigaltstack(&stack, nullptr);
    struct sigaction action {};
    action.sa_handler = onCrashSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND | SA_ONSTACK;
    for (int signalNumber : crashSignals)
        sigaction(signalNumber, &action, nullptr);

    previousTerminate = std::set_terminate(onTerminate);
    previousMessageHandler = qInstallMessageHandler(onMessage);
}

std::optional<QString> takeMarker(const QString &path)
{
    QFile file(path);
    if (!file.exists())
        return std::nullopt;
    QString text;
    if (file.open(QIODevice::ReadOnly))
        text = QString::fromUtf8(file.read(256)).trimmed();
    file.close();
    file.remove();
    if (text.isEmpty())
        text = QStringLiteral("Crash");
    return text;
}

QString currentStackTrace()
{
    void *frames[64];
    const int count = ::backtrace(frames, 64);
    char **symbols = ::backtrace_symbols(frames, count);
    QStringList lines;
    for (int i = 1; i < count; ++i)
        lines << (symbols ? QString::fromLocal8Bit(symbols[i]) : QString::number(reinterpret_cast<quintptr>(frames[i]), 16));
    std::free(symbols);
    return lines.join(QLatin1Char('\n'));
}

} // namespace tolvex::crashHooks
