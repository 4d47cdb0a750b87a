#pragma once

// A stand-in for the hosted identity service on 127.0.0.1, answering in its shapes: the identity
// REST host and the secure-token host on ports of their own, unsigned ID tokens ("alg": "none",
// as the hosted emulators issue them) with the sign-in provider nested under "firebase", and
// the hosted error texts. It records every request so that tests can check what was sent.

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QUrl>

#include <optional>

namespace tolvex::test {

class HostedIdentityServer : public QObject {
public:
    static constexpr int kTokenLifetimeSecs = 3600;

    struct Account {
        QString uid;
        QString email;
        QString password;
        QString displayName;
        bool admin = false; // carried as the custom claim "admin"
        bool emailVerified = true;
    };

    // One request as the server read it.
    struct Request {
        QString host; // "identity" or "token"
        QByteArray method;
        QString path;
        QString apiKey;
        QByteArray contentType;
        QJsonObject fields; // of a JSON or form-encoded body
    };

    // A canned answer that replaces the next refreshes (status, content type, body).
    struct Answer {
        int status = 200;
        QByteArray contentType = "application/json";
        QByteArray body;
    };

    HostedIdentityServer(QString projectId, QString apiKey);

    // Base addresses for the deployment settings; the token host's carries a path prefix, as
    // the emulators serve it.
    QString identityBaseUrl() const;
    QString tokenBaseUrl() const;

    void addAccount(Account account);
    // A single-use token for signInWithCustomToken.
    QString issueCustomToken(const QString &uid);
    // Every later refresh is answered with `answer` until cleared.
    void setRefreshAnswer(std::optional<Answer> answer) { m_refreshAnswer = std::move(answer); }

    const QList<Request> &requests() const { return m_requests; }
    QList<Request> requestsTo(const QString &path) const;
    const QStringList &resetMailsSentTo() const { return m_resetMails; }

    // An unsigned ID token in the hosted form for `account`.
    QString idTokenFor(const Account &account, const QString &provider) const;

private:
    void serve(QTcpServer &server, const QString &host);
    Answer answer(const Request &request);
    Answer identityCall(const Request &request);
    Answer tokenCall(const Request &request);
    Answer signedIn(const Account &account, const QString &provider, const QString &kind);
    const Account *accountByEmail(const QString &email) const;

    QString m_projectId;
    QString m_apiKey;
    QTcpServer m_identityServer;
    QTcpServer m_tokenServer;
    QHash<QString, Account> m_accounts;              // by uid
    QHash<QString, QString> m_customTokens;          // token -> uid
    QHash<QString, QPair<QString, QString>> m_grants; // refresh token -> uid, provider
    std::optional<Answer> m_refreshAnswer;
    QList<Request> m_requests;
    QStringList m_resetMails;
    int m_serial = 0;
};

} // namespace tolvex::test
