/*
 * Leaves a record when the process dies and reads it back on the next start. install() stores the
 * marker's path and sets the signal, terminate and Qt message hooks, while setSessionUser() keeps
 * the text about the signed-in user ready. On a crash signal the handler only writes prepared
 * bytes to the file, which takeMarker() later parses and removes. Terminate and fatal messages go
 * to the recorder with a stack trace instead. All of this state is global to the process.
 */
#include "core/utils/crash_hooks.h"

#include "platform/async/async.h"
#include "platform/os/folders.h"

#include <QFile>

#include <atomic>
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

// The marker's lines naming the signed-in user, made when the session changes. Two blocks: the
// one the handler may be reading is never the one being filled; -1 publishes nobody.
constexpr std::size_t kSessionBlockSize = 512;
constexpr qsizetype kMaxUidBytes = 128;
constexpr qsizetype kMaxEmailBytes = 320;
const QByteArray kUserIdLine = QByteArrayLiteral("userId=");
const QByteArray kUserEmailLine = QByteArrayLiteral("userEmail=");
struct SessionBlock {
    char text[kSessionBlockSize] = {};
    std::size_t length = 0;
};
SessionBlock sessionBlocks[2];
std::atomic<int> publishedSessionBlock{-1};
static_assert(std::atomic<int>::is_always_lock_free, "read in a signal handler");
// 7 and 10 are the lengths of the two keys and 2 stands for the newlines: 128 + 320 + 19 = 467 of
// 512 bytes. A longer key or limit must be counted here too, since setSessionUser() copies without
// a check of its own.
static_assert(kMaxUidBytes + kMaxEmailBytes + 7 + 10 + 2 <= qsizetype(kSessionBlockSize), "both lines fit a block");
bool installed = false;
std::terminate_handler previousTerminate = nullptr;
QtMessageHandler previousMessageHandler = nullptr;

// Held in a function so that it is constructed on first use, whatever the order of static
// initialization.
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
    // An empty path means that install() has not stored one yet, so there is nowhere to write.
    if (markerPath[0] == '\0')
        return;
    // O_TRUNC drops the text of an earlier marker; mode 0600 keeps the file to its owner, as it
    // can name a user.
    const int fd = ::open(markerPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    char text[64] = "Crash signal ";
    std::size_t length = std::strlen(text);
    char digits[12];
    int n = signalNumber, count = 0;
    // Converted by hand because the printf family is not async-signal-safe. Remainders give the
    // last digit first, so the next loop copies them backwards.
    do {
        digits[count++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n > 0 && count < 11);
    while (count > 0)
        text[length++] = digits[--count];
    text[length++] = ' ';
    text[length++] = '(';
    // Stops two bytes short of the end, which leaves room for the closing bracket and the newline.
    for (const char *name = signalName(signalNumber); *name && length < sizeof(text) - 2; ++name)
        text[length++] = *name;
    text[length++] = ')';
    text[length++] = '\n';
    [[maybe_unused]] auto written = ::write(fd, text, length);
    // The acquire pairs with the release in setSessionUser(): whoever sees an index also sees that
    // block's finished text and length.
    if (const int block = publishedSessionBlock.load(std::memory_order_acquire); block >= 0)
        written = ::write(fd, sessionBlocks[block].text, sessionBlocks[block].length);
    ::close(fd);
}

void onCrashSignal(int signalNumber)
{
    crashWriteMarker(signalNumber);
    // The handler was reset to the default on entry: raising again ends the process as the
    // signal would have.
    ::raise(signalNumber);
}

// Passes a fatal end to the recorder. The flag drops a second failure raised while the recorder
// runs, which would otherwise recurse, and an exception from the recorder is swallowed so that the
// process can go on to end.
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
    // Reached when there is no previous handler or it returned. abort() raises SIGABRT, so the
    // signal hook writes a marker as well.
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
    // A path that does not fit together with its terminating zero leaves the stored one as it was.
    if (static_cast<std::size_t>(encoded.size()) < sizeof(markerPath)) {
        std::memcpy(markerPath, encoded.constData(), static_cast<std::size_t>(encoded.size()));
        markerPath[encoded.size()] = '\0';
    }
    // The hooks are set once only: a second pass would save onTerminate and onMessage as their own
    // predecessors, and they would call themselves without end.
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
    // SA_RESETHAND restores the default action on entry, which the raise in onCrashSignal() relies
    // on; SA_ONSTACK selects the alternate stack registered above.
    action.sa_flags = SA_RESETHAND | SA_ONSTACK;
    for (int signalNumber : crashSignals)
        sigaction(signalNumber, &action, nullptr);

    previousTerminate = std::set_terminate(onTerminate);
    previousMessageHandler = qInstallMessageHandler(onMessage);
}

