/*
 * Runs the program inside the calling process and works it through its screens. The constructor
 * writes the deployment settings, starts the application and signs in, finding fields and buttons
 * on the router's current page by object name. After that setUpShop() serves a new shop, catchUp()
 * waits for the hosted data, and sell() goes past the screens to the cart and the sale service. A
 * screen step that fails throws, while the waits for hosted data return false.
 */
#include "support/hosted_till.h"

#include "app.h"
#include "app_routes.h"
#include "app_startup.h"
#include "app_window.h"
#include "core/services/offline_storage_service.h"
#include "features/auth/providers/auth_provider.h"
#include "features/billing/providers/cart_provider.h"
#include "models/product_model.h"
#include "platform/async/run_sync.h"
#include "platform/deployment/deployment_config.h"
#include "platform/docdb/document_database.h"
#include "platform/identity/identity_client.h"
#include "platform/os/folders.h"
#include "router/app_router.h"
#include "shared/widgets/app_text_field.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QtCore/qtestsupport_core.h>

#include <optional>
#include <stdexcept>

namespace tolvex::test {

namespace {

constexpr int kStepMs = 60000;

// Null when no page is shown or the page has no widget of that name; qobject_cast passes null on,
// so the callers' one check covers both, and a wrong type too.
QWidget *onPage(AppRouter &router, const char *name)
{
    QWidget *page = router.currentPage();
    return page ? page->findChild<QWidget *>(QLatin1String(name)) : nullptr;
}

void typeInto(AppRouter &router, const char *field, const QString &text)
{
    auto *input = qobject_cast<AppTextField *>(onPage(router, field));
    if (!input)
        throw std::runtime_error(std::string("No field ") + field + " on " + router.location().toStdString());
    input->lineEdit()->setText(text);
}

void press(AppRouter &router, const char *button)
{
    auto *control = qobject_cast<QAbstractButton *>(onPage(router, button));
    // click() does nothing on a disabled button, so without this check the failure would appear
    // only as a later wait running out.
    if (!control || !control->isEnabled())
        throw std::runtime_error(std::string("No button ") + button + " to press on " + router.location().toStdString());
    control->click();
}

void require(bool met, const char *what)
{
    if (!met)
        throw std::runtime_error(what);
}

} // namespace

QStringList HostedShop::arguments() const
{
    // The order is the contract with fromArguments(): seven entries, or eight with a storage
    // address.
    QStringList list{projectId, databaseUrl, identityBaseUrl, tokenBaseUrl, apiKey, email, password};
    if (!storageBaseUrl.isEmpty())
        list << storageBaseUrl;
    return list;
}

HostedShop HostedShop::fromArguments(const QStringList &arguments)
{
    HostedShop shop;
    // Too short a list gives a shop with empty fields and no error, so the caller has to look.
    if (arguments.size() < 7)
        return shop;
    shop.projectId = arguments[0];
    shop.databaseUrl = arguments[1];
    shop.identityBaseUrl = arguments[2];
    shop.tokenBaseUrl = arguments[3];
    shop.apiKey = arguments[4];
    shop.email = arguments[5];
    shop.password = arguments[6];
    shop.storageBaseUrl = arguments.value(7);
    return shop;
}

bool waitForFollowing(docdb::DocumentDatabase &db, int timeoutMs)
{
    async::runSync(db.whenIdle()); // groups declared just before are followed by now
    // The limit covers this wait alone; the runSync() before it is given none.
    return QTest::qWaitFor([&db] { return db.followedGroupsCurrent(); }, timeoutMs);
}

HostedTill::HostedTill(const QString &dataDir, const HostedShop &shop, const std::function<void(state::AppScope &)> &starting)
{
    // The deployment settings file, as docs/hosted-services.md tells a shop owner to write it.
    QDir().mkpath(dataDir);
    // The variable belongs to the process and stays set after the till is gone. It has to be in
    // place before the dataPath() calls below.
    qputenv("TOLVEX_DATA_DIR", QFile::encodeName(dataDir));
    // The e-mail and password are left out of the file; they go in through the sign-in screen.
    QJsonObject settings{{"projectId", shop.projectId},
                         {"webApiKey", shop.apiKey},
                         {"identityBaseUrl", shop.identityBaseUrl},
                         {"secureTokenBaseUrl", shop.tokenBaseUrl},
                         {"databaseUrl", shop.databaseUrl},
                         {"localWebPort", 0}};
    if (!shop.storageBaseUrl.isEmpty())
        settings.insert(QStringLiteral("storageBaseUrl"), shop.storageBaseUrl);
    QFile file(os::Folders::dataPath(QStringLiteral("deployment.json")));
    require(file.open(QIODevice::WriteOnly | QIODevice::Truncate), "The deployment settings could not be written");
    file.write(QJsonDocument(settings).toJson());
    // Closing flushes the settings to the file, which load() reads back while `file` is still in
    // scope.
    file.close();

    // What main() does, in its order.
    DeploymentConfig::setCurrent(DeploymentConfig::load(os::Folders::dataPath(QStringLiteral("deployment.json"))));
    m_window = std::make_unique<AppWindow>();
    m_startup = std::make_unique<AppStartup>(m_scope, *m_window, StartupServices::standard(m_scope));
    // (No QSignalSpy: the benchmarks build this without Qt Test.)
    std::optional<AppStartup::Outcome> outcome;
    // Connected before start(), so an outcome reported during that call is not lost.
    QObject::connect(m_startup.get(), &AppStartup::finished, m_startup.get(), [&outcome](AppStartup::Outcome reached) {
        outcome = reached;
    });
    if (starting)
        starting(m_scope);
    m_startup->start();
    m_window->resize(1280, 800);
    m_window->show();
    require(QTest::qWaitFor([&outcome] { return outcome.has_value(); }, kStepMs), "The program did not start");
    // The slot writes to a local variable, which a later signal would reach after the constructor
    // has returned.
    QObject::disconnect(m_startup.get(), &AppStartup::finished, m_startup.get(), nullptr);
    require(*outcome == AppStartup::Outcome::Application, "The program started into something other than the application");

    m_router = &appRouter(m_scope);
    m_db = m_scope.find<docdb::DocumentDatabase>();
    require(m_db != nullptr, "The program opened no document database");
    m_identity = &m_scope.get<identity::IdentityClient>();
    auto &session = m_scope.get<FirebaseAuthNotifier>();
    // A till started again in its own folder comes back signed in; a new one opens the sign-in.
    const auto remembered = [&session] { return session.state().isLoggedIn && !session.state().isLoading; };
    // Either condition is enough, since a remembered session need not pass through /login.
    require(QTest::qWaitFor([this, &remembered] { return m_router->location() == QStringLiteral("/login") || remembered(); }, kStepMs),
            "The sign-in screen did not open");
    if (!remembered()) {
        typeInto(*m_router, "emailField", shop.email);
        typeInto(*m_router, "passwordField", shop.password);
        press(*m_router, "signInButton");
    }
    require(QTest::qWaitFor([&session] { return session.state().isLoggedIn && !session.state().isLoading; }, kStepMs),
            "The sign-in did not get through");
    // The router follows the session on its next turn.
    require(QTest::qWaitFor([this] { return m_router->location() != QStringLiteral("/login"); }, kStepMs),
            "The sign-in screen stayed");
    const auto user = m_identity->currentUser();
    require(user.has_value(), "Nobody is signed in");
    m_uid = user->uid;
}

HostedTill::~HostedTill()
{
    // The start-up was built on the window, so it goes first; m_scope, declared before both, is
    // destroyed last.
    m_startup.reset();
    m_window.reset();
}

QString HostedTill::location() const { return m_router->location(); }

void HostedTill::setUpShop(const QString &shopName)
{
    // Needs a till that the router sent to /shop-setup; anywhere else this waits out the full
    // minute and throws.
    require(QTest::qWaitFor([this] { return location() == QStringLiteral("/shop-setup"); }, kStepMs), "No shop set-up screen");
    typeInto(*m_router, "shopNameField", shopName);
    typeInto(*m_router, "ownerNameField", QStringLiteral("Owner"));
    typeInto(*m_router, "phoneField", QStringLiteral("9876543210"));
    press(*m_router, "getStartedButton");
    require(QTest::qWaitFor([this] { return location() == QStringLiteral("/billing"); }, kStepMs), "The set-up did not reach the sale");
}

bool HostedTill::catchUp(bool numbers, int timeoutMs)
{
    // Each wait gets the whole of `timeoutMs`, so with `numbers` the two can take up to 120
    // seconds together at the default.
    if (!waitForFollowing(*m_db, timeoutMs))
        return false;
    // Numbers for sales while the database cannot be reached, reserved as the till caught up.
    return !numbers || QTest::qWaitFor([] { return OfflineStorageService::reservedBillNumbers() > 0; }, timeoutMs);
}

SaleOutcome HostedTill::sell(double price, const std::optional<CustomerModel> &customer)
{
    const Money amount = Money::fromRupees(price);
    // The line joins whatever the cart holds, so a sale of one line needs an empty cart.
    cartProvider(m_scope).addProduct(ProductModel({.id = QStringLiteral("tea"), .name = QStringLiteral("Tea"), .price = amount,
                                                   .stock = 1000000}));
    SaleRequest request;
    request.sendLowStockNotices = false;
    if (customer) {
        request.paymentMethod = PaymentMethod::udhar;
        request.selectedCustomer = customer;
        // The whole price goes on credit: sell(50, customer) sets ₹50 here, while without a
        // customer the request keeps its default payment method.
        request.creditAmount = amount;
    }
    return async::runSync(saleCompletion(m_scope).complete(std::move(request)));
}

} // namespace tolvex::test
