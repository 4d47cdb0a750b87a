#pragma once

// The bar at the top of a page that opens over another: a back arrow ("Back") and the page's
// title. Pages that the router pushes or that replace a section put it at their top and hand it
// the router's back action.

#include <QWidget>

#include <functional>

class QLabel;

namespace tolvex {

namespace ui {
class IconButton;
}

class PageAppBar : public QWidget {
    Q_OBJECT
public:
    PageAppBar(const QString &title, std::function<void()> onBack, QWidget *parent = nullptr);

    void setTitle(const QString &title);
    // Hidden on a page with nowhere to go back to.
    void setBackVisible(bool visible);
    // Puts a control in the back arrow's place (a menu button); the arrow is hidden for good.
    void setLeading(QWidget *leading);
    // Puts a control (an action button, a menu) at the bar's right end; the bar takes it over.
    void addAction(QWidget *action);
    ui::IconButton *backButton() const { return m_back; }

private:
    ui::IconButton *m_back;
    QLabel *m_title;
};

} // namespace tolvex
