/*
 * Rates a password and shows the result as up to four filled bars, a word and a hint.
 * setPassword() is the single way in: it turns the text into a score, the score into a strength
 * and the strength into a look, then updates every part from that look. The getters read the
 * result back from the stored password and the widgets.
 */
#include "features/auth/widgets/password_strength_indicator.h"

#include "features/auth/widgets/auth_form.h"
#include "platform/ui/contrast.h"
#include "platform/ui/elided_label.h"
#include "platform/ui/steady_rows.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace tolvex {

namespace {

enum class PasswordStrength { none, weak, fair, good, strong };

// `level` is the number of bars to fill, 0 to 4. The texts are literals and never null, so their
// first character can be tested directly.
struct StrengthLook {
    int level;
    const char *label;
    QColor color;
    const char *hint;
};

StrengthLook lookOf(PasswordStrength strength)
{
    switch (strength) {
    case PasswordStrength::none: return {0, "", QColor(0x9E, 0x9E, 0x9E), ""};
    case PasswordStrength::weak: return {1, "Weak", QColor(0xF4, 0x43, 0x36), "Add numbers or special characters"};
    case PasswordStrength::fair: return {2, "Fair", QColor(0xFF, 0x98, 0x00), "Add uppercase & special characters"};
    case PasswordStrength::good: return {3, "Good", QColor(0x21, 0x96, 0xF3), "Almost there!"};
    case PasswordStrength::strong: return {4, "Strong", QColor(0x4C, 0xAF, 0x50), ""};
    }
    return {0, "", QColor(0x9E, 0x9E, 0x9E), ""};
}

bool containsAny(const QString &text, QStringView characters)
{
    for (QChar c : text) {
        if (characters.contains(c))
            return true;
    }
    return false;
}

// Both ends count. Only the given code range matches, so an accented letter such as "é" is no
// lowercase letter here.
bool containsRange(const QString &text, char from, char to)
{
    for (QChar c : text) {
        if (c.unicode() >= uchar(from) && c.unicode() <= uchar(to))
            return true;
    }
    return false;
}

// One point for each length step and each kind of character; lengths count UTF-16 units.
PasswordStrength calculateStrength(const QString &password)
{
    // Without this an empty password would score 0 and be shown as weak.
    if (password.isEmpty())
        return PasswordStrength::none;
    // Each true comparison adds 1, for 7 points at most. "abcdef" gets 1 for length and 1 for
    // lowercase, 2 in all: weak. "abcdef12" gets 2 + 2 = 4: fair. "Abcdef12" gets 5: good.
    // "Abcdef1!" gets 2 + 4 = 6: strong. Twelve lowercase letters reach only 3 + 1 = 4, so length
    // alone stays fair.
    int score = 0;
    score += password.size() >= 6;
    score += password.size() >= 8;
    score += password.size() >= 12;
    score += containsRange(password, 'a', 'z');
    score += containsRange(password, 'A', 'Z');
    score += containsRange(password, '0', '9');
    // Only the listed characters earn this point; a hyphen, an underscore or a space does not.
    score += containsAny(password, u"!@#$%^&*(),.?\":{}|<>");
    if (score <= 2)
        return PasswordStrength::weak;
    if (score <= 4)
        return PasswordStrength::fair;
    if (score == 5)
        return PasswordStrength::good;
    return PasswordStrength::strong;
}

const QColor kEmptyBar(0xE2, 0xE8, 0xF0);

} // namespace

PasswordStrengthIndicator::PasswordStrengthIndicator(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("passwordStrengthIndicator"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 8, 0, 0);
    column->setSpacing(6);
    auto *bars = new QHBoxLayout();
    bars->setSpacing(4);
    for (int i = 0; i < 4; ++i) {
        m_bars[i] = new QWidget(this);
        m_bars[i]->setObjectName(QStringLiteral("strengthBar%1").arg(i + 1));
        m_bars[i]->setAttribute(Qt::WA_StyledBackground);
        m_bars[i]->setFixedHeight(4);
        // The width hint is ignored and each bar has the same stretch, so the four share the row
        // equally.
        m_bars[i]->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        bars->addWidget(m_bars[i], 1);
    }
    column->addLayout(bars);
    auto *texts = new QHBoxLayout();
    texts->setSpacing(8);
    m_label = new QLabel(this);
    m_label->setObjectName(QStringLiteral("strengthLabel"));
    m_label->setTextFormat(Qt::PlainText);
    texts->addWidget(m_label);
    m_hint = new ui::ElidedLabel(QString(), this);
    m_hint->setObjectName(QStringLiteral("strengthHint"));
    m_hint->setStyleSheet(QStringLiteral("color: %1; font-size: 12px; background: transparent;")
                              .arg(ui::readableShade(QColor(0x9E, 0x9E, 0x9E), authColors::panel).name()));
    texts->addWidget(m_hint, 1);
    column->addLayout(texts);
    // The meter comes with the first character typed and goes with the last; its room stays, so
    // that the field below never moves under the pointer.
    ui::keepRoomWhenHidden(this);
    // Sets the empty state, so the meter starts hidden. All bars and labels must exist by now,
    // since setPassword() touches each of them.
    setPassword(QString());
}

void PasswordStrengthIndicator::setPassword(const QString &password)
{
    m_password = password;
    const StrengthLook look = lookOf(calculateStrength(password));
    for (int i = 0; i < 4; ++i) {
        // Level 2 fills the bars with index 0 and 1 and leaves the other two in the empty colour.
        const bool filled = look.level >= i + 1;
        // filledBars() counts this property, so it has to change together with the colour.
        m_bars[i]->setProperty("filled", filled);
        m_bars[i]->setStyleSheet(QStringLiteral("background-color: %1; border-radius: 2px;")
                                     .arg((filled ? look.color : kEmptyBar).name()));
    }
    m_label->setText(QString::fromLatin1(look.label));
    // The bars use the plain colour, while the word takes a shade of it made to read on the panel.
    m_label->setStyleSheet(QStringLiteral("color: %1; font-size: 12px; font-weight: 600; background: transparent;")
                               .arg(ui::readableShade(look.color, authColors::panel).name()));
    m_hint->setFullText(QString::fromLatin1(look.hint));
    // The hint is empty for a strong password, and its label is then hidden.
    m_hint->setVisible(look.hint[0] != '\0');
    // An empty password draws nothing (its room is kept).
    setVisible(!password.isEmpty());
}

int PasswordStrengthIndicator::filledBars() const
{
    // This and the two getters below go by the stored password, not by visibility, so they also
    // answer while the parent is not shown.
    if (m_password.isEmpty())
        return 0;
    int count = 0;
    for (auto *bar : m_bars)
        count += bar->property("filled").toBool();
    return count;
}

QString PasswordStrengthIndicator::label() const { return m_password.isEmpty() ? QString() : m_label->text(); }

QString PasswordStrengthIndicator::hint() const { return m_password.isEmpty() ? QString() : m_hint->fullText(); }

} // namespace tolvex
