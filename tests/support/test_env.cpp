#include "support/test_env.h"
#include "support/waits.h"

#include <QCoreApplication>
#include <QDir>
#include <QWidget>

namespace tolvex::test {

TestEnv::TestEnv()
{
    QDir().mkpath(dataDir());
    QDir().mkpath(documentsDir());
    qputenv("TOLVEX_DATA_DIR", dataDir().toUtf8());
    qputenv("TOLVEX_DOCUMENTS_DIR", documentsDir().toUtf8());
}

TestEnv::~TestEnv()
{
    qunsetenv("TOLVEX_DATA_DIR");
    qunsetenv("TOLVEX_DOCUMENTS_DIR");
}

} // namespace tolvex::test

namespace tolvex::test {

void saveScreenshot(QWidget *widget, const QString &name)
{
    const QString folder = qEnvironmentVariable("TOLVEX_SCREENSHOTS");
    if (folder.isEmpty() || !widget)
        return;
    QDir().mkpath(folder);
    // The picture shows the screen at rest: sheets slid in, swipes settled.
    if (!waitForAnimations(widget))
        qWarning("saveScreenshot: an animation still runs in %s", qPrintable(name));
    QCoreApplication::processEvents();
    widget->window()->grab().save(QStringLiteral("%1/%2.png").arg(folder, name));
}

} // namespace tolvex::test
