// The session's start-up, its reaction to the identity client's events, the profile load and the
// providers that read it.

#include "backend/embedded_backend.h"
#include "backend/identity/account_store.h"
#include "backend/identity/identity_service.h"
#include "backend/identity/password_hasher.h"
#include "core/services/offline_storage_service.h"
#include "features/auth/providers/auth_provider.h"
#include "features/auth/providers/auth_state.h"
#include "platform/async/async.h"
#include "platform/clock/clock.h"
#include "platform/deployment/deployment_config.h"
#include "platform/docdb/document_database.h"
#include "platform/docdb/upstream.h"
#include "platform/http/http_client.h"
#include "support/held_refresh.h"

#include "session_fixture.h"

#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <vector>

using namespace tolvex;
using test::kEmail;
using test::kPassword;
using test::SessionFixture;

namespace {

const Timestamp kNow = Timestamp::fromLocalDate(QDate(2024, 6, 10), QTime(9, 30));

docdb::Map setUpShop(std::initializer_list<docdb::Map::Entry> extra = {})
{
    docdb::Map doc{{"shopName", "Asha Stores"}, {"ownerName", "Asha"}, {"phone", "9876543210"}, {"isShopSetupComplete", true}};
    for (const auto &entry : extra)
        doc.insert(entry.first, entry.second);
    return doc;
}

// A profile document read that never completes, as a hosted database that does not answer.
class HangingProfileRead : public FirebaseAuthNotifier {
public:
    using FirebaseAuthNotifier::FirebaseAuthNotifier;
    bool hang = true;
    int reads = 0;
    std::function<void()> onRead; // called as each read starts

protected:
    QCoro::Task<docdb::DocumentSnapshot> readProfileDocument(QString uid) override
    {
        ++reads;
        if (onRead)
            onRead();
        if (!hang) {
            auto read = FirebaseAuthNotifier::readProfileDocument(uid);
            co_return co_await std::move(read);
        }
        co_await async::delay(std::chrono::hours(1));
        co_return docdb::DocumentSnapshot();
    }
};

// A hosted database seen from the till: it holds documents of its own, takes no writes, and
// tells that something of the followed records came when the test says.
class HeardUpstream : public docdb::Upstream {
public:
    void checkAccess(const docdb::AuthContext &, const docdb::AccessRequest &) const override {}
    bool holdsDocuments() const override { return true; }
    void attach(QObject *, docdb::Downstream downstream) override { m_downstream = std::move(downstream); }
    QCoro::Task<docdb::Acknowledgement> deliver(const docdb::OutboundBatch &) override
    {
        throw docdb::DocDbError(docdb::DocDbError::Code::Unavailable, QStringLiteral("not answered in the test"));
        co_return docdb::Acknowledgement();
    }
    // A piece of what is followed came (the counter it bumps is read from any thread).
    void hear()
    {
        if (m_downstream.heard)
            m_downstream.heard();
    }

private:
    docdb::Downstream m_downstream;
};

// Counts profile reads.
class CountingSession : public HangingProfileRead {
public:
    explicit CountingSession(state::AppScope &scope) : HangingProfileRead(scope) { hang = false; }
};

} // namespace

