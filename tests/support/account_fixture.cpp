/*
 * Brings up the embedded backend and the clients that talk to it, and registers accounts through
 * them for tests. Construction puts the database and the HTTP client into the scope first, then
 * starts the backend on that database, then builds the identity client with the functions and
 * storage clients on top. The accessors look their object up in the scope at each call, so after a
 * restart they give the new one, while a reference kept from before still points to the old one.
 * The mail readers start from the outbox's last message, which is how createAccount() gets the
 * code it has to send back.
 */
#include "support/account_fixture.h"

#include "backend/embedded_backend.h"
#include "backend/mail/outbox.h"
#include "platform/async/run_sync.h"
#include "platform/deployment/deployment_config.h"
#include "platform/functions/functions_client.h"
#include "platform/http/http_client.h"
#include "platform/identity/identity_client.h"
#include "platform/state/app_scope.h"
#include "platform/storage/storage_client.h"
#include "support/test_database.h"

#include <QFile>
#include <QRegularExpression>
#include <QUrlQuery>

#include <stdexcept>

namespace tolvex::test {

AccountFixture::AccountFixture() : m_env(std::make_unique<TestEnv>()), m_scope(std::make_unique<state::AppScope>())
{
    DeploymentConfig::setCurrent(DeploymentConfig{});
    installTestDatabase(*m_scope);
    m_scope->install(std::make_unique<http::HttpClient>());
    // The database and the HTTP client must be in the scope by now, as the two restart calls fetch
    // them from there.
    restartBackend();
    restartIdentityClient();
}

AccountFixture::~AccountFixture()
{
    // The backend acts on the scope's database, so it goes first.
    m_backend.reset();
    m_scope.reset();
    // The current settings are shared by the whole process, so a test's changes are undone for the
    // next one.
    DeploymentConfig::setCurrent(DeploymentConfig{});
}

// The accessors dereference what find() gives, so each may be called only once its object is
// installed.
docdb::DocumentDatabase &AccountFixture::database() { return *m_scope->find<docdb::DocumentDatabase>(); }
http::HttpClient &AccountFixture::http() { return *m_scope->find<http::HttpClient>(); }
identity::IdentityClient &AccountFixture::identity() { return *m_scope->find<identity::IdentityClient>(); }
functions::FunctionsClient &AccountFixture::functions() { return *m_scope->find<functions::FunctionsClient>(); }
storage::StorageClient &AccountFixture::storage() { return *m_scope->find<storage::StorageClient>(); }

void AccountFixture::restartBackend()
{
    // Ends the old backend before the new one starts; assignment alone would leave both alive on
    // the same data folder for a moment.
    m_backend.reset();
    backend::EmbeddedBackendOptions options;
    options.passwordCost = backend::passwords::Cost::minimum();
    m_backend = backend::installEmbeddedBackend(m_env->dataDir(), &database(), options);
}

void AccountFixture::restartIdentityClient()
{
    // The scope keeps the earlier objects alive until it ends; only the new ones are found.
    auto &client = m_scope->install(std::make_unique<identity::IdentityClient>(http(), &database()));
    // Functions and storage are built on the identity client's address, so they have to be renewed
    // with it or they would go on using the old one.
    m_scope->install(std::make_unique<functions::FunctionsClient>(http(), &client));
    m_scope->install(std::make_unique<storage::StorageClient>(http(), &client));
}

std::pair<int, QJsonObject> AccountFixture::rest(const QString &path, const QJsonObject &body)
{
    const auto response = async::runSync(http().postJson(identity::IdentityClient::restUrl(path), body));
    // The status is handed over unjudged, so a test can look at refusals as well.
    return {response.statusCode, response.json()};
}

std::pair<int, QJsonObject> AccountFixture::tokenRest(const QJsonObject &body)
{
    const auto response = async::runSync(http().postJson(identity::IdentityClient::tokenUrl(), body));
    return {response.statusCode, response.json()};
}

QString AccountFixture::latestMail() const
{
    const QStringList mails = m_backend->outbox().messages();
    if (mails.isEmpty())
        return {};
    // The outbox entries are used as file paths and the last is taken as the newest. A file that
    // cannot be opened gives the same empty text as an empty outbox.
    QFile file(mails.last());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

QString AccountFixture::latestOtp() const
{
    // "code is 482913" gives "482913". Without a match the capture is empty, so a missing mail
    // ends as an empty code.
    static const QRegularExpression code(QStringLiteral("code is (\\d{6})"));
    return code.match(latestMail()).captured(1);
}

QString AccountFixture::latestResetCode() const
{
    static const QRegularExpression link(QStringLiteral("(http\\S+oobCode=\\S+)"));
    const QUrl url(link.match(latestMail()).captured(1));
    // Full decoding turns an escape such as %2B back into "+", giving the code as it was before it
    // went into the link.
    return QUrlQuery(url).queryItemValue(QStringLiteral("oobCode"), QUrl::FullyDecoded);
}

QString AccountFixture::createAccount(const QString &email, const QString &password, const QString &name)
{
    functions::CallOptions options;
    options.region = DeploymentConfig::current().functionsRegion;
    // The two code calls take the address trimmed and in lower case, while the sign-up below sends
    // it as given.
    QJsonObject send{{QStringLiteral("email"), email.trimmed().toLower()}};
    // An answer without "success" counts as a refusal too, since a missing value reads as false.
    if (!async::runSync(functions().call(QStringLiteral("sendRegistrationOTP"), send, options)).value(QStringLiteral("success")).toBool())
        throw std::runtime_error("sendRegistrationOTP refused");
    // latestOtp() reads the newest mail, so no other mail may be sent between the two calls.
    QJsonObject verify{{QStringLiteral("email"), email.trimmed().toLower()}, {QStringLiteral("otp"), latestOtp()}};
    if (!async::runSync(functions().call(QStringLiteral("verifyRegistrationOTP"), verify, options)).value(QStringLiteral("success")).toBool())
        throw std::runtime_error("verifyRegistrationOTP refused");
    // Goes straight to the REST endpoint rather than through the identity client, whose own state
    // is therefore left alone.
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
