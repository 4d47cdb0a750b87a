#pragma once

// What the tests against the hosted services' emulators start with: a test class over the
// emulators it needs, each started once for the program (the document database's with the
// class's security rules), and shop accounts of their own, one for each test.

#include "support/hosted_identity_server.h"
#include "support/hosted_till.h"

#include <QObject>
#include <QString>

#include <memory>

namespace tolvex::test {

class DocDbEmulator;
class IdentityEmulator;
class StorageEmulator;

// The base of such a test class. Before its first test the emulators start and the rules are
// set (the test skips where an emulator is not installed, and fails where one did not start);
// after each test the deployment settings are the built-in ones again.
class HostedTestCase : public QObject {
    Q_OBJECT
public:
    struct Setup {
        QString projectId;
        // The document database's security rules (DocDbEmulator::repositoryRules()).
        QString rules;
        // Which emulators besides the document database's the tests need.
        bool identity = false;
        bool storage = false;
    };

protected:
    explicit HostedTestCase(Setup setup) : m_setup(std::move(setup)) {}

    DocDbEmulator *m_database = nullptr;
    IdentityEmulator *m_identity = nullptr; // when asked for
    StorageEmulator *m_storage = nullptr;   // when asked for

private Q_SLOTS:
    void initTestCase();
    void cleanup();

private:
    Setup m_setup;
};

// Shop accounts on identity stand-ins of their own: "<prefix>1", "<prefix>2"...
class HostedShopAccounts {
public:
    HostedShopAccounts(QString projectId, QString apiKey, QString password, QString uidPrefix);

    struct Shop {
        std::unique_ptr<HostedIdentityServer> identity;
        HostedShop settings;
        QString uid;
    };
    // A new shop whose documents live on the database at `databaseUrl`.
    Shop next(const QString &databaseUrl);

private:
    QString m_projectId;
    QString m_apiKey;
    QString m_password;
    QString m_uidPrefix;
    int m_made = 0;
};

} // namespace tolvex::test
