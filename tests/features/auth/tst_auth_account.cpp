// The shop and profile commands, sign-out, account deletion and demo mode.

#include "backend/embedded_backend.h"
#include "backend/storage/storage_service.h"
#include "core/services/demo_data_service.h"
#include "core/services/offline_storage_service.h"
#include "features/auth/providers/auth_provider.h"
#include "features/auth/providers/phone_auth_provider.h"
#include "platform/async/async.h"
#include "platform/clock/clock.h"
#include "platform/deployment/deployment_config.h"
#include "platform/http/http_client.h"
#include "platform/prefs/prefs.h"
#include "platform/storage/storage_client.h"

#include "session_fixture.h"

#include <QtTest>

#include <qcoro/qcorotimer.h>

using namespace tolvex;
using test::kEmail;
using test::kPassword;
using test::SessionFixture;

namespace {

const Timestamp kAccountStart = Timestamp::fromLocalDate(QDate(2024, 6, 10), QTime(9, 0));

// Signs in through the session (an account with `profile` as its document, none when empty).
QString signedIn(SessionFixture &fx, const docdb::Map &profile)
{
    // The profile is written while its own user is signed in, as the client access rules ask, and
    // that user is signed out again so that the sign-in goes through the session. This helper
    // first touches the holder in settle() below, after the account and its document exist.
    const QString uid = fx.accounts().createAccount(kEmail, kPassword);
    if (!profile.isEmpty()) {
        async::runSync(fx.identity().signInWithEmailAndPassword(kEmail, kPassword));
        fx.writeProfile(uid, profile);
        async::runSync(fx.identity().signOut());
    }
    // qFatal ends the program, because QVERIFY returns without a value and cannot be used in a
    // function that returns one.
    if (!fx.settle())
        qFatal("session not settled");
    if (!fx.run(fx.session().signIn(kEmail, kPassword)) || !QTest::qWaitFor([&] { return fx.state().isLoggedIn; }, test::kWaitMs))
        qFatal("not signed in");
    // Waits for the refresh that the sign-in sets off, so that it cannot land in `calls` after the
    // clear and be taken for the doing of the command under test.
    if (!QTest::qWaitFor([&] { return fx.calls.contains(QStringLiteral("settings")); }, test::kWaitMs))
        qFatal("settings not refreshed");
    fx.calls.clear();
    return uid;
}

const docdb::Map kShop{{"shopName", "Asha Stores"}, {"ownerName", "Asha"}, {"address", "MG Road"},
                       {"gstNumber", "29ABCDE1234F1Z5"}, {"isShopSetupComplete", true}};

// address and gstNumber are given as none, which must leave stored values alone. phoneVerified
// says true although no check has taken place; the cases show that the command goes by
// PhoneAuthNotifier instead.
ShopSetupDetails setupDetails()
{
    return ShopSetupDetails{.address = std::nullopt,
                            .gstNumber = std::nullopt,
                            .ownerName = QStringLiteral("Asha"),
                            .phone = QStringLiteral("9876543210"),
                            .phoneVerified = true,
                            .shopName = QStringLiteral("Asha Stores")};
}

ShopInfo shopInfo(const QString &upiId)
{
    return ShopInfo{.address = "Shop 5, MG Road",
                    .currency = "INR",
                    .email = "shop@asha.in",
                    .gstNumber = "29ABCDE1234F1Z5",
                    .ownerName = "Asha Devi",
                    .phone = "9876500000",
                    .receiptFooter = "Visit again",
                    .shopName = "Asha General Stores",
                    .timezone = "Asia/Kolkata",
                    .upiId = upiId};
}

// A data provider as the point of sale's would be: it follows the demo flag and reads the demo
// set or the store.
class ProductNames : public state::StateProvider<QStringList> {
public:
    explicit ProductNames(state::AppScope &scope)
    {
        auto &demo = scope.get<IsDemoModeProvider>();
        auto rebuild = [this, &demo] {
            // Starts empty at each run, so leaving demo mode clears the list instead of keeping
            // the demo names.
            QStringList names;
            if (demo.value()) {
                for (const auto &product : DemoDataService::getProducts())
                    names << product.name();
            }
            set(names);
        };
        // Run once by hand, since `changed` says nothing about a flag that was set before this
        // provider was built.
        rebuild();
        // `this` as the context ends the connection with the provider, so the lambda never runs on
        // a destroyed one.
        QObject::connect(&demo, &IsDemoModeProvider::changed, this, rebuild);
    }
};

// A clean-up that hangs until `held` fires.
QCoro::Task<> hangUntil(QTimer *held, bool *ended)
{
    // Awaiting a QTimer resumes at its next timeout. The task writes through `ended` after the
    // wait, so the caller's variables must outlive it.
    co_await *held;
    *ended = true;
}

} // namespace

