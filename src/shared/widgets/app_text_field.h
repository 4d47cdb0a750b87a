#pragma once

#include "platform/ui/icons.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QFrame;
class QLabel;
class QLineEdit;

namespace tolvex {

// Rewrites the text after each edit (typing, pasting, setText); filters run in order.
using InputFormatter = std::function<QString(const QString &text)>;
// Answers none when the text is acceptable, else the message to show under the field.
using FieldValidator = std::function<std::optional<QString>(const QString &text)>;

enum class KeyboardType { text, phone, number, decimal, email, name };
enum class TextInputAction { none, next, done };

namespace formatters {
// Keeps only the characters 0-9.
InputFormatter digitsOnly();
// Cuts the text to at most `max` characters.
InputFormatter lengthLimit(int max);
// Keeps the leading part of the text that matches `pattern` (anchored at the start).
InputFormatter leadingMatch(const QString &pattern);
} // namespace formatters

struct AppTextFieldConfig {
    QString label;
    QString hint;
    KeyboardType keyboardType = KeyboardType::text;
    TextInputAction textInputAction = TextInputAction::none;
    bool readOnly = false;
    std::optional<int> maxLength;
    std::optional<ui::Icon> prefixIcon;
    // A control at the end of the field (for example a scan button); the field takes it over.
    QWidget *suffixIcon = nullptr;
    QString prefixText;
    std::vector<InputFormatter> inputFormatters;
    FieldValidator validator;
};

// A caption above a one-line input. The input (lineEdit()) holds the text: read it, set it and
// listen to it there.
class AppTextField : public QWidget {
    Q_OBJECT
public:
    explicit AppTextField(AppTextFieldConfig config, QWidget *parent = nullptr);

    QLineEdit *lineEdit() const { return m_input; }
    QString text() const;
    void setText(const QString &text);
    QString label() const;
    void setLabel(const QString &label);
    const AppTextFieldConfig &config() const { return m_config; }

    // Runs the rule, shows its message under the field (or clears it) and answers the message.
    std::optional<QString> validate();
    QString errorText() const;
    // Validates every field under `container`; true when all pass.
    static bool validateAll(QWidget *container);
    // Keeps a line of room for the message under the field from the start: a message shown when
    // the form's button is pressed does not push that button away from the pointer.
    void reserveMessageLine();
    // The same for every field under `container` that has a rule.
    static void reserveMessageLines(QWidget *container);

Q_SIGNALS:
    // Enter pressed on a field whose action is "done".
    void submitted();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void showError(const std::optional<QString> &message);
    void repolish(QWidget *widget);

    AppTextFieldConfig m_config;
    QLabel *m_label;
    QFrame *m_frame;
    QLineEdit *m_input;
    QLabel *m_error;
};

// The shop's mobile number: "+91 " before it, digits only, at most 10.
class PhoneTextField : public AppTextField {
    Q_OBJECT
public:
    explicit PhoneTextField(QWidget *parent = nullptr);
};

// An amount in rupees: "₹ " before it, digits with at most one point and two decimals.
class CurrencyTextField : public AppTextField {
    Q_OBJECT
public:
    explicit CurrencyTextField(const QString &label, bool readOnly = false, QWidget *parent = nullptr,
                               FieldValidator validator = {});
};

} // namespace tolvex
