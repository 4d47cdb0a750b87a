#include "support/account_fixture.h"

#include "backend/embedded_backend.h"
#include "backend/mail/outbox.h"
#include "core/config/deployment_config.h"
#include "platform/async/run_sync.h"
#include "platform/functions/functions_client.h"
#include "platform/http/http_client.h"
#include "platform/identity/identity_client.h"
#include "platform/storage/storage_client.h"

#include <QFile>
#include <QRegularExpression>
#include <QUrlQuery>

#include <stdexcept>

namespace tolvex::test {

AccountFixture::AccountFixture(docdb::DocumentDatabase *database)
    : m_env(std::make_unique<TestEnv>()), m_database(database), m_http(std::make_unique<http::HttpClient>())
{
    DeploymentConfig::setCurrent(DeploymentConfig{});
    restartBackend();
    m_identity = std::make_unique<identity::IdentityClient>(*m_http, database);
    m_functions = std::make_unique<functions::FunctionsClient>(*m_http, m_identity.get());
    m_storage = std::make_unique<storage::StorageClient>(*m_http, m_identity.get());
}

AccountFixture::~AccountFixture()
{
    m_storage.reset();
    m_functions.reset();
    m_identity.reset();
    m_backend.reset();
    DeploymentConfig::setCurrent(DeploymentConfig{});
}

void AccountFixture::restartBackend()
{
    m_backend.reset();
    backend::EmbeddedBackendOptions options;
    options.passwordCost = backend::passwords::Cost::minimum();
    m_backend = backend::installEmbeddedBackend(m_env->dataDir(), m_database, options);
}

void AccountFixture::restartIdentityClient()
{
    m_storage.reset();
    m_functions.reset();
    m_identity.reset();
    m_identity = std::make_unique<identity::IdentityClient>(*m_http, m_database);
    m_functions = std::make_unique<functions::FunctionsClient>(*m_http, m_identity.get());
    m_storage = std::make_unique<storage::StorageClient>(*m_http, m_identity.get());
}

std::pair<int, QJsonObject> AccountFixture::rest(const QString &path, const QJsonObject &body)
{
    const auto response = async::runSync(m_http->postJson(identity::IdentityClient::restUrl(path), body));
    return {response.statusCode, response.json()};
}

QString AccountFixture::latestMail() const
{
    const QStringList mails = m_backend->outbox().messages();
    if (mails.isEmpty())
        return {};
    QFile file(mails.last());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

QString AccountFixture::latestOtp() const
{
    static const QRegularExpression code(QStringLiteral("code is (\\d{6})"));
    return code.match(latestMail()).captured(1);
}

QString AccountFixture::latestResetCode() const
{
    static const QRegularExpression link(QStringLiteral("(http\\S+oobCode=\\S+)"));
    const QUrl url(link.match(latestMail()).captured(1));
    return QUrlQuery(url).queryItemValue(QStringLiteral("oobCode"), QUrl::FullyDecoded);
}

QString AccountFixture::createAccount(const QString &email, const QString &password, const QString &name)
{
    functions::CallOptions options;
    options.region = DeploymentConfig::current().functionsRegion;
    QJsonObject send{{QStringLiteral("email"), email.trimmed().toLower()}};
    if (!async::runSync(m_functions->call(QStringLiteral("sendRegistrationOTP"), send, options)).value(QStringLiteral("success")).toBool())
        throw std::runtime_error("sendRegistrationOTP refused");
    QJsonObject verify{{QStringLiteral("email"), email.trimmed().toLower()}, {QStringLiteral("otp"), latestOtp()}};
    if (!async::runSync(m_functions->call(QStringLiteral("verifyRegistrationOTP"), verify, options)).value(QStringLiteral("success")).toBool())
        throw std::runtime_error("verifyRegistrationOTP refused");
    const auto [status, answer] = rest(QStringLiteral("/v1/accounts:signUp"),
                                       {{QStringLiteral("email"), email},
                                        {QStringLiteral("password"), password},
                                        {QStringLiteral("displayName"), name},
                                        {QStringLiteral("returnSecureToken"), true}});
    if (status != 200)
        throw std::runtime_error(("signUp refused: " + identity::IdentityClient::restErrorText(answer)).toStdString());
    return answer.value(QStringLiteral("localId")).toString();
}

} // namespace tolvex::test
