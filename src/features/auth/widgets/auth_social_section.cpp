/*
 * Lays out the alternative sign-in choices of a screen in one column: a Google button, a divider
 * and an e-mail button. Clicks run the callbacks given at construction, and nothing here changes
 * state on a click. The owning screen reports progress through the three setters; each stores one
 * flag and calls refresh(), which derives the look of both buttons from all the flags together, so
 * the setters may come in any order.
 */
#include "features/auth/widgets/auth_social_section.h"

#include "features/auth/widgets/auth_form.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace tolvex {

namespace {

QFrame *dividerLine(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFixedHeight(1);
    line->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    line->setStyleSheet(QStringLiteral("background-color: %1; border: none;").arg(authColors::outline.name()));
    return line;
}

} // namespace

AuthSocialSection::AuthSocialSection(const QString &emailButtonLabel, std::function<void()> onGoogle,
                                     std::function<void()> onEmail, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("authSocialSection"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);

    m_google = new AuthButton(QStringLiteral("Continue with Google"), ui::Icon::googleLogo,
                              AuthButton::Variant::outlined, this);
    m_google->setObjectName(QStringLiteral("googleButton"));
    // The callback moves into the lambda, which then owns it for the life of the connection. An
    // empty callback makes the click do nothing, where calling it would throw
    // std::bad_function_call.
    connect(m_google, &QPushButton::clicked, this, [onGoogle = std::move(onGoogle)] {
        if (onGoogle)
            onGoogle();
    });
    column->addWidget(m_google);

    auto *divider = new QWidget(this);
    divider->setObjectName(QStringLiteral("orDivider"));
    auto *row = new QHBoxLayout(divider);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    row->addWidget(dividerLine(divider), 1);
    auto *orText = new QLabel(QStringLiteral("OR"), divider);
    orText->setObjectName(QStringLiteral("orText"));
    orText->setStyleSheet(QStringLiteral("color: %1; font-size: 12px; background: transparent;").arg(authColors::muted.name()));
    row->addWidget(orText);
    row->addWidget(dividerLine(divider), 1);
    column->addWidget(divider);

    m_email = new AuthButton(emailButtonLabel, ui::Icon::email, AuthButton::Variant::outlined, this);
    m_email->setObjectName(QStringLiteral("emailButton"));
    connect(m_email, &QPushButton::clicked, this, [onEmail = std::move(onEmail)] {
        if (onEmail)
            onEmail();
    });
    column->addWidget(m_email);
    // Must stay last: refresh() uses both buttons, and neither pointer has a value before its
    // button is created above.
    refresh();
}

void AuthSocialSection::setGoogleLoading(bool loading)
{
    m_googleLoading = loading;
    refresh();
}

void AuthSocialSection::setBusy(bool busy)
{
    m_busy = busy;
    refresh();
}

void AuthSocialSection::setShowEmailForm(bool show)
{
    m_showEmailForm = show;
    refresh();
}

void AuthSocialSection::refresh()
{
    m_google->setBusy(m_googleLoading);
    m_google->setCaption(m_googleLoading ? QStringLiteral("Signing in...") : QStringLiteral("Continue with Google"));
    // Either flag alone disables the button, but only the loading flag changes its caption: with
    // busy set and loading clear it is disabled and still reads "Continue with Google".
    m_google->setEnabled(!m_googleLoading && !m_busy);
    m_email->setVisible(!m_showEmailForm);
}

} // namespace tolvex
