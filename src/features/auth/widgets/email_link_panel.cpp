/*
 * Shows where a verification link was sent and turns presses and timer ticks into requests. The
 * panel checks nothing itself: its owner answers the signals and brackets the work with setBusy(),
 * which also silences the timer's requests. The timer runs only between a show and a hide event.
 */
#include "features/auth/widgets/email_link_panel.h"

#include "features/auth/widgets/auth_form.h"

#include <QLabel>
#include <QVBoxLayout>

namespace tolvex {

namespace {
const QColor kEmailLinkBlue{0x19, 0x76, 0xD2};
} // namespace

EmailLinkPanel::EmailLinkPanel(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("emailLinkPanel"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);

    auto *box = authNoteBox(ui::Icon::email, kEmailLinkBlue, QString(), QStringLiteral("emailLinkNote"), this);
    // The box starts without text and its label is found by name; setAddress() fills it and does
    // nothing if no such label was found.
    m_text = box->findChild<QLabel *>(QStringLiteral("emailLinkNoteText"));
    layout->addWidget(box);

    m_continue = new AuthButton(QStringLiteral("I've opened the link"), ui::Icon::verified, AuthButton::Variant::filled, this);
    m_continue->setObjectName(QStringLiteral("emailLinkContinueButton"));
    connect(m_continue, &QPushButton::clicked, this, [this] { Q_EMIT continueRequested(false); });
    layout->addWidget(m_continue);

    m_resend = new AuthButton(QStringLiteral("Resend link"), ui::Icon::refresh, AuthButton::Variant::text, this);
    m_resend->setObjectName(QStringLiteral("emailLinkResendButton"));
    connect(m_resend, &QPushButton::clicked, this, &EmailLinkPanel::resendRequested);
    layout->addWidget(m_resend, 0, Qt::AlignHCenter);

    m_poll = new QTimer(this);
    m_poll->setObjectName(QStringLiteral("emailLinkPoll"));
    m_poll->setInterval(kPollMs);
    connect(m_poll, &QTimer::timeout, this, [this] {
        // A tick during a running check is dropped, not queued; the next one comes 5 seconds
        // later. Without this test checks could overlap.
        if (!m_busy)
            Q_EMIT continueRequested(true);
    });
}

void EmailLinkPanel::setAddress(const QString &address)
{
    const QString text = QStringLiteral("We sent a link to ") + address
                         + QStringLiteral(". Open it to verify your email; your account is ready as soon as you have.");
    if (m_text)
        m_text->setText(text);
}

void EmailLinkPanel::setBusy(bool busy)
{
    m_busy = busy;
    m_continue->setBusy(busy);
    m_continue->setEnabled(!busy);
    m_resend->setEnabled(!busy);
}

void EmailLinkPanel::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The first request by itself comes 5000 ms after the panel appears, not at once.
    m_poll->start();
}

void EmailLinkPanel::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_poll->stop();
}

} // namespace tolvex
