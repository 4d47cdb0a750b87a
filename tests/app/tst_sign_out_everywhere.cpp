// Leaving a session wherever the program is: every route of the shop and of the console, each
// with its live data on show, is signed out of through the session's own sign-out; then another
// account signs in on the same program. Nothing crashes, and nothing of the previous account is
// left on screen or in the cart.

#include "app.h"
#include "app_startup.h"
#include "app_window.h"
#include "backend/embedded_backend.h"
#include "backend/identity/account_store.h"
#include "backend/identity/identity_service.h"
#include "backend/identity/password_hasher.h"
#include "backend/remote_config/remote_config_service.h"
#include "core/config/remote_config_state.h"
#include "features/auth/providers/auth_provider.h"
#include "features/billing/providers/billing_provider.h"
#include "features/billing/providers/cart_provider.h"
#include "features/billing/screens/bills_history_screen.h"
#include "features/products/providers/products_provider.h"
#include "features/support/services/support_service.h"
#include "models/bill_model.h"
#include "platform/async/run_sync.h"
#include "platform/clock/clock.h"
#include "platform/deployment/deployment_config.h"
#include "platform/docdb/document_database.h"
#include "platform/identity/identity_client.h"
#include "platform/state/app_scope.h"
#include "router/app_router.h"
#include "shared/widgets/app_text_field.h"

#include "support/test_env.h"
#include "support/waits.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QLabel>
#include <QTextEdit>
#include <QLineEdit>
#include <QSignalSpy>
#include <QtTest>

using namespace tolvex;
using docdb::Map;

namespace {

const QString kEverywherePassword = QStringLiteral("s3cret-pass");
const QString kShopA = QStringLiteral("asha@shop.in");
const QString kShopB = QStringLiteral("ravi@shop.in");
const QString kOperatorA = QStringLiteral("owner@tolvex.in");
const QString kOperatorB = QStringLiteral("deputy@tolvex.in");
// Texts that only the first shop's data holds.
const QStringList kShopAMarks{QStringLiteral("Asha Stores"), QStringLiteral("Masala Chai Asha"), QStringLiteral("Ramesh Ashaputra")};

enum class Side { shop, console };

struct Everywhere {
    struct Operators {
        Operators()
        {
            DeploymentConfig config;
            config.superAdminEmails = QStringList{kOperatorA, kOperatorB};
            config.primaryOwnerEmail = kOperatorA;
            DeploymentConfig::setCurrent(config);
        }
        ~Operators() { DeploymentConfig::setCurrent(DeploymentConfig{}); }
    } operators;
    test::TestEnv env;
    state::AppScope scope;
    AppWindow window;
    StartupServices services = StartupServices::standard(scope);
    std::unique_ptr<AppStartup> startup;
    QHash<QString, QString> uids;
    QString productId;
    QString customerId;
    QString ticketId;
    int shopABills = 0; // bills of the first shop, every ten minutes back from the start

    Everywhere()
    {
        RemoteConfigState::reset();
        services.background.clear();
        window.resize(1366, 800);
        window.show();
    }
    ~Everywhere() { backend::RemoteConfigService::uninstall(); }

    docdb::DocumentDatabase &db() { return *scope.find<docdb::DocumentDatabase>(); }
    FirebaseAuthNotifier &session() { return scope.get<FirebaseAuthNotifier>(); }
    AppRouter &router() { return qobject_cast<TolvexApp *>(window.content())->router(); }

