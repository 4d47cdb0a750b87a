#pragma once

// What the sign-in and registration screens show while a desktop sign-in link is pending: the
// sign-in page opened outside (this build has no embedded browser), the link code to compare,
// and a way to cancel or to open the page again. It never closes itself: the screen behind it
// follows the session's desktop sign-in address.

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QStackedWidget;
class QToolButton;

namespace tolvex {

class WindowsWebViewLogin : public QWidget {
    Q_OBJECT
public:
    WindowsWebViewLogin(QString address, std::optional<QString> linkCode, std::function<void()> onCancel,
                        QWidget *parent = nullptr);

    bool isInitializing() const { return m_isInitializing; }
    bool browserOpened() const { return m_browserOpened; }
    const std::optional<QString> &initError() const { return m_initError; }

private:
    void initialise();
    void openOutside();
    void refresh();
    QWidget *buildBrowserPanel();

    QString m_address;
    std::optional<QString> m_linkCode;
    std::function<void()> m_onCancel;
    bool m_isInitializing = true;
    std::optional<QString> m_initError;
    bool m_browserOpened = false;

    QToolButton *m_openInBrowser = nullptr;
    QStackedWidget *m_body = nullptr;
    QWidget *m_preparing = nullptr;
    QWidget *m_browserPanel = nullptr;
};

} // namespace tolvex
