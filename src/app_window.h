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

    // Opens at the size and place of the last run when `file` holds them, else at 1280 x 800;
    // either way never larger than the screen's available area. The window remembers its
    // geometry in `file` when it closes.
    void restoreGeometryFrom(const QString &file);
    // 1280 x 800, or less where the available area is smaller.
    static QSize defaultSize(const QRect &available);
    // Shows the window in front, restored from the task bar (another start asked for it).
    void bringForward();

Q_SIGNALS:
    // The window accepted a close: the program is going away.
    void closing();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    QPointer<QWidget> m_content;
    QString m_geometryFile;
};

} // namespace tolvex
