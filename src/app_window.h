#pragma once

#include <QMainWindow>
#include <QPointer>

namespace tolvex {

// The program's one window. It shows exactly one content at a time: the splash, the maintenance
// or forced-update screen, or the application proper; a new content replaces the old one.
class AppWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit AppWindow(QWidget *parent = nullptr);

    void setContent(QWidget *content);
    QWidget *content() const { return m_content; }

Q_SIGNALS:
    // The window accepted a close: the program is going away.
    void closing();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    QPointer<QWidget> m_content;
};

} // namespace tolvex
