#pragma once

// What the hosted services' emulators for tests have in common: a child process on a free local
// port, in a temporary folder of its own that also takes its output (emulator.log), which goes
// with the test program even when that crashes; started once for the whole program and stopped
// with the application, while Qt is still there; and plain HTTP calls to it.

#include <QByteArray>
#include <QCoreApplication>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace tolvex::test {

class EmulatorProcess {
public:
    // How it is stopped: asked to end first (its tools tidy up their own children), or killed.
    enum class Stop { terminate, kill };

    explicit EmulatorProcess(Stop stop) : m_stop(stop) {}
    ~EmulatorProcess();
    EmulatorProcess(const EmulatorProcess &) = delete;
    EmulatorProcess &operator=(const EmulatorProcess &) = delete;

    // A local port nobody listens on now.
    static int freePort();
    // A file of its temporary folder (the folder itself for an empty name).
    QString path(const QString &name = {}) const;

    // Starts `program` in its folder, with `environment` set over the test program's own, and
    // waits up to `limit` until `answers` says it answers, asking every `pollMs`. False, with why
    // (the end of its log), when it does not start, stops or does not answer in time.
    bool start(const QString &program, const QStringList &arguments, const std::vector<std::pair<QString, QString>> &environment,
               std::chrono::seconds limit, int pollMs, const std::function<bool()> &answers, QString *problem);

private:
    Stop m_stop;
    QTemporaryDir m_folder;
    QProcess m_process;
};

// One emulator of a kind for the whole test program, made by `make` and started on first use,
// stopped with the application; none when it is not available or did not start (a warning says
// why, naming it as `what`).
template<typename Emulator>
Emulator *startOnce(const char *what, const std::function<std::unique_ptr<Emulator>()> &make)
{
    static bool tried = false;
    static std::unique_ptr<Emulator> instance;
    if (!tried) {
        tried = true;
        if (!Emulator::available())
            return nullptr;
        std::unique_ptr<Emulator> emulator = make();
        QString problem;
        if (!emulator->start(&problem)) {
            qWarning("The %s did not start: %s", what, qPrintable(problem));
            return nullptr;
        }
        instance = std::move(emulator);
        qAddPostRoutine([] { instance.reset(); });
    }
    return instance.get();
}

// One HTTP call to an emulator, with a JSON body and, when given, a bearer token. Its status is 0
// when no answer came within `timeoutMs`.
struct EmulatorAnswer {
    int status = 0;
    QByteArray body;
};
EmulatorAnswer callEmulator(const QByteArray &method, const QUrl &url, const QByteArray &body, const QString &token,
                            int timeoutMs);

} // namespace tolvex::test
