/*
 * Checks that the needed emulators are installed, starts them and loads the security rules before
 * a class's tests run. Shop accounts are made separately, each with an identity server of its own.
 * A shop's settings hold that server's addresses, so its Shop must outlive whatever signs in with
 * them.
 */
#include "support/hosted_test_case.h"

#include "platform/deployment/deployment_config.h"
#include "support/docdb_emulator.h"
#include "support/identity_emulator.h"
#include "support/storage_emulator.h"

#include <QtTest>

namespace tolvex::test {

void HostedTestCase::initTestCase()
{
    // QSKIP and QVERIFY2 return from this function, so nothing is started until the availability
    // checks have passed, and the rules are set on a database known to be there.
    if (!DocDbEmulator::available())
        QSKIP(qPrintable(DocDbEmulator::skipMessage()));
    if (m_setup.identity && !IdentityEmulator::available())
        QSKIP(qPrintable(IdentityEmulator::skipMessage()));
    if (m_setup.storage && !StorageEmulator::available())
        QSKIP(qPrintable(StorageEmulator::skipMessage()));
    m_database = DocDbEmulator::shared();
    QVERIFY2(m_database, "the document database emulator is installed but did not start");
    if (m_setup.identity) {
        m_identity = IdentityEmulator::shared(m_setup.projectId);
        QVERIFY2(m_identity, "the identity emulator is installed but did not start");
    }
    if (m_setup.storage) {
        m_storage = StorageEmulator::shared(m_setup.projectId);
        QVERIFY2(m_storage, "the storage emulator is installed but did not start");
    }
    QString problem;
    QVERIFY2(m_database->setRules(m_setup.rules, &problem), qPrintable(problem));
}

void HostedTestCase::cleanup() { DeploymentConfig::setCurrent(DeploymentConfig{}); }

HostedShopAccounts::HostedShopAccounts(QString projectId, QString apiKey, QString password, QString uidPrefix)
    : m_projectId(std::move(projectId)), m_apiKey(std::move(apiKey)), m_password(std::move(password)), m_uidPrefix(std::move(uidPrefix))
{
}

HostedShopAccounts::Shop HostedShopAccounts::next(const QString &databaseUrl)
{
    Shop shop;
    shop.identity = std::make_unique<HostedIdentityServer>(m_projectId, m_apiKey);
    shop.uid = m_uidPrefix + QString::number(++m_made);
    shop.settings = {m_projectId, databaseUrl, shop.identity->identityBaseUrl(), shop.identity->tokenBaseUrl(),
                     m_apiKey, shop.uid + QStringLiteral("@shop.in"), m_password};
    // Registers the same e-mail and password that the settings carry; otherwise the sign-in would
    // find no matching account.
    shop.identity->addAccount({shop.uid, shop.settings.email, m_password, QStringLiteral("Till")});
    return shop;
}

} // namespace tolvex::test
