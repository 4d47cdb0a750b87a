#pragma once

// The amber strip across the top of every section page while the program runs in demo mode:
// nothing is saved, so it offers to register or to close the demo. Outside demo mode it is
// hidden and takes no space.

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

class QPushButton;

namespace tolvex {

class Navigator;
namespace state {
class AppScope;
}
namespace ui {
class IconButton;
}

class DemoModeBanner : public QWidget {
    Q_OBJECT
public:
    DemoModeBanner(state::AppScope &scope, Navigator &router, QWidget *parent = nullptr);

    bool isShowing() const { return m_showing; }
    QPushButton *registerButton() const { return m_register; }
    ui::IconButton *closeButton() const { return m_close; }

protected:
    void paintEvent(QPaintEvent *event) override;
    bool event(QEvent *event) override;

private:
    void refresh();
    // "Register": ends the demo without keeping its data; the sign-in guard moves on.
    static QCoro::Task<> showRegisterDialog(QPointer<DemoModeBanner> self);
    // The close mark: clears the local preferences, ends the demo and opens the sign-in screen.
    static QCoro::Task<> exitDemoMode(QPointer<DemoModeBanner> self);

    state::AppScope &m_scope;
    Navigator &m_router;
    bool m_showing = false;
    QPushButton *m_register;
    ui::IconButton *m_close;
};

} // namespace tolvex
