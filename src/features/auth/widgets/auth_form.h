#pragma once

// The pieces that every sign-in form shares: the e-mail and password rules, the red error box,
// the fields with their icons and the buttons with an icon or a spinner before the caption.

#include "platform/ui/icons.h"
#include "shared/widgets/app_text_field.h"

#include <QColor>
#include <QFrame>
#include <QPushButton>
#include <QString>

#include <optional>

class QLabel;
class QHBoxLayout;
class QToolButton;
class QVBoxLayout;

namespace tolvex {

namespace ui {
class Spinner;
}

namespace authRules {
// True when the text holds an address of the form "x@y.z" from its start (nothing is required
// after the last part, so "a@b.c and more" passes).
bool looksLikeEmail(const QString &text);
// Empty after trimming: "Email is required"; no address from the start: "Enter a valid email".
std::optional<QString> email(const QString &text);
// Not trimmed: empty: "Password is required"; under 6 characters: "Password must be at least 6
// characters".
std::optional<QString> password(const QString &text);
} // namespace authRules

// Colours of the sign-in forms, which keep a light look in the dark theme too.
namespace authColors {
inline const QColor error{0xEF, 0x44, 0x44};
inline const QColor success{0x22, 0xC5, 0x5E};
inline const QColor text{0x1E, 0x29, 0x3B};
inline const QColor muted{0x64, 0x74, 0x8B};
inline const QColor hint{0x94, 0xA3, 0xB8};
inline const QColor outline{0xE2, 0xE8, 0xF0};
inline const QColor panel{0xF8, 0xFA, 0xFC};
inline const QColor adminPurple{0x7C, 0x3A, 0xED};
} // namespace authColors

// A rounded box tinted red with the error icon and the message; hidden while there is none.
class AuthErrorBox : public QFrame {
    Q_OBJECT
public:
    explicit AuthErrorBox(QWidget *parent = nullptr);
    void setMessage(const std::optional<QString> &message);
    QString message() const;

private:
    QLabel *m_text;
};

// A full-width button with an icon (or, while busy, a spinner) before its caption, as tall as
// the responsive button height of the window.
class AuthButton : public QPushButton {
    Q_OBJECT
public:
    enum class Variant { filled, outlined, text };

    AuthButton(const QString &caption, std::optional<ui::Icon> icon, Variant variant, QWidget *parent = nullptr);

    void setCaption(const QString &caption);
    QString caption() const;
    // Shows the spinner in place of the icon; the button takes no presses meanwhile.
    void setBusy(bool busy);
    bool isBusy() const { return m_busy; }
    // Fill (filled) or text and border (outlined, text) in a colour of its own.
    void setAccent(const QColor &color);
    // Follows the responsive button height (true) or keeps its natural height.
    void setResponsiveHeight(bool responsive);
    ui::Spinner *spinner() const { return m_spinner; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void changeEvent(QEvent *event) override;

private:
    void refreshLook();
    QColor foreground() const;

    Variant m_variant;
    std::optional<ui::Icon> m_icon;
    QColor m_accent;
    bool m_busy = false;
    bool m_responsive = true;
    QHBoxLayout *m_row;
    QLabel *m_iconLabel;
    ui::Spinner *m_spinner;
    QLabel *m_caption;
};

// A colour with the given opacity, for style sheets.
QString cssRgba(const QColor &color, qreal alpha);

// A small text button in the primary colour (links of the forms).
QPushButton *authTextButton(const QString &caption, const QString &objectName, QWidget *parent);
// A text button in another colour than the theme's (the operators' violet); its icon, if any,
// is `icon` in that colour.
void setTextButtonAccent(QPushButton *button, const QColor &accent, std::optional<ui::Icon> icon = std::nullopt);

// A field of the sign-in forms: its prefix icon in the forms' muted colour.
AppTextField *authField(AppTextFieldConfig config, const QString &objectName, QWidget *parent);
// An e-mail field's set-up: the e-mail keyboard and icon, `rule` checking what is typed.
AppTextFieldConfig authEmailConfig(const QString &label, const QString &hint, FieldValidator rule);

// Names `widget` and lays a margin-less column on it (a sign-in screen, its form's column, the
// form itself), `spacing` pixels between the rows where that is given.
QVBoxLayout *authColumn(QWidget *widget, const QString &objectName, int spacing = -1);

// A password field with an eye button behind it that shows or hides the text.
class AuthPasswordField : public AppTextField {
    Q_OBJECT
public:
    AuthPasswordField(const QString &label, const QString &hint, TextInputAction action, FieldValidator rule,
                      const QString &objectName, QWidget *parent = nullptr);
    bool isHidden() const;
    QToolButton *toggle() const { return m_toggle; }

private:
    void showHidden(bool hidden);

    QToolButton *m_toggle;
};

// A box tinted in `color` holding an icon and a wrapping text.
QFrame *authNoteBox(ui::Icon icon, const QColor &color, const QString &text, const QString &objectName,
                    QWidget *parent);

} // namespace tolvex
