#pragma once

// The hosted identity service's official emulator (the auth emulator of the command-line tools
// from the npm registry, which ./dev.sh installs into a cache folder) for tests: started on free
// ports in a temporary folder, stopped with the fixture. Its own REST interface lets a test read
// the mails it "sent" (the verification links) and open them as a mail reader would. Where
// the tools are not installed, available() is false and skipMessage() says why.

#include "support/emulator_process.h"

#include <QJsonObject>
#include <QString>

#include <optional>
#include <vector>

namespace tolvex::test {

class IdentityEmulator {
public:
    // The command-line tools' program: TOLVEX_FIREBASE_TOOLS, or where ./dev.sh installs it.
    static QString toolPath();
    static bool available();
    static QString skipMessage();
    // One emulator for the whole test program, started on first use (none when it cannot run).
    static IdentityEmulator *shared(const QString &projectId);

    explicit IdentityEmulator(QString projectId);
    IdentityEmulator(const IdentityEmulator &) = delete;
    IdentityEmulator &operator=(const IdentityEmulator &) = delete;

    // Starts it and waits until it answers; false (with why) when it does not.
    bool start(QString *problem);
    const QString &projectId() const { return m_projectId; }

    // The deployment settings' addresses of the emulator (docs/hosted-services.md "Hosted identity").
    QString identityBaseUrl() const;
    QString tokenBaseUrl() const;

    // A mail the emulator "sent": what it was for, to whom, and its link.
    struct Mail {
        QString email;
        QString requestType; // "VERIFY_EMAIL", "PASSWORD_RESET", ...
        QString oobCode;
        QString oobLink;
    };
    std::vector<Mail> mails() const;
    // Opens a mail's link as the recipient's browser would; false when it was not taken.
    bool openLink(const QString &link) const;

    // An account made through the service's own REST calls: its uid (empty when refused).
    QString signUp(const QString &email, const QString &password) const;
    // Its address verified through the service's own link, as its owner would.
    bool verifyThroughLink(const QString &email, const QString &password) const;
    // The claims of a fresh ID token of the account (empty when refused).
    QJsonObject claimsOf(const QString &email, const QString &password) const;

private:
    QJsonObject post(const QString &verb, const QJsonObject &body, int *status = nullptr) const;

    QString m_projectId;
    EmulatorProcess m_process{EmulatorProcess::Stop::terminate};
    int m_port = 0;
};

} // namespace tolvex::test
