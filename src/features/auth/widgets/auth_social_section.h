#pragma once

#include <QString>
#include <QWidget>

#include <functional>

namespace tolvex {

class AuthButton;

// The Google button, the "OR" divider and, until the screen shows its e-mail form, the e-mail
// button.
class AuthSocialSection : public QWidget {
    Q_OBJECT
public:
    AuthSocialSection(const QString &emailButtonLabel, std::function<void()> onGoogle, std::function<void()> onEmail,
                      QWidget *parent = nullptr);

    // The Google sign-in runs: spinner and "Signing in...", button disabled.
    void setGoogleLoading(bool loading);
    // Another action of the screen runs: the Google button is disabled.
    void setBusy(bool busy);
    // The screen shows its e-mail form: the e-mail button is left out.
    void setShowEmailForm(bool show);

    AuthButton *googleButton() const { return m_google; }
    AuthButton *emailButton() const { return m_email; }

private:
    void refresh();

    bool m_googleLoading = false;
    bool m_busy = false;
    bool m_showEmailForm = false;
    AuthButton *m_google;
    AuthButton *m_email;
};

} // namespace tolvex