    // The program's own start, with every account made and the first shop's data in place.
    bool start()
    {
        async::runSync(services.startHostedServices());
        auto &backend = *scope.find<backend::EmbeddedBackend>();
        const QString hash = async::runSync(backend::passwords::hash(kEverywherePassword, backend::passwords::Cost::minimum()));
        for (const QString &email : {kShopA, kShopB, kOperatorA, kOperatorB}) {
            const auto account = backend.identity().accounts().create(email, hash, email.section(QLatin1Char('@'), 0, 0), true);
            if (!account)
                return false;
            uids[email] = account->uid;
        }
        auto &identity = scope.get<identity::IdentityClient>();
        for (const QString &email : {kShopA, kShopB, kOperatorA, kOperatorB}) {
            async::runSync(identity.signInWithEmailAndPassword(email, kEverywherePassword));
            const QString shopName = email == kShopA ? QStringLiteral("Asha Stores") : email.section(QLatin1Char('@'), 0, 0) + QStringLiteral(" Mart");
            async::runSync(db().doc(QStringLiteral("users/") + uids[email])
                               .set({{"shopName", shopName}, {"ownerName", "Owner"}, {"phone", "9876543210"}, {"email", email},
                                     {"isShopSetupComplete", true}, {"createdAt", Clock::now()}}));
            if (email == kShopA)
                addShopAData();
        }
        async::runSync(identity.signOut());
        async::runSync(db().waitForPendingWrites());
        startup = std::make_unique<AppStartup>(scope, window, services);
        QSignalSpy done(startup.get(), &AppStartup::finished);
        startup->start();
        if (done.isEmpty() && !done.wait(test::kWaitMs))
            return false;
        return qobject_cast<TolvexApp *>(window.content())
               && QTest::qWaitFor([this] { return router().location() == QStringLiteral("/login"); }, test::kWaitMs);
    }

    void addShopAData()
    {
        const QString base = QStringLiteral("users/") + uids[kShopA];
        const Timestamp now = Clock::now();
        auto product = db().collection(base + QStringLiteral("/products")).doc();
        productId = product.id();
        async::runSync(product.set({{"name", "Masala Chai Asha"}, {"price", 99}, {"stock", 12}, {"unit", "piece"}, {"createdAt", now}}));
        auto customer = db().collection(base + QStringLiteral("/customers")).doc();
        customerId = customer.id();
        async::runSync(customer.set({{"name", "Ramesh Ashaputra"}, {"phone", "9812345678"}, {"balance", 250}, {"createdAt", now}}));
        ticketId = async::runSync(SupportService::createTicket(QStringLiteral("Printer for Asha Stores"),
                                                               QStringLiteral("Masala Chai Asha prints twice"), {}))
                       .value_or(QString());
        constexpr int kBillsABatch = 500;
        for (int first = 1; first <= shopABills; first += kBillsABatch) {
            docdb::WriteBatch batch = db().batch();
            for (int n = first; n < first + kBillsABatch && n <= shopABills; ++n) {
                const Timestamp when = now.addSecs(-600LL * n);
                const BillModel bill({.id = QStringLiteral("bill_") + QString::number(n), .billNumber = n, .total = 75_rs,
                                      .paymentMethod = PaymentMethod::cash, .createdAt = when, .date = when.localDateKey()});
                batch.set(db().doc(base + QStringLiteral("/bills/") + bill.id()), bill.toFirestore());
            }
            async::runSync(batch.commit());
        }
    }

    // Signs in through the sign-in screen, as the user does.
    bool signIn(const QString &email)
    {
        if (!QTest::qWaitFor([this] { return router().location() == QStringLiteral("/login") && field("emailField"); }, test::kWaitMs))
            return false;
        field("emailField")->lineEdit()->setText(email);
        field("passwordField")->lineEdit()->setText(kEverywherePassword);
        auto *button = router().currentPage()->findChild<QAbstractButton *>(QStringLiteral("signInButton"));
        if (!button)
            return false;
        button->click();
        return QTest::qWaitFor([this, email] {
            const AuthState &state = session().state();
            return state.isLoggedIn && !state.isLoading && state.user && state.user->email() == email
                   && router().location() != QStringLiteral("/login") && router().location() != QStringLiteral("/loading");
        }, test::kWaitMs);
    }

    AppTextField *field(const char *name)
    {
        QWidget *page = router().currentPage();
        return page ? page->findChild<AppTextField *>(QLatin1String(name)) : nullptr;
    }

    // Every text the window shows: labels, fields, buttons and the rows of its lists.
    QStringList shownTexts()
    {
        QStringList texts;
        for (QWidget *widget : window.findChildren<QWidget *>()) {
            if (!widget->isVisible())
                continue;
            if (auto *label = qobject_cast<QLabel *>(widget))
                texts << label->text();
            else if (auto *edit = qobject_cast<QLineEdit *>(widget))
                texts << edit->text();
            else if (auto *button = qobject_cast<QAbstractButton *>(widget))
                texts << button->text();
            else if (auto *text = qobject_cast<QTextEdit *>(widget))
                texts << text->toPlainText();
            else if (auto *view = qobject_cast<QAbstractItemView *>(widget); view && view->model()) {
                const QAbstractItemModel *model = view->model();
                for (int row = 0; row < model->rowCount(); ++row)
                    texts << model->index(row, 0).data().toString();
            }
        }
        return texts;
    }