// Each case builds its own SessionFixture, and with it its own accounts, database and session.
// MerchantUpi, DemoDataService and OfflineStorageService are reached through static calls instead,
// so a case that checks the merchant's id sets it first.
class TestAuthAccount : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Set-up of an account without a document (made at the identity service, not through the
    // registration): only the set-up keys, the registration time and the account's address, by
    // which the console lists and finds the shop; nothing left null, and the phone never marked
    // verified without a check. The session's activity stamp, which found no profile, goes in now.
    void shopSetupCreatesTheDocument()
    {
        ScopedFixedClock clock(kAccountStart);
        SessionFixture fx;
        const QString uid = signedIn(fx, {});
        // Hooked only after the sign-in, so the list holds just the stamp that the set-up itself
        // causes.
        QStringList stamped;
        fx.scope().get<SessionHooks>().stampSessionActivity = [&stamped](const QString &who, auto, bool) { stamped << who; };
        QVERIFY(!fx.state().isShopSetupComplete);
        QVERIFY(fx.run(fx.session().completeShopSetup(setupDetails())));
        QVERIFY(fx.state().isShopSetupComplete);
        QCOMPARE(fx.state().user->shopName(), QStringLiteral("Asha Stores"));
        // setupDetails() claims true; without a check in PhoneAuthNotifier it becomes false.
        QVERIFY(!fx.state().user->phoneVerified());
        const auto doc = fx.serverRead("users/" + uid);
        // The whole map is compared, so a surplus key, such as a null address, fails as well.
        QCOMPARE(*doc, (docdb::Map{{"shopName", "Asha Stores"},
                                   {"ownerName", "Asha"},
                                   {"isShopSetupComplete", true},
                                   {"phone", "9876543210"},
                                   {"phoneVerified", false},
                                   {"createdAt", kAccountStart},
                                   {"email", kEmail}}));
        QCOMPARE(stamped, QStringList{uid});
    }

    // A null storedEmail means the profile is written without one. `expected` lists just the
    // fields of interest; a null there means the field must read back as null.
    void shopSetupVariants_data()
    {
        QTest::addColumn<QString>("phone");
        QTest::addColumn<bool>("phoneChecked");
        QTest::addColumn<docdb::Value>("storedEmail");
        QTest::addColumn<docdb::Map>("expected");
        QTest::newRow("empty phone writes no phone fields")
            << "" << false << docdb::Value() << docdb::Map{{"phone", docdb::Value()}, {"phoneVerified", docdb::Value()}, {"email", kEmail}};
        QTest::newRow("checked phone is verified with the server's time")
            << "9876543210" << true << docdb::Value(QString())
            << docdb::Map{{"phone", "9876543210"}, {"phoneVerified", true}, {"phoneVerifiedAt", kAccountStart}, {"email", kEmail}};
        QTest::newRow("a stored address stays")
            << "9876543210" << false << docdb::Value("orders@asha.in") << docdb::Map{{"email", "orders@asha.in"}};
    }

    // Keys given as none keep what is stored; the phone fields follow the check; a profile without
    // an address gets the account's.
    void shopSetupVariants()
    {
        QFETCH(QString, phone);
        QFETCH(bool, phoneChecked);
        QFETCH(docdb::Value, storedEmail);
        QFETCH(docdb::Map, expected);
        ScopedFixedClock clock(kAccountStart);
        SessionFixture fx;
        docdb::Map registered = kShop;
        // One day (86400 s) before the fixed clock, so a registration time written anew would
        // differ from the stored one.
        registered.insert(QStringLiteral("createdAt"), kAccountStart.addSecs(-86400));
        if (!storedEmail.isNull())
            registered.insert(QStringLiteral("email"), storedEmail);
        const QString uid = signedIn(fx, registered);
        QStringList stamped;
        fx.scope().get<SessionHooks>().stampSessionActivity = [&stamped](const QString &who, auto, bool) { stamped << who; };
        // Puts the notifier straight into the verified state, as after a passed check; the same
        // details without it give phoneVerified false.
        if (phoneChecked)
            fx.scope().get<PhoneAuthNotifier>().set({PhoneAuthStatus::verified, std::nullopt});
        ShopSetupDetails details = setupDetails();
        details.phone = phone;
        QVERIFY(fx.run(fx.session().completeShopSetup(details)));
        QVERIFY(stamped.isEmpty()); // stamped when its session started
        const auto doc = fx.serverRead("users/" + uid);
        QCOMPARE(doc->value("createdAt"), registered.value("createdAt"));
        QCOMPARE(doc->value("address"), docdb::Value("MG Road"));
        QCOMPARE(doc->value("gstNumber"), docdb::Value("29ABCDE1234F1Z5"));
        for (const auto &[key, value] : expected)
            QCOMPARE(doc->value(key), value);
        QCOMPARE(fx.state().user->address(), std::optional<QString>(QStringLiteral("MG Road")));
    }

    void shopSetupFailureKeepsTheFormsMessage()
    {
        SessionFixture fx;
        signedIn(fx, {});
        const auto before = fx.state().user;
        // The database now acts for another uid while the session still holds its user, so the
        // write to the profile is refused and the command has to report it.
        docdb::AuthContext foreign = fx.db().authContext();
        foreign.uid = QStringLiteral("someone-else");
        fx.db().setAuthContext(foreign);
        QVERIFY(!fx.run(fx.session().completeShopSetup(setupDetails())));
        QCOMPARE(fx.state().error,
                 std::optional<QString>(QStringLiteral("Failed to save shop details. Please check your internet and try again.")));
        QCOMPARE(fx.state().user, before);
        QVERIFY(!fx.state().isShopSetupComplete);
    }

    void shopInfoUpdate()
    {
        SessionFixture fx;
        const QString uid = signedIn(fx, kShop);
        // An id from elsewhere is in use, so the first update has to clear it and not merely leave
        // it unset.
        MerchantUpi::set(QStringLiteral("remote@upi"));
        QVERIFY(fx.run(fx.session().updateShopInfo(shopInfo(QString()))));
        QCOMPARE(MerchantUpi::id(), QString()); // an emptied id is no longer used
        QVERIFY(fx.run(fx.session().updateShopInfo(shopInfo(QStringLiteral("asha@upi")))));
        QCOMPARE(MerchantUpi::id(), QStringLiteral("asha@upi"));

        const auto doc = fx.serverRead("users/" + uid);
        QCOMPARE(doc->value("shopName"), docdb::Value("Asha General Stores"));
        QCOMPARE(doc->value("email"), docdb::Value("shop@asha.in"));
        QCOMPARE(doc->value("upiId"), docdb::Value("asha@upi"));
        // The receipt footer is stored inside the nested settings map, while the other fields
        // checked here lie at the top level of the document.
        QCOMPARE(doc->value("settings").toMap().value("receiptFooter"), docdb::Value("Visit again"));
        const UserModel &user = *fx.state().user;
        QCOMPARE(user.shopName(), QStringLiteral("Asha General Stores"));
        QCOMPARE(user.phone(), QStringLiteral("9876500000"));
        QCOMPARE(user.settings().receiptFooter(), QStringLiteral("Visit again"));
        QCOMPARE(user.upiId(), std::optional<QString>(QStringLiteral("asha@upi")));
    }

    // An update needs a stored profile: without one it fails, changes nothing in the state, not
    // even the error, and creates no document.
    void shopInfoNeedsTheDocument()
    {
        SessionFixture fx;
        const QString uid = signedIn(fx, {});
        // A copy, since state() returns a reference and comparing that with itself would pass
        // whatever happened.
        const AuthState before = fx.state();
        QVERIFY(!fx.run(fx.session().updateShopInfo(shopInfo(QStringLiteral("asha@upi")))));
        QCOMPARE(fx.state(), before);
        QVERIFY(!fx.serverRead("users/" + uid));
    }

    void imagePaths()
    {
        SessionFixture fx;
        const QString uid = signedIn(fx, kShop);
        QVERIFY(fx.run(fx.session().updateProfileImage(QStringLiteral("http://storage/p.jpg"))));
        QVERIFY(fx.run(fx.session().updateShopLogo(QStringLiteral("http://storage/logo.jpg"))));
        QCOMPARE(fx.state().user->shopLogoPath(), std::optional<QString>(QStringLiteral("http://storage/logo.jpg")));
        // Clearing the logo stores an empty text instead of removing the field, and leaves the
        // profile image as it was.
        QVERIFY(fx.run(fx.session().updateShopLogo(QString())));
        QCOMPARE(fx.state().user->shopLogoPath(), std::optional<QString>(QString()));
        QCOMPARE(fx.state().user->profileImagePath(), std::optional<QString>(QStringLiteral("http://storage/p.jpg")));
        const auto doc = fx.serverRead("users/" + uid);
        QCOMPARE(doc->value("shopLogoPath"), docdb::Value(QString()));
        QCOMPARE(doc->value("profileImagePath"), docdb::Value("http://storage/p.jpg"));
    }

    // Demo mode counts as logged in but has no account behind it, so the commands that would write
    // to one must return false and leave the demo running.
    void commandsNeedAnAccount()
    {
        SessionFixture fx;
        QVERIFY(fx.settle());
        fx.run(fx.session().startDemoMode());
        auto &session = fx.session();
        QVERIFY(!fx.run(session.completeShopSetup(setupDetails())));
        QVERIFY(!fx.run(session.updateShopInfo(shopInfo(QStringLiteral("x@upi")))));
        QVERIFY(!fx.run(session.updateProfileImage(QStringLiteral("p"))));
        QVERIFY(!fx.run(session.updateShopLogo(QStringLiteral("l"))));
        QVERIFY(!fx.run(session.deleteAccount()));
        QVERIFY(session.state().isDemoMode);

        fx.run(session.exitDemoMode());
        // Gives no result to check, so the unchanged signed-out state is the evidence that it did
        // nothing.
        session.updateLocalUserSettings(UserSettings());
        QCOMPARE(session.state(), AuthState::signedOut());
    }

    // Swaps the settings inside the state's user at once; the call is no task, so nothing is
    // awaited before the check.
    void localSettingsReplaceTheProfilesSettings()
    {
        SessionFixture fx;
        signedIn(fx, kShop);
        UserSettings::Fields fields;
        fields.gstEnabled = false;
        fx.session().updateLocalUserSettings(UserSettings(fields));
        QCOMPARE(fx.state().user->settings().gstEnabled(), false);
    }

    // Sign-out: signed out before its first wait, then the clean-up in order.
    void signOutCleansUpInOrder()
    {
        SessionFixture fx;
        const QString uid = signedIn(fx, kShop);
        MerchantUpi::set(QStringLiteral("asha@upi"));
        async::runSync(OfflineStorageService::initialize());
        auto *prefs = OfflineStorageService::prefs();
        QVERIFY(prefs);
        // Two keys with different fates: sign-out clears the language but keeps the printer's
        // name.
        prefs->setString(QStringLiteral("language"), QStringLiteral("te"));
        prefs->setString(QStringLiteral("printer_name"), QStringLiteral("EPSON"));
        QStringList pushCalls;
        // The coroutine reaches its captures through the lambda object, which the hook keeps
        // alive; the id comes by value, so the task has its own copy.
        fx.scope().get<SessionHooks>().removePushToken = [&](QString id) -> QCoro::Task<> {
            pushCalls << id;
            co_return;
        };

        // The task is held, not awaited. A QCoro task runs at once up to its first suspension, so
        // the next line sees the state as it is before the waiting part of the clean-up is done.
        auto task = fx.session().signOut();
        QCOMPARE(fx.state(), AuthState::signedOut());
        async::runSync(std::move(task));
        // The uid still reaches the hook although the state no longer has a user, so sign-out must
        // take it down before clearing the state.
        QCOMPARE(pushCalls, QStringList{uid});
        QVERIFY(!fx.identity().currentUser());
        QCOMPARE(MerchantUpi::id(), QString());
        QVERIFY(!prefs->containsKey(QStringLiteral("language")));
        QVERIFY(prefs->containsKey(QStringLiteral("printer_name")));
        QTRY_COMPARE(fx.calls, (QStringList{"toasts off", "settings"}));
        QVERIFY(fx.waitForAuthEvents()); // the client's own event changes nothing more
        QCOMPARE(fx.state(), AuthState::signedOut());
    }

    void signOutBoundsThePushTokenCleanUp()
    {
        SessionTimings timings = test::quickTimings();
        timings.pushTokenCleanup = std::chrono::milliseconds(100);
        SessionFixture fx(timings);
        signedIn(fx, kShop);
        QTimer held; // the clean-up hangs until the test lets it go
        held.setSingleShot(true);
        held.start(std::chrono::hours(1));
        bool cleanupEnded = false;
        fx.scope().get<SessionHooks>().removePushToken = [&](QString) { return hangUntil(&held, &cleanupEnded); };
        // Returns once the 100 ms are over, with the hook's task still suspended; the steps that
        // follow the clean-up must have run regardless.
        fx.run(fx.session().signOut());
        QTRY_COMPARE(fx.calls, (QStringList{"toasts off", "settings"}));
        QVERIFY(!cleanupEnded);
        held.start(0); // nothing is left waiting when the test ends
        // The task writes to cleanupEnded, a local of this case, so it has to end before the case
        // returns.
        QTRY_VERIFY(cleanupEnded);
    }

    // With nobody signed in there is no uid to pass on, so the hook must not be called at all.
    void signOutWhileSignedOutHasNobodyToCleanUp()
    {
        SessionFixture fx;
        QVERIFY(fx.settle());
        int pushCalls = 0;
        fx.scope().get<SessionHooks>().removePushToken = [&](QString) -> QCoro::Task<> {
            ++pushCalls;
            co_return;
        };
        fx.run(fx.session().signOut());
        QCOMPARE(pushCalls, 0);
        QCOMPARE(fx.state(), AuthState::signedOut());
    }

    // Deletion removes the user's documents, stored files and account, and nothing of anyone
    // else's; the session ends signed out.
    void deletionRemovesExactlyTheUsersData()
    {
        SessionFixture fx;
        // `ravi` is the bystander, with a bill and a logo of the same names under his own uid, so
        // a deletion that reaches too far shows up there.
        const QString ravi = fx.accounts().createAccount(QStringLiteral("ravi@shop.in"), kPassword);
        async::runSync(fx.identity().signInWithEmailAndPassword(QStringLiteral("ravi@shop.in"), kPassword));
        fx.writeProfile(ravi, {{"shopName", "Ravi Stores"}});
        async::runSync(fx.db().doc("users/" + ravi + "/bills/b1").set({{"total", 10}}));
        async::runSync(fx.accounts().storage().putData("users/" + ravi + "/shop_logo.jpg", "ravi", "image/jpeg"));
        // The link is taken while signed in and fetched over plain HTTP at the end, so the file
        // can be checked without a user.
        const QUrl raviLogo(async::runSync(fx.accounts().storage().getDownloadUrl("users/" + ravi + "/shop_logo.jpg")));
        async::runSync(fx.identity().signOut());

        const QString asha = signedIn(fx, kShop);
        async::runSync(fx.db().doc("users/" + asha + "/bills/b1").set({{"total", 20}}));
        // customers/c1 itself is never written here, so the deletion must find the transaction
        // below a path that has no document.
        async::runSync(fx.db().doc("users/" + asha + "/customers/c1/transactions/t1").set({{"amount", 5}}));
        async::runSync(fx.accounts().storage().putData("users/" + asha + "/shop_logo.jpg", "asha", "image/jpeg"));
        const QUrl ashaLogo(async::runSync(fx.accounts().storage().getDownloadUrl("users/" + asha + "/shop_logo.jpg")));
        MerchantUpi::set(QStringLiteral("asha@upi"));

        QVERIFY(fx.run(fx.session().deleteAccount()));
        QCOMPARE(fx.state(), AuthState::signedOut());
        QCOMPARE(MerchantUpi::id(), QString());
        // Unlike sign-out, deletion resets the theme, and no settings refresh is recorded.
        QCOMPARE(fx.calls, (QStringList{"theme reset", "toasts off"}));
        for (const QString &path : {"users/" + asha, "users/" + asha + "/bills/b1", "users/" + asha + "/customers/c1/transactions/t1"})
            QVERIFY2(!fx.serverRead(path), qPrintable(path));
        QVERIFY(fx.serverRead("users/" + ravi));
        QVERIFY(fx.serverRead("users/" + ravi + "/bills/b1"));
        // 400 means the password no longer opens an account; the same request for `ravi` must
        // still give 200.
        QCOMPARE(fx.accounts().rest(QStringLiteral("/v1/accounts:signInWithPassword"),
                                    {{"email", kEmail}, {"password", kPassword}, {"returnSecureToken", true}}).first, 400);
        QCOMPARE(fx.accounts().rest(QStringLiteral("/v1/accounts:signInWithPassword"),
                                    {{"email", "ravi@shop.in"}, {"password", kPassword}, {"returnSecureToken", true}}).first, 200);
        // Nothing goes on writing in the deleted account's name.
        QVERIFY(!fx.identity().currentUser());
        QVERIFY(fx.db().authContext().uid.isEmpty());
        QCOMPARE(async::runSync(fx.accounts().http().get(raviLogo)).statusCode, 200);
        QCOMPARE(async::runSync(fx.accounts().http().get(ashaLogo)).statusCode, 404);
    }

    void deletionFailureShowsTheFirstLine()
    {
        SessionFixture fx;
        signedIn(fx, kShop);
        // From here on this handler answers for the functions host with a 500; it is registered
        // after the sign-in has gone through.
        http::HttpClient::registerHost(QUrl(DeploymentConfig::current().functionsBaseUrl).host(),
                                       [](http::HttpRequest) -> QCoro::Task<http::HttpResponse> {
                                           co_return http::HttpResponse::fromJson(
                                               500, {{"error", QJsonObject{{"status", "INTERNAL"},
                                                                           {"message", "Storage cleanup failed\nat step 2"}}}});
                                       });
        QVERIFY(!fx.run(fx.session().deleteAccount()));
        QVERIFY(fx.state().isLoggedIn);
        QVERIFY(!fx.state().isLoading);
        // The message has two lines, "Storage cleanup failed" and "at step 2"; just the first is
        // shown, after the fixed opening.
        QCOMPARE(fx.state().error, std::optional<QString>(QStringLiteral("Failed to delete account: Storage cleanup failed")));
        // No theme reset and no stopped listener: a deletion that failed on the server must not
        // start the local clean-up.
        QVERIFY(fx.calls.isEmpty());
    }

    // Demo mode: a set-up demo shop without an account; the data providers switch to the demo
    // set and back.
    void demoModeSwapsTheDataProviders()
    {
        ScopedFixedClock clock(kAccountStart);
        SessionFixture fx;
        QVERIFY(fx.settle());
        // Built before the demo starts, so its later values come from the `changed` signal and not
        // from its construction.
        auto &names = fx.scope().get<ProductNames>();
        QVERIFY(names.value().isEmpty());

        fx.run(fx.session().startDemoMode());
        const AuthState &state = fx.state();
        QVERIFY(state.isDemoMode && state.isLoggedIn && state.isShopSetupComplete && state.isEmailVerified);
        QCOMPARE(state.status, AuthStatus::authenticated);
        QVERIFY(!state.firebaseUser);
        QCOMPARE(state.user->id(), QStringLiteral("demo_user"));
        QCOMPARE(state.user->shopName(), QStringLiteral("Demo Shop"));
        QCOMPARE(state.user->email(), std::optional<QString>(DeploymentConfig::current().demoEmail));
        QCOMPARE(names.value().size(), 15);
        QVERIFY(!fx.identity().currentUser());

        // The same product is added a second time and still counts, 15 + 1 = 16, so the fresh set
        // of the next start can be told from this one.
        ProductModel added = DemoDataService::getProducts().front();
        DemoDataService::addProduct(added);
        QCOMPARE(DemoDataService::getProducts().size(), std::size_t(16));

        fx.run(fx.session().exitDemoMode());
        QCOMPARE(fx.state(), AuthState::signedOut());
        QVERIFY(names.value().isEmpty());
        // Leaving the demo drops the loaded set, which is what lets the next start give 15 again
        // and not 16.
        QVERIFY(!DemoDataService::isLoaded());
        fx.run(fx.session().startDemoMode());
        QCOMPARE(DemoDataService::getProducts().size(), std::size_t(15)); // afresh
    }
};

QTEST_MAIN(TestAuthAccount)
#include "tst_auth_account.moc"
