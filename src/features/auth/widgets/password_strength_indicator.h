#pragma once

#include <QString>
#include <QWidget>

class QLabel;

namespace tolvex {

namespace ui {
class ElidedLabel;
}

// The strength meter under a password field: four thin bars, the level's name and a hint.
// Draws nothing for an empty password.
class PasswordStrengthIndicator : public QWidget {
    Q_OBJECT
public:
    explicit PasswordStrengthIndicator(QWidget *parent = nullptr);

    void setPassword(const QString &password);
    QString password() const { return m_password; }

    // Bars drawn in the level's colour (0 to 4), the level's name and its hint.
    int filledBars() const;
    QString label() const;
    QString hint() const;

private:
    QString m_password;
    QWidget *m_bars[4]{};
    QLabel *m_label;
    ui::ElidedLabel *m_hint;
};

} // namespace tolvex