class TestAuthSession : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void copyWithKeepsOrClearsAsDocumented()
    {
        AuthState state = AuthState::initial();
        QVERIFY(state.isLoading && !state.isLoggedIn && state.status == AuthStatus::unauthenticated);
        state.error = QStringLiteral("old");
        state.desktopLinkCode = QStringLiteral("ABCDEFGH");
        state.desktopLoginUrl = QStringLiteral("http://x");
        state.user = UserModel();

        const AuthState cleared = state.copyWith();
        QVERIFY(!cleared.error);
        QCOMPARE(cleared.isLoading, true);
        QCOMPARE(cleared.desktopLinkCode, state.desktopLinkCode);
        QCOMPARE(cleared.desktopLoginUrl, state.desktopLoginUrl);
        QVERIFY(cleared.user);

        // None for the code keeps it; none for the address and the profile clears them.
        const AuthState next = state.copyWith({.desktopLoginUrl = std::optional<QString>(), .user = std::optional<UserModel>(),
                                               .error = QStringLiteral("new")});
        QCOMPARE(next.desktopLinkCode, state.desktopLinkCode);
        QVERIFY(!next.desktopLoginUrl);
        QVERIFY(!next.user);
        QCOMPARE(next.error, std::optional<QString>(QStringLiteral("new")));
        QCOMPARE(AuthState::signedOut(), AuthState());
    }

    void startWithNobodySettlesSignedOutAndTheFallBacksChangeNothing()
    {
        // The fall-backs wait far longer than the test: the settling is the client's answer's.
        SessionTimings timings = test::quickTimings();
        timings.fallbackA = std::chrono::hours(1);
        timings.fallbackB = std::chrono::hours(1);
        SessionFixture fx(timings);
        int changes = 0;
        connect(&fx.session(), &FirebaseAuthNotifier::changed, this, [&] { ++changes; });
        QVERIFY(fx.settle());
        QCOMPARE(fx.state(), AuthState::signedOut());
        QCOMPARE(changes, 1);
        QVERIFY(fx.fireTimer("authFallbackA"));
        QVERIFY(fx.fireTimer("authFallbackB"));
        QCOMPARE(changes, 1);
    }

    void rememberedUserLoadsTheProfileOnceAfterTheSettings()
    {
        ScopedFixedClock clock(kNow);
        SessionFixture fx;
        const QString uid = fx.rememberedUser(setUpShop({{"upiId", "asha@upi"}}));
        async::runSync(fx.identity().signInWithEmailAndPassword(kEmail, kPassword));
        async::runSync(fx.db().doc("users/" + uid + "/settings/user_settings").set({{"language", "te"}}));
        fx.accounts().restartIdentityClient();
        MerchantUpi::set(QStringLiteral("remote@upi"));

        auto &session = fx.installSession<CountingSession>();
        std::optional<QString> languageWhenSignedIn;
        connect(&session, &FirebaseAuthNotifier::changed, this, [&] {
            if (session.state().isLoggedIn && !languageWhenSignedIn)
                languageWhenSignedIn = OfflineStorageService::getSetting<QString>(QStringLiteral("language"), QString());
        });
        QVERIFY(fx.settle());
        const AuthState &state = session.state();
        QCOMPARE(state.status, AuthStatus::authenticated);
        QVERIFY(state.isLoggedIn && state.isShopSetupComplete && state.isEmailVerified && !state.isDemoMode);
        QCOMPARE(state.firebaseUser->uid, uid);
        QCOMPARE(state.user->shopName(), QStringLiteral("Asha Stores"));
        QCOMPARE(state.user->email(), std::optional<QString>(kEmail));
        QCOMPARE(languageWhenSignedIn, std::optional<QString>(QStringLiteral("te")));
        QCOMPARE(session.reads, 1);
        QCOMPARE(MerchantUpi::id(), QStringLiteral("asha@upi"));
        QTRY_COMPARE(fx.calls, (QStringList{"shop name Asha Stores", "toasts on " + uid, "settings"}));
    }

    // A refresh that the identity service refuses ends the shop's session as a sign-out does,
    // with a reason, instead of leaving the shop on screen with a token nobody accepts.
    void refusedRefreshSignsTheShopOut()
    {
        SessionFixture fx;
        const QString uid = fx.rememberedUser(setUpShop({}));
        fx.session();
        QVERIFY(fx.settle());
        QVERIFY(fx.state().isLoggedIn);
        QTRY_VERIFY(fx.calls.contains("toasts on " + uid));

        fx.accounts().backend().identity().accounts().remove(uid);
        bool refused = false;
        try {
            async::runSync(fx.identity().getIdToken(true));
        } catch (const identity::IdentityError &) {
            refused = true;
        }
        QVERIFY(refused);

        QTRY_VERIFY(!fx.state().isLoggedIn);
        QCOMPARE(fx.state().status, AuthStatus::unauthenticated);
        QCOMPARE(fx.state().error, std::optional<QString>(QStringLiteral("Session expired. Please try again.")));
        QVERIFY(fx.calls.contains("toasts off"));
        QVERIFY(!fx.identity().currentUser());
    }

    // The remembered session refused at start (the account was disabled or deleted since the
    // last run): the shop lands signed out, told why.
    void refusalAtStartSaysWhy_data()
    {
        QTest::addColumn<bool>("deleted");
        QTest::addColumn<QString>("message");
        QTest::newRow("disabled") << false << "This account has been disabled.";
        QTest::newRow("deleted") << true << "Session expired. Please try again.";
    }
    void refusalAtStartSaysWhy()
    {
        QFETCH(bool, deleted);
        QFETCH(QString, message);
        SessionFixture fx;
        const QString uid = fx.rememberedUser(setUpShop({}));
        if (deleted)
            fx.accounts().backend().identity().accounts().remove(uid);
        else
            fx.accounts().backend().identity().accounts().db().execute("UPDATE accounts SET disabled = 1");
        fx.session();
        QVERIFY(fx.settle());
        QTRY_COMPARE(fx.state().error, std::optional<QString>(message));
        QCOMPARE(fx.state().status, AuthStatus::unauthenticated);
        QVERIFY(!fx.state().isLoggedIn);
        QVERIFY(!fx.identity().currentUser());
    }

    // How the profile document's keys become the session's profile.
    void profileDocumentMapping_data()
    {
        QTest::addColumn<docdb::Map>("doc");
        QTest::addColumn<bool>("shopSetUp");
        QTest::addColumn<QString>("check");

        const auto created = Timestamp::fromLocalDate(QDate(2024, 1, 2));
        QTest::newRow("shop name counts as set up") << docdb::Map{{"shopName", "A"}, {"isShopSetupComplete", false}} << true << "";
        QTest::newRow("neither flag nor name") << docdb::Map{{"ownerName", "Asha"}} << false << "";
        QTest::newRow("currency and time zone fixed")
            << docdb::Map{{"currency", "USD"}, {"timezone", "Europe/Paris"}} << false << "currency";
        QTest::newRow("photo from the account") << docdb::Map{{"shopName", ""}} << false << "photo";
        QTest::newRow("creation time now when missing") << docdb::Map{} << false << "created now";
        QTest::newRow("creation time kept") << docdb::Map{{"createdAt", created}} << false << "created kept";
        QTest::newRow("settings map read") << docdb::Map{{"settings", docdb::Map{{"receiptFooter", "Visit again"}}}} << false
                                           << "settings";
        QTest::newRow("missing optional fields stay none") << docdb::Map{{"address", docdb::Value()}} << false << "optionals";
    }

    void profileDocumentMapping()
    {
        QFETCH(docdb::Map, doc);
        QFETCH(bool, shopSetUp);
        QFETCH(QString, check);
        ScopedFixedClock clock(kNow);
        SessionFixture fx;
        const QString uid = fx.rememberedUser(doc.isEmpty() ? docdb::Map{{"phone", ""}} : doc);
        if (check == QLatin1String("created now")) // as an older version may have stored it
            fx.serverUpdate("users/" + uid, {{"createdAt", docdb::Value::deleteField()}});
        QVERIFY(fx.settle());
        const AuthState &state = fx.state();
        QVERIFY(state.user);
        QVERIFY(!state.error);
        QCOMPARE(state.isShopSetupComplete, shopSetUp);
        const UserModel &user = *state.user;
        if (check == QLatin1String("currency")) {
            QCOMPARE(user.currency(), QStringLiteral("INR"));
            QCOMPARE(user.timezone(), QStringLiteral("Asia/Kolkata"));
        } else if (check == QLatin1String("photo")) {
            QCOMPARE(user.photoUrl(), std::optional<QString>(QString())); // the account has no photo
        } else if (check == QLatin1String("created now")) {
            QCOMPARE(user.createdAt(), kNow);
        } else if (check == QLatin1String("created kept")) {
            QCOMPARE(user.createdAt(), Timestamp::fromLocalDate(QDate(2024, 1, 2)));
        } else if (check == QLatin1String("settings")) {
            QCOMPARE(user.settings().receiptFooter(), QStringLiteral("Visit again"));
        } else if (check == QLatin1String("optionals")) {
            QVERIFY(!user.address() && !user.gstNumber() && !user.upiId() && !user.shopLogoPath());
        }
    }

    // A field of the wrong type fails the load: signed in, no profile, the error, and a retry
    // that is not the shop set-up.
    void wrongFieldTypeFailsTheLoad()
    {
        SessionFixture fx;
        fx.rememberedUser(setUpShop({{"shopName", 42}}));
        QVERIFY(fx.settle());
        const AuthState &state = fx.state();
        QVERIFY(state.isLoggedIn);
        QVERIFY(!state.user);
        QVERIFY(state.profileLoadFailed());
        QCOMPARE(state.error, std::optional<QString>(QStringLiteral("Failed to load user profile")));
        QTRY_COMPARE(fx.calls, QStringList{"settings"});
    }

    // The e-mail counts as verified on the identity service's word, never on a field that the
    // client wrote into its own document.
    void verificationIsTheIdentityServicesWord()
    {
        SessionFixture fx;
        const QString hash = async::runSync(backend::passwords::hash(kPassword, backend::passwords::Cost::minimum()));
        const auto account = fx.accounts().backend().identity().accounts().create(kEmail, hash, QStringLiteral("Asha"), false);
        QVERIFY(account);
        async::runSync(fx.identity().signInWithEmailAndPassword(kEmail, kPassword));
        fx.writeProfile(account->uid, setUpShop({{"emailVerified", true}}));
        fx.accounts().restartIdentityClient();
        QVERIFY(fx.settle());
        QVERIFY(fx.state().isLoggedIn);
        QVERIFY(!fx.state().isEmailVerified);
        QVERIFY(!fx.state().user->emailVerified());
    }

    void newAccountWithoutDocumentGetsAFreshProfile()
    {
        ScopedFixedClock clock(kNow);
        SessionFixture fx;
        const QString uid = fx.rememberedUser({});
        MerchantUpi::set(QStringLiteral("remote@upi"));
        QVERIFY(fx.settle());
        const AuthState &state = fx.state();
        QVERIFY(state.isLoggedIn && !state.isShopSetupComplete);
        QCOMPARE(state.user->id(), uid);
        QCOMPARE(state.user->shopName(), QString());
        QCOMPARE(state.user->ownerName(), QStringLiteral("Asha"));
        QCOMPARE(state.user->createdAt(), kNow);
        QVERIFY(!fx.serverRead("users/" + uid));
        QCOMPARE(MerchantUpi::id(), QString()); // no shop, no UPI id of its own
        QTRY_COMPARE(fx.calls, QStringList{"settings"}); // no toasts for an account without a shop
    }

    // Payment requests carry only the signed-in shop's own UPI id: a shop without one leaves
    // no earlier or remote id in place.
    void shopWithoutUpiIdClearsTheUpiId_data()
    {
        QTest::addColumn<bool>("withKey");
        QTest::newRow("empty") << true;
        QTest::newRow("missing") << false;
    }

    void shopWithoutUpiIdClearsTheUpiId()
    {
        QFETCH(bool, withKey);
        SessionFixture fx;
        fx.rememberedUser(withKey ? setUpShop({{"upiId", ""}}) : setUpShop());
        MerchantUpi::set(QStringLiteral("remote@upi"));
        QVERIFY(fx.settle());
        QVERIFY(fx.state().isLoggedIn);
        QCOMPARE(MerchantUpi::id(), QString());
    }

    // A read that does not answer ends in the error state after the time-out; a retry loads.
    void profileReadTimeOutThenRetry()
    {
        SessionTimings timings = test::quickTimings();
        timings.profileReadTimeout = std::chrono::milliseconds(150);
        SessionFixture fx(timings);
        fx.rememberedUser(setUpShop());
        auto &session = fx.installSession<HangingProfileRead>();
        QVERIFY(fx.settle());
        QVERIFY(session.state().isLoggedIn);
        QVERIFY(session.state().profileLoadFailed());
        QVERIFY(!session.state().isShopSetupComplete);
        QCOMPARE(session.state().error, std::optional<QString>(QStringLiteral("Failed to load user profile")));

        session.hang = false;
        fx.run(session.retryProfileLoad());
        QVERIFY(session.state().user);
        QVERIFY(session.state().isShopSetupComplete);
        QVERIFY(!session.state().error);
    }

    // On a hosted database a profile read past its time goes on while the shop's records keep
    // arriving, and gives up after three waits in a row in which nothing came: a wait that
    // brought something starts the count again. (`heard`: whether something came during each
    // read, by its order; nothing after those listed.)
    void aProfileReadGivesUpAfterThreeQuietWaitsInARow_data()
    {
        QTest::addColumn<QString>("heard");
        QTest::addColumn<int>("reads"); // made before the load gives up
        QTest::newRow("nothing comes") << QString() << 3;
        QTest::newRow("records come, then nothing") << QStringLiteral("hh") << 5;
        QTest::newRow("nothing, then records, then nothing") << QStringLiteral("qh") << 5;
    }
    void aProfileReadGivesUpAfterThreeQuietWaitsInARow()
    {
        QFETCH(QString, heard);
        QFETCH(int, reads);
        SessionTimings timings = test::quickTimings();
        timings.profileReadTimeout = std::chrono::milliseconds(100);
        SessionFixture fx(timings);
        fx.rememberedUser(setUpShop());
        QTemporaryDir folder;
        auto upstream = std::make_shared<HeardUpstream>();
        fx.scope().install(std::make_unique<docdb::DocumentDatabase>(folder.filePath(QStringLiteral("hosted.sqlite")), upstream));
        auto &session = fx.installSession<HangingProfileRead>();
        session.onRead = [&session, &upstream, heard] {
            if (session.reads <= heard.size() && heard.at(session.reads - 1) == QLatin1Char('h'))
                upstream->hear();
        };
        QTRY_VERIFY(session.state().profileLoadFailed());
        QCOMPARE(session.reads, reads);
    }

    // The identity service never answers: fall-back A loads the profile of the client's own
    // user; with nobody known to the client the state is signed out.
    void fallBackALoadsTheClientsUser()
    {
        SessionTimings timings = test::quickTimings();
        timings.fallbackA = std::chrono::hours(1);
        timings.fallbackB = std::chrono::hours(1); // giving up never comes before the load ends
        SessionFixture fx(timings);
        fx.rememberedUser(setUpShop());
        hangIdentityHost();
        fx.accounts().restartIdentityClient();
        fx.session();
        QTRY_VERIFY(fx.identity().isSettled());
        QVERIFY(fx.fireTimer("authFallbackA"));
        QVERIFY(fx.settle());
        QVERIFY(fx.state().isLoggedIn);
        QCOMPARE(fx.state().user->shopName(), QStringLiteral("Asha Stores"));
    }

    // Fall-back A comes while the remembered session is still being confirmed: the profile is
    // loaded after the confirmation (not refused before it), and the shop's toasts start then.
    void fallBackALeavesAnUnconfirmedSessionToTheConfirmation()
    {
        SessionTimings timings = test::quickTimings();
        timings.fallbackA = std::chrono::hours(1);
        SessionFixture fx(timings);
        const QString uid = fx.rememberedUser(setUpShop());
        test::HeldRefresh refresh(fx.accounts().backend().identity());
        fx.accounts().restartIdentityClient();
        QVERIFY(fx.fireTimer("authFallbackA"));
        QVERIFY(fx.state().isLoading);
        refresh.release();
        QVERIFY(fx.settle());
        QVERIFY(fx.state().isLoggedIn);
        QVERIFY(!fx.state().error);
        QCOMPARE(fx.state().user->shopName(), QStringLiteral("Asha Stores"));
        QVERIFY(fx.calls.contains(QStringLiteral("toasts on ") + uid));
    }

    void fallBackBEndsLoadingWhateverRuns()
    {
        SessionTimings timings = test::quickTimings();
        timings.fallbackA = std::chrono::hours(1);
        timings.fallbackB = std::chrono::hours(1);
        timings.profileReadTimeout = std::chrono::milliseconds(400);
        SessionFixture fx(timings);
        fx.rememberedUser(setUpShop());
        hangIdentityHost();
        fx.accounts().restartIdentityClient();
        auto &session = fx.installSession<HangingProfileRead>();
        // The profile read hangs; B, due as the read starts (well before the read's time-out),
        // gives up loading; the read's time-out then replaces that with the failed-load state.
        session.onRead = [&session] { session.findChild<QTimer *>(QStringLiteral("authFallbackB"))->start(0); };
        std::vector<AuthState> states;
        connect(&session, &FirebaseAuthNotifier::changed, this, [&] { states.push_back(session.state()); });
        QTRY_VERIFY(session.state().profileLoadFailed());
        QCOMPARE(states.size(), std::size_t(2));
        QCOMPARE(states.front(), AuthState::signedOut());
    }

    void laterSignInEventsLoadNothingUnlessAsked()
    {
        SessionFixture fx;
        const QString uid = fx.rememberedUser(setUpShop());
        auto &session = fx.installSession<CountingSession>();
        QVERIFY(fx.settle());
        QCOMPARE(session.reads, 1);

        // A token-based sign-in of the same account, not asked for by a command.
        async::runSync(fx.identity().signInWithEmailAndPassword(kEmail, kPassword));
        QVERIFY(fx.waitForAuthEvents());
        QCOMPARE(session.reads, 1);

        // The client dropping its user on its own leaves the session signed in.
        async::runSync(fx.identity().signOut());
        QVERIFY(fx.waitForAuthEvents());
        QVERIFY(session.state().isLoggedIn);
        QCOMPARE(session.state().firebaseUser->uid, uid);
    }

    void derivedProvidersFollowTheSession()
    {
        SessionFixture fx;
        fx.rememberedUser(setUpShop());
        auto &user = fx.scope().get<CurrentUserProvider>();
        auto &demo = fx.scope().get<IsDemoModeProvider>();
        auto &error = fx.scope().get<AuthErrorProvider>();
        int demoChanges = 0;
        connect(&demo, &IsDemoModeProvider::changed, this, [&] { ++demoChanges; });
        QVERIFY(fx.settle());
        QCOMPARE(user.value()->shopName(), QStringLiteral("Asha Stores"));
        QCOMPARE(demoChanges, 0);

        fx.session().setError(QStringLiteral("Failed to send reset email. Please try again."));
        QCOMPARE(error.value(), std::optional<QString>(QStringLiteral("Failed to send reset email. Please try again.")));
        const AuthState before = fx.state();
        fx.session().clearError();
        QVERIFY(!error.value());
        QCOMPARE(fx.state().user, before.user);
        QCOMPARE(fx.state().isLoading, before.isLoading);
    }

private:
    // The identity service stops answering: every request waits past the test.
    static void hangIdentityHost()
    {
        http::HttpClient::registerHost(QUrl(DeploymentConfig::current().identityBaseUrl).host(),
                                       [](http::HttpRequest) -> QCoro::Task<http::HttpResponse> {
                                           co_await async::delay(std::chrono::hours(1));
                                           co_return http::HttpResponse();
                                       });
    }
};

QTEST_MAIN(TestAuthSession)
#include "tst_auth_session.moc"