    bool showsAny(const QStringList &marks)
    {
        const QString all = shownTexts().join(QLatin1Char('\n'));
        return std::any_of(marks.begin(), marks.end(), [&all](const QString &mark) { return all.contains(mark); });
    }
};

QString withIds(QString route, const Everywhere &f)
{
    return route.replace(QStringLiteral(":product"), f.productId)
        .replace(QStringLiteral(":customer"), f.customerId)
        .replace(QStringLiteral(":ticket"), f.ticketId)
        .replace(QStringLiteral(":shop"), f.uids.value(kShopA));
}

} // namespace

class TestSignOutEverywhere : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // A history longer than one read of the store: its pages are joined in turn while the next
    // is read, so the last page of the list shows the oldest bills in their order, each time the
    // shop signs in.
    void aLongHistoryIsWholeAndInOrderAtEachSignIn()
    {
        Everywhere f;
        f.shopABills = 4100; // the store is read 2,000 at a time: three reads
        QVERIFY(f.start());
        for (int signIn = 1; signIn <= 2; ++signIn) {
            QVERIFY(f.signIn(kShopA));
            f.router().go(QStringLiteral("/bills"));
            QTRY_COMPARE(f.router().location(), QStringLiteral("/bills"));
            billsFilterProvider(f.scope).set(billsFilterProvider(f.scope).value().copyWith(410));
            const auto shownIds = [&f] {
                QStringList ids;
                auto *screen = f.window.findChild<BillsHistoryScreen *>();
                if (!screen || !screen->isVisible())
                    return ids;
                for (const BillRecordRow &row : screen->pageModel()->rows())
                    ids << (row.bill ? row.bill->id() : row.expense->id());
                return ids;
            };
            QStringList oldest;
            for (int n = 4091; n <= 4100; ++n)
                oldest << QStringLiteral("bill_") + QString::number(n);
            QTRY_COMPARE(shownIds(), oldest);
            QCOMPARE(f.window.findChild<QLabel *>(QStringLiteral("billsShowing"))->text(),
                     QStringLiteral("Showing 4091 to 4100 of 4100 results"));
            async::runSync(f.session().signOut());
            QTRY_COMPARE(f.router().location(), QStringLiteral("/login"));
        }
    }

    void signingOutAndSwitchingLeaveNothingBehind_data()
    {
        QTest::addColumn<int>("side");
        QTest::addColumn<QString>("route");
        QTest::addColumn<QString>("loaded"); // what the route shows once its live data is in
        QTest::addColumn<QString>("opener"); // a button that opens a dialog or sheet left open at the sign-out
        QTest::addColumn<QString>("opened"); // that dialog or sheet, or a search field; the first shop's customer is typed in

        const auto shop = [](const char *route, const char *loaded, const char *opener = "", const char *opened = "") {
            QTest::newRow(route) << int(Side::shop) << QString::fromLatin1(route) << QString::fromUtf8(loaded)
                                 << QString::fromLatin1(opener) << QString::fromLatin1(opened);
        };
        shop("/billing", "Masala Chai Asha");
        shop("/khata", "Ramesh Ashaputra", "addCustomerButton", "addCustomerModal");
        shop("/products", "Masala Chai Asha");
        shop("/dashboard", "");
        shop("/bills", "", "", "billsSearch");
        shop("/settings/general", "");
        shop("/settings/billing", "");
        shop("/settings/account", "Asha Stores");
        shop("/settings/theme", "");
        shop("/customer/:customer", "Ramesh Ashaputra");
        shop("/product/:product", "Masala Chai Asha");
        shop("/notifications", "");
        shop("/support", "Printer for Asha Stores", "newTicketButton", "newTicketDialog");
        shop("/support/:ticket", "Masala Chai Asha prints twice");
        const auto console = [](const char *route, const char *loaded, const char *opener = "", const char *opened = "") {
            QTest::newRow(route) << int(Side::console) << QString::fromLatin1(route) << QString::fromUtf8(loaded)
                                 << QString::fromLatin1(opener) << QString::fromLatin1(opened);
        };
        console("/super-admin", "");
        console("/super-admin/users", "Asha Stores");
        console("/super-admin/users/:shop", "Asha Stores");
        console("/super-admin/analytics", "");
        console("/super-admin/errors", "");
        console("/super-admin/performance", "");
        console("/super-admin/user-costs", "");
        console("/super-admin/manage-admins", "deputy@tolvex.in", "addAdminButton", "addAdminDialog");
        console("/super-admin/notifications", "");
        console("/super-admin/support", "Printer for Asha Stores");
        console("/super-admin/support/:ticket", "Masala Chai Asha prints twice");
    }

    void signingOutAndSwitchingLeaveNothingBehind()
    {
        QFETCH(int, side);
        QFETCH(QString, route);
        QFETCH(QString, loaded);
        QFETCH(QString, opener);
        QFETCH(QString, opened);
        Everywhere f;
        QVERIFY(f.start());
        const bool onShop = Side(side) == Side::shop;
        const QString first = onShop ? kShopA : kOperatorA;
        const QString second = onShop ? kShopB : kOperatorB;
        QVERIFY(f.signIn(first));

        // A sale under way: the first shop's product and customer in the cart.
        if (onShop) {
            auto &products = productsProvider(f.scope);
            const auto watching = products.watch();
            QTRY_VERIFY(products.value().hasData() && products.value().value().size() == 1);
            cartProvider(f.scope).addProduct(products.value().value().at(0));
            cartProvider(f.scope).setCustomer(f.customerId, QStringLiteral("Ramesh Ashaputra"));
        }
        const QString location = withIds(route, f);
        f.router().go(location);
        QTRY_COMPARE(f.router().location(), location);
        if (!loaded.isEmpty())
            QTRY_VERIFY2(f.showsAny({loaded}), qPrintable(f.shownTexts().join(QLatin1Char('|'))));
        test::waitForIdle(f.db());
        const auto openedShown = [&f, &opened] {
            auto *widget = f.window.findChild<QWidget *>(opened);
            return widget && widget->isVisible();
        };
        if (!opener.isEmpty()) {
            auto *button = f.window.findChild<QAbstractButton *>(opener);
            QVERIFY(button);
            button->click();
        }
        if (!opened.isEmpty()) {
            QTRY_VERIFY(openedShown());
            auto *widget = f.window.findChild<QWidget *>(opened);
            auto *edit = qobject_cast<QLineEdit *>(widget);
            edit = edit ? edit : widget->findChild<QLineEdit *>();
            QVERIFY(edit);
            QTest::keyClicks(edit, QStringLiteral("Ramesh Ashaputra"));
            QCOMPARE(edit->text(), QStringLiteral("Ramesh Ashaputra"));
        }

        async::runSync(f.session().signOut());
        QTRY_COMPARE(f.router().location(), QStringLiteral("/login"));
        test::waitForIdle(f.db()); // the refused listeners have heard, the old pages have gone
        QCoreApplication::processEvents();
        QVERIFY(cartProvider(f.scope).state() == CartState());
        QVERIFY(billsFilterProvider(f.scope).value() == BillsFilter());
        if (!opened.isEmpty())
            QTRY_VERIFY(!openedShown());
        QVERIFY2(!f.showsAny(kShopAMarks), qPrintable(f.shownTexts().join(QLatin1Char('|'))));

        // Another account signs in on the same program and goes to the same place.
        QVERIFY(f.signIn(second));
        const QString again = onShop && route.contains(QLatin1Char(':')) ? QStringLiteral("/billing") : location;
        f.router().go(again);
        QTRY_COMPARE(f.router().location(), again);
        test::waitForIdle(f.db());
        QCoreApplication::processEvents();
        QVERIFY(cartProvider(f.scope).state() == CartState());
        if (onShop)
            QVERIFY2(!f.showsAny(kShopAMarks), qPrintable(f.shownTexts().join(QLatin1Char('|'))));
        async::runSync(f.session().signOut());
        QTRY_COMPARE(f.router().location(), QStringLiteral("/login"));
    }
};

QTEST_MAIN(TestSignOutEverywhere)
#include "tst_sign_out_everywhere.moc"
