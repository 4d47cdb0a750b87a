#include "support/storage_emulator.h"

#include "support/identity_emulator.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <chrono>
#include <memory>

#include <csignal>
#include <sys/prctl.h>

namespace tolvex::test {

namespace storage_emulator {

int freeStoragePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

bool storageAnswers(int port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
    return socket.waitForConnected(1000);
}

std::unique_ptr<StorageEmulator> &sharedStorageEmulator()
{
    static std::unique_ptr<StorageEmulator> instance;
    return instance;
}

const QString kLauncher = QStringLiteral(TOLVEX_SOURCE_DIR "/tests/support/storage_emulator.js");

} // namespace storage_emulator

using namespace storage_emulator;

QString StorageEmulator::toolsFolder()
{
    // The tools' program is a link into their package: the package is the folder above lib/.
    const QString program = QFileInfo(IdentityEmulator::toolPath()).canonicalFilePath();
    if (program.isEmpty())
        return {};
    QDir folder = QFileInfo(program).dir();
    do {
        if (folder.exists(QStringLiteral("lib/emulator/storage/index.js")))
            return folder.path();
    } while (folder.cdUp());
    return {};
}

bool StorageEmulator::available()
{
    return !toolsFolder().isEmpty() && !QStandardPaths::findExecutable(QStringLiteral("node")).isEmpty();
}

QString StorageEmulator::skipMessage()
{
    if (QStandardPaths::findExecutable(QStringLiteral("npm")).isEmpty())
        return QStringLiteral("npm is not installed, so the storage emulator (npm firebase-tools) is not: the tests against it are "
                              "skipped");
    return QStringLiteral("The storage emulator is not installed beside %1 (./dev.sh installs it from the npm registry, or "
                          "TOLVEX_FIREBASE_TOOLS names it): the tests against it are skipped")
        .arg(IdentityEmulator::toolPath());
}

StorageEmulator *StorageEmulator::shared(const QString &projectId)
{
    static bool tried = false;
    if (!tried) {
        tried = true;
        if (!available())
            return nullptr;
        auto emulator = std::make_unique<StorageEmulator>(projectId);
        QString problem;
        if (!emulator->start(&problem)) {
            qWarning("The storage emulator did not start: %s", qPrintable(problem));
            return nullptr;
        }
        sharedStorageEmulator() = std::move(emulator);
        qAddPostRoutine([] { sharedStorageEmulator().reset(); });
    }
    return sharedStorageEmulator().get();
}

StorageEmulator::StorageEmulator(QString projectId) : m_projectId(std::move(projectId)) {}

StorageEmulator::~StorageEmulator()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished(10000);
    }
}

bool StorageEmulator::start(QString *problem)
{
    m_port = freeStoragePort();
    m_process.setWorkingDirectory(m_folder.path());
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.setStandardOutputFile(m_folder.filePath(QStringLiteral("emulator.log")));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Its objects and settings in the temporary folder.
    environment.insert(QStringLiteral("TMPDIR"), m_folder.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_folder.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("NO_UPDATE_NOTIFIER"), QStringLiteral("1"));
    m_process.setProcessEnvironment(environment);
    // It goes with the test program, even one that crashed.
    m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    m_process.start(QStringLiteral("node"), {kLauncher, toolsFolder(), QString::number(m_port), m_projectId, m_folder.path()});
    if (!m_process.waitForStarted(10000)) {
        *problem = m_process.errorString();
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline) {
        if (m_process.state() == QProcess::NotRunning)
            break;
        if (storageAnswers(m_port))
            return true;
        QThread::msleep(250);
    }
    QFile log(m_folder.filePath(QStringLiteral("emulator.log")));
    log.open(QIODevice::ReadOnly);
    *problem = QStringLiteral("no answer on port %1: %2").arg(QString::number(m_port), QString::fromUtf8(log.readAll().right(2000)));
    return false;
}

QString StorageEmulator::baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }

} // namespace tolvex::test
