#pragma once

#include <QAbstractButton>

namespace tolvex::ui {

// The base of buttons that draw themselves: it repaints as the pointer enters and leaves, and
// tells whether the focus came from the keyboard, so that a focus ring shows for keyboard users
// only (not after a click or when the window first gets the focus).
class PaintedButton : public QAbstractButton {
    Q_OBJECT
public:
    using QAbstractButton::QAbstractButton;

    bool isHovered() const { return underMouse(); }
    // True while the button has a focus that the keyboard gave it.
    bool showsFocusRing() const { return hasFocus() && m_keyboardFocus; }

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    bool m_keyboardFocus = false;
};

} // namespace tolvex::ui