namespace {

// One line of the session block, or none when the value cannot stand on a line of its own.
std::optional<QByteArray> sessionLine(const QByteArray &key, const QString &value, qsizetype maxBytes)
{
    // The limit counts UTF-8 bytes, not characters, because the block is sized in bytes.
    const QByteArray bytes = value.toUtf8();
    if (bytes.isEmpty() || bytes.size() > maxBytes)
        return std::nullopt;
    for (const char c : bytes) {
        // A newline inside a value would start a line that takeMarker() could read as another key.
        // The cast keeps bytes from 0x80 up, found in multi-byte characters, from counting as
        // negative and being refused.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return std::nullopt;
    }
    return key + bytes + '\n';
}

} // namespace

void setSessionUser(const QString &uid, const QString &email)
{
    const std::optional<QByteArray> uidLine = sessionLine(kUserIdLine, uid, kMaxUidBytes);
    // Without a usable id nobody is published, even if the address is fine; an unusable address
    // only loses its own line.
    if (!uidLine) {
        publishedSessionBlock.store(-1, std::memory_order_release);
        return;
    }
    const QByteArray text = *uidLine + sessionLine(kUserEmailLine, email, kMaxEmailBytes).value_or(QByteArray());
    // Published 0 gives 1; published 1 or -1 gives 0. The block on offer stays untouched until the
    // store below switches over.
    const int next = publishedSessionBlock.load(std::memory_order_relaxed) == 0 ? 1 : 0;
    SessionBlock &block = sessionBlocks[next];
    std::memcpy(block.text, text.constData(), static_cast<std::size_t>(text.size()));
    block.length = static_cast<std::size_t>(text.size());
    publishedSessionBlock.store(next, std::memory_order_release);
}

std::optional<CrashMarker> takeMarker(const QString &path)
{
    QFile file(path);
    if (!file.exists())
        return std::nullopt;
    QByteArray bytes;
    if (file.open(QIODevice::ReadOnly))
        bytes = file.read(4096);
    file.close();
    // Removed before parsing, so that one crash is not reported again at the next start.
    file.remove();
    const QList<QByteArray> lines = bytes.split('\n');
    CrashMarker marker;
    marker.message = QString::fromUtf8(lines.value(0)).trimmed();
    // A file that is empty or could not be read still counts as a crash, under this general text.
    if (marker.message.isEmpty())
        marker.message = QStringLiteral("Crash");
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray &line = lines.at(i);
        if (line.startsWith(kUserIdLine) && line.size() > kUserIdLine.size())
            marker.userId = QString::fromUtf8(line.mid(kUserIdLine.size()));
        else if (line.startsWith(kUserEmailLine))
            marker.userEmail = QString::fromUtf8(line.mid(kUserEmailLine.size()));
    }
    return marker;
}

QString currentStackTrace()
{
    void *frames[64];
    const int count = ::backtrace(frames, 64);
    char **symbols = ::backtrace_symbols(frames, count);
    QStringList lines;
    // Starts at 1 to leave out this function's own frame. Without symbols the bare addresses are
    // listed in hexadecimal.
    for (int i = 1; i < count; ++i)
        lines << (symbols ? QString::fromLocal8Bit(symbols[i]) : QString::number(reinterpret_cast<quintptr>(frames[i]), 16));
    // backtrace_symbols() returns a single allocated block, so one free releases all the strings.
    std::free(symbols);
    return lines.join(QLatin1Char('\n'));
}

} // namespace tolvex::crashHooks
