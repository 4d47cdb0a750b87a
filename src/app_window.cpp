/*
 * Keeps the geometry of a main window across runs and swaps its single content widget.
 * restoreGeometryFrom also records the file that closeEvent later writes to, so a window on which
 * it was not called saves nothing. An accepted close saves first and then emits closing().
 */
#include "app_window.h"

#include "platform/log/debug_log.h"
#include "platform/os/private_file.h"

#include <QCloseEvent>
#include <QFile>
#include <QScreen>

namespace tolvex {

AppWindow::AppWindow(QWidget *parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("appWindow"));
    setWindowTitle(QStringLiteral("Tolvex"));
    setMinimumSize(360, 560);
}

QSize AppWindow::defaultSize(const QRect &available)
{
    const QSize wanted(1280, 800);
    return available.isEmpty() ? wanted : wanted.boundedTo(available.size());
}

void AppWindow::restoreGeometryFrom(const QString &file)
{
    m_geometryFile = file;
    QFile stored(file);
    if (stored.open(QIODevice::ReadOnly) && restoreGeometry(stored.readAll())) {
        // Another screen may be smaller than the one it was saved on.
        const QRect available = screen() ? screen()->availableGeometry() : QRect();
        // Only the size is cut, each dimension by itself: 1600 x 700 on an area of 1366 x 728
        // becomes 1366 x 700.
        if (!available.isEmpty() && !available.contains(frameGeometry()))
            resize(size().boundedTo(available.size()));
        return;
    }
    resize(defaultSize(screen() ? screen()->availableGeometry() : QRect()));
}

void AppWindow::closeEvent(QCloseEvent *event)
{
    QMainWindow::closeEvent(event);
    // A refused close leaves the window open, so it neither saves nor announces anything.
    if (!event->isAccepted())
        return;
    if (!m_geometryFile.isEmpty()) {
        // Qt does not support exceptions leaving an event handler, and a failed save must not keep
        // closing() from being emitted.
        try {
            os::writePrivateFile(m_geometryFile, saveGeometry());
        } catch (const std::exception &error) {
            debugLog::warning(QStringLiteral("AppWindow"), QStringLiteral("Window size not remembered: ") + QString::fromUtf8(error.what()));
        }
    }
    Q_EMIT closing();
}

void AppWindow::setContent(QWidget *content)
{
    QWidget *previous = takeCentralWidget();
    m_content = content;
    setCentralWidget(content);
    // Setting the same widget again must not delete it. The old one goes through deleteLater
    // because its own code may still be running.
    if (previous && previous != content) {
        previous->hide();
        previous->deleteLater();
    }
}

void AppWindow::bringForward()
{
    if (isMinimized())
        showNormal();
    else
        show();
    raise();
    activateWindow();
    debugLog::info(QStringLiteral("AppWindow"), QStringLiteral("Brought forward by another start"));
}

} // namespace tolvex
