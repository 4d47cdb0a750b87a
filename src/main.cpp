#include "core/config/deployment_config.h"
#include "platform/os/folders.h"
#include "platform/os/termination.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>

#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tolvex"));
    QApplication::setOrganizationName(QStringLiteral("Tolvex"));
    QApplication::setApplicationVersion(QStringLiteral(TOLVEX_VERSION));

    QString dataDir;
    try {
        dataDir = tolvex::os::Folders::ensureDataDir();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        if (QGuiApplication::platformName() != QLatin1String("offscreen"))
            QMessageBox::critical(nullptr, QStringLiteral("Tolvex"), QString::fromUtf8(e.what()));
        return 1;
    }
    tolvex::DeploymentConfig::setCurrent(
        tolvex::DeploymentConfig::load(tolvex::os::Folders::dataPath(QStringLiteral("deployment.json"))));

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Tolvex"));
    auto *label = new QLabel(QStringLiteral("Tolvex"), &window);
    label->setAlignment(Qt::AlignCenter);
    window.setCentralWidget(label);
    window.resize(1280, 800);
    window.show();
    tolvex::os::closeWindowsOnTerminationSignal();
    return QApplication::exec();
}
