#include "app_window.h"

#include <QCloseEvent>

namespace tolvex {

AppWindow::AppWindow(QWidget *parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("appWindow"));
    setWindowTitle(QStringLiteral("Tolvex"));
    setMinimumSize(360, 560);
}

void AppWindow::closeEvent(QCloseEvent *event)
{
    QMainWindow::closeEvent(event);
    if (event->isAccepted())
        Q_EMIT closing();
}

void AppWindow::setContent(QWidget *content)
{
    QWidget *previous = takeCentralWidget();
    m_content = content;
    setCentralWidget(content);
    if (previous && previous != content) {
        previous->hide();
        previous->deleteLater();
    }
}

} // namespace tolvex
