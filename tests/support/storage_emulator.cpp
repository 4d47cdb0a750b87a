/*
 * Runs the storage emulator as a Node process for the tests. The launcher script is given the
 * package folder that toolsFolder() finds, the port, the project id and a temporary folder.
 * available() needs both that folder and a node program, and skipMessage() words the reason when
 * one is missing. baseUrl() is of use only after start(), which picks the port.
 */
#include "support/storage_emulator.h"

#include "support/emulator_process.h"
#include "support/identity_emulator.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTcpSocket>

#include <chrono>
#include <memory>

namespace tolvex::test {

namespace storage_emulator {

// A TCP connection made within a second counts as an answer; no storage request is sent. start()
// uses it as its readiness check.
bool storageAnswers(int port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
    return socket.waitForConnected(1000);
}

const QString kLauncher = QStringLiteral(TOLVEX_SOURCE_DIR "/tests/support/storage_emulator.js");

} // namespace storage_emulator

using namespace storage_emulator;

QString StorageEmulator::toolsFolder()
{
    // The tools' program is a link into their package: the package is the folder above lib/.
    const QString program = QFileInfo(IdentityEmulator::toolPath()).canonicalFilePath();
    // canonicalFilePath() is empty for a path that does not exist, so missing tools end the search
    // here.
    if (program.isEmpty())
        return {};
    QDir folder = QFileInfo(program).dir();
    // Climbs from the program's own folder: for pkg/lib/bin/tool.js it tries pkg/lib/bin, pkg/lib,
    // then pkg. cdUp() fails at the root, which ends the loop.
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
    return startOnce<StorageEmulator>("storage emulator", [&projectId] { return std::make_unique<StorageEmulator>(projectId); });
}

StorageEmulator::StorageEmulator(QString projectId) : m_projectId(std::move(projectId)) {}

bool StorageEmulator::start(QString *problem)
{
    // Picked before the launch, since the arguments, the readiness check and baseUrl() all read
    // m_port, 0 until then.
    m_port = EmulatorProcess::freePort();
    // Its objects and settings in the temporary folder.
    return m_process.start(QStringLiteral("node"), {kLauncher, toolsFolder(), QString::number(m_port), m_projectId, m_process.path()},
                           {{QStringLiteral("TMPDIR"), m_process.path()},
                            {QStringLiteral("XDG_CONFIG_HOME"), m_process.path(QStringLiteral("config"))},
                            {QStringLiteral("NO_UPDATE_NOTIFIER"), QStringLiteral("1")}},
                           std::chrono::seconds(120), 250, [this] { return storageAnswers(m_port); }, problem);
}

QString StorageEmulator::baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }

} // namespace tolvex::test
