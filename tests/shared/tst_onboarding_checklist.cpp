// The "Getting Started" card over the signed-in shop's profile document.
#include "core/theme/app_theme.h"
#include "models/theme_settings_model.h"
#include "platform/async/run_sync.h"
#include "backend/embedded_backend.h"
#include "platform/docdb/document_database.h"
#include "platform/state/app_scope.h"
#include "router/app_router.h"
#include "router/session_gate.h"
#include "shared/widgets/onboarding_checklist.h"

#include "support/account_fixture.h"
#include "support/held_refresh.h"
#include "support/test_database.h"
#include "support/test_env.h"

#include <QAbstractButton>
#include <QDir>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>
#include <QtTest>

using namespace tolvex;
using docdb::Map;
using docdb::Value;

namespace {

const QString kChecklistUid = QStringLiteral("shop_owner_1");
// The fixture signs in with the uid in this path, which is what lets the rules accept its reads
// and writes.
const QString kProfile = QStringLiteral("users/") + kChecklistUid;

// A scope with the test database, a router over the three routes the card opens, and a window
// to hold the card.
struct ChecklistFixture {
    // The order of the members matters: the database is installed in the scope, and the router is
    // built over the gate. In reverse, the window goes first, taking the cards with it while the
    // database they listen to still exists.
    test::TestEnv env;
    state::AppScope scope;
    docdb::DocumentDatabase &db = test::installTestDatabase(scope);
    // A fixed answer, so the router's guard sees a complete, signed-in shop in every test. The
    // constructor's signedIn flag concerns the database's user and does not change this.
    SessionGate gate{[] { return SessionView{.isLoggedIn = true, .isShopSetupComplete = true}; }};
    // Not owned here: the scope holds the router and the constructor keeps this pointer to it.
    AppRouter *router = nullptr;
    QWidget window;

    explicit ChecklistFixture(bool signedIn = true)
    {
        RouteTable table;
        for (const char *path : {"/billing", "/products", "/khata"}) {
            table.add(RouteDef{QLatin1String(path), [](const RouteContext &) { return new QWidget; }, ShellKind::None,
                               PageKind::Plain, {}, {}});
        }
        router = &scope.install(std::make_unique<AppRouter>(std::move(table), gate, [] { return nullptr; }));
        scope.expose<Navigator>(*router);
        router->view();
        if (signedIn)
            test::signInForRules(db, kChecklistUid);
        window.resize(420, 400);
        // show() adds its card to this layout and does not check that there is one.
        new QVBoxLayout(&window);
    }

    void writeProfile(Map data) { async::runSync(db.doc(kProfile).set(test::registeredProfile(std::move(data)))); }
    // A fresh read of the document, independent of what the card has heard through its own
    // listener.
    Map profile() { return async::runSync(db.doc(kProfile).get()).data(); }

    // A second call adds another card beside the first, which stands for a restart in
    // closingHidesTheCardForGood(). The window owns them all.
    OnboardingChecklist *show()
    {
        auto *card = new OnboardingChecklist(scope, &window);
        window.layout()->addWidget(card);
        window.show();
        return card;
    }
};

Map shop(Map onboarding = {})
{
    Map data{{QStringLiteral("shopName"), QStringLiteral("Asha Stores")}, {QStringLiteral("ownerName"), QStringLiteral("Asha")}};
    // An empty map leaves the key out altogether, so shop() gives a profile that has never had an
    // onboarding map, not one with an empty map.
    if (!onboarding.isEmpty())
        data.insert(QStringLiteral("onboarding"), Value(onboarding));
    return data;
}

// Null when the card has no such step, as when it is hidden and has built none.
QAbstractButton *item(QWidget *card, const char *name) { return card->findChild<QAbstractButton *>(QLatin1String(name)); }

QString progress(QWidget *card)
{
    auto *label = card->findChild<QLabel *>(QStringLiteral("onboardingProgress"));
    // The label may not exist until the profile has been read. An empty text lets QTRY_COMPARE go
    // on polling until it does.
    return label ? label->text() : QString();
}

} // namespace

// The card is driven from two sides: through the profile document, whose changes it hears from the
// database, and through clicks and setShopHas(), whose results are looked up in the stored profile
// again.
class TestOnboardingChecklist : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Applied once, before the first widget is built, so the cards are styled as in the light
    // theme.
    void initTestCase() { AppTheme::apply(AppTheme::build(ThemeSettingsModel(), Brightness::light)); }

    void stepsCountOnlyTheBooleanTrue_data()
    {
        QTest::addColumn<Map>("onboarding");
        QTest::addColumn<QString>("progress");
        QTest::newRow("no map") << Map() << "0/3";
        // The text "true" and the number 1 look like a done step but leave the count at 0; the
        // boolean in the last row makes it 1.
        QTest::newRow("text true") << Map{{QStringLiteral("firstBillCreated"), QStringLiteral("true")}} << "0/3";
        QTest::newRow("number one") << Map{{QStringLiteral("firstProductAdded"), 1}} << "0/3";
        QTest::newRow("one step") << Map{{QStringLiteral("firstCustomerAdded"), true}} << "1/3";
    }

    void stepsCountOnlyTheBooleanTrue()
    {
        QFETCH(Map, onboarding);
        QFETCH(QString, progress);
        ChecklistFixture f;
        f.writeProfile(shop(onboarding));
        auto *card = f.show();
        QTRY_VERIFY(card->isShowingCard());
        QVERIFY(card->isVisible());
        // The fetched variable hides the helper of the same name, so the function is reached
        // through the global scope.
        QCOMPARE(::progress(card), progress);
        auto *title = card->findChild<QLabel *>(QStringLiteral("onboardingTitle"));
        QVERIFY(title);
        QCOMPARE(title->text(), QStringLiteral("Getting Started"));
        QCOMPARE(item(card, "onboardingItem_product")->text(), QStringLiteral("Add your first product"));
        QCOMPARE(item(card, "onboardingItem_bill")->text(), QStringLiteral("Create your first bill"));
        QCOMPARE(item(card, "onboardingItem_customer")->text(), QStringLiteral("Add your first customer"));
    }

    void doneStepsAreStruckAndOnlyOpenOnesLead()
    {
        ChecklistFixture f;
        f.writeProfile(shop({{QStringLiteral("firstProductAdded"), true}, {QStringLiteral("firstBillCreated"), true}}));
        auto *card = f.show();
        QTRY_COMPARE(progress(card), QStringLiteral("2/3"));
        const QString picture = QDir::temp().filePath(QStringLiteral("tolvex-onboarding-checklist.png"));
        QVERIFY(card->grab().save(picture));
        qInfo().noquote() << "Checklist picture:" << picture;
        // A done step loses its chevron, is struck out and no longer reacts: the clicks here must
        // leave the router where it is.
        for (const char *name : {"onboardingItem_product", "onboardingItem_bill"}) {
            auto *done = item(card, name);
            QVERIFY(done->property("done").toBool());
            QVERIFY(!done->findChild<QWidget *>(QStringLiteral("onboardingItemChevron")));
            QVERIFY(done->findChild<QLabel *>(QStringLiteral("onboardingItemText"))->font().strikeOut());
            QTest::mouseClick(done, Qt::LeftButton);
        }
        // Checked before the open step is clicked, since that click changes the location and would
        // cover up a wrong navigation by the done ones.
        QCOMPARE(f.router->location(), QStringLiteral("/billing")); // nothing opened
        auto *open = item(card, "onboardingItem_customer");
        QVERIFY(!open->property("done").toBool());
        QVERIFY(open->findChild<QWidget *>(QStringLiteral("onboardingItemChevron")));
        QVERIFY(!open->findChild<QLabel *>(QStringLiteral("onboardingItemText"))->font().strikeOut());
        QTest::mouseClick(open, Qt::LeftButton);
        QTRY_COMPARE(f.router->location(), QStringLiteral("/khata"));
        QCOMPARE(f.router->depth(), std::size_t(2)); // pushed over the current screen
    }

    void closingHidesTheCardForGood()
    {
        ChecklistFixture f;
        f.writeProfile(shop());
        auto *card = f.show();
        QTRY_VERIFY(card->isShowingCard());
        // One click has two results, checked in turn: the card goes from the screen, and the
        // profile gets a "dismissed" flag beside its other fields.
        QTest::mouseClick(card->findChild<QAbstractButton *>(QStringLiteral("onboardingDismiss")), Qt::LeftButton);
        QTRY_VERIFY(!card->isShowingCard());
        QVERIFY(!card->isVisible());
        const Map stored = f.profile();
        QCOMPARE(stored.value(QStringLiteral("onboarding")).toMap().value(QStringLiteral("dismissed")), Value(true));
        QCOMPARE(stored.value(QStringLiteral("shopName")), Value(QStringLiteral("Asha Stores"))); // merged

        // A new card (as after a restart) stays away.
        auto *again = f.show();
        test::waitForIdle(f.db); // it has read the profile
        // After the wait the card has seen the stored flag, so staying hidden is its decision and
        // not just a late read.
        QVERIFY(!again->isShowingCard());
    }

    void nothingShowsWithoutAnOpenStepOrAProfile_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("hasProfile");
        QTest::addColumn<Map>("onboarding");
        const Map allDone{{QStringLiteral("firstProductAdded"), true},
                          {QStringLiteral("firstBillCreated"), true},
                          {QStringLiteral("firstCustomerAdded"), true}};
        // The onboarding map is empty in the first two rows, so it would leave steps open; what is
        // missing there is the user or the document.
        QTest::newRow("signed out") << false << true << Map();
        QTest::newRow("no profile document") << true << false << Map();
        QTest::newRow("all done") << true << true << allDone;
        QTest::newRow("dismissed") << true << true << Map{{QStringLiteral("dismissed"), true}};
    }

    void nothingShowsWithoutAnOpenStepOrAProfile()
    {
        QFETCH(bool, signedIn);
        QFETCH(bool, hasProfile);
        QFETCH(Map, onboarding);
        ChecklistFixture f(signedIn);
        // Signed out, the profile is not written even where hasProfile is true, so that row runs
        // without a document.
        if (hasProfile && signedIn)
            f.writeProfile(shop(onboarding));
        auto *card = f.show();
        // A card is hidden until its profile arrives, so without this wait the checks below would
        // pass before anything had been decided.
        test::waitForIdle(f.db); // it has read the profile
        QVERIFY(!card->isShowingCard());
        QVERIFY(!card->isVisible()); // takes no space
    }

    void markingTheBillStepFollowsLive()
    {
        ChecklistFixture f;
        f.writeProfile(shop({{QStringLiteral("firstProductAdded"), true}}));
        auto *card = f.show();
        QTRY_COMPARE(progress(card), QStringLiteral("1/3"));
        // The call is given neither the card nor a scope. The card learns of the new step from its
        // listener on the profile, which takes it from 1/3 to 2/3.
        async::runSync(markOnboardingBillDone());
        QTRY_COMPARE(progress(card), QStringLiteral("2/3"));
        QVERIFY(item(card, "onboardingItem_bill")->property("done").toBool());
        const Map stored = f.profile().value(QStringLiteral("onboarding")).toMap();
        QCOMPARE(stored.value(QStringLiteral("firstBillCreated")), Value(true));
        // The earlier step and the owner's name must survive: the update is merged into the
        // onboarding map as well as into the profile around it.
        QCOMPARE(stored.value(QStringLiteral("firstProductAdded")), Value(true));
        QVERIFY(stored.value(QStringLiteral("firstBillAt")).isTimestamp());
        QCOMPARE(f.profile().value(QStringLiteral("ownerName")), Value(QStringLiteral("Asha")));
    }

    // A shop that has products and customers already (imported, added on the ledger) sees those
    // steps done, and the profile records them, so that they stay done.
    void whatTheShopHasCountsAndIsRecorded()
    {
        ChecklistFixture f;
        f.writeProfile(shop());
        auto *card = f.show();
        QTRY_COMPARE(progress(card), QStringLiteral("0/3"));
        // The first argument speaks for products and the second for customers, so this completes
        // the product step and leaves the customer step open.
        card->setShopHas(true, false);
        QTRY_COMPARE(progress(card), QStringLiteral("1/3"));
        QVERIFY(item(card, "onboardingItem_product")->property("done").toBool());
        QVERIFY(!item(card, "onboardingItem_customer")->property("done").toBool());
        // Retried, because the card counts the step at once while the profile is written in the
        // background.
        QTRY_COMPARE(f.profile().value(QStringLiteral("onboarding")).toMap().value(QStringLiteral("firstProductAdded")), Value(true));
        QVERIFY(!f.profile().value(QStringLiteral("onboarding")).toMap().contains(QStringLiteral("firstCustomerAdded")));
        // The products gone again, the step stays done.
        card->setShopHas(false, false);
        test::waitForIdle(f.db);
        // Still 1/3 because the recorded step counts by itself; setShopHas() can add a step but
        // not take one back.
        QCOMPARE(progress(card), QStringLiteral("1/3"));
        // With the customer and the bill, every step is done: the card goes.
        card->setShopHas(false, true);
        // The recorded product and the customer make two; the bill marked next makes three, and a
        // full count hides the card.
        QTRY_COMPARE(progress(card), QStringLiteral("2/3"));
        async::runSync(markOnboardingBillDone());
        QTRY_VERIFY(!card->isShowingCard());
        QCOMPARE(f.profile().value(QStringLiteral("onboarding")).toMap().value(QStringLiteral("firstCustomerAdded")), Value(true));
    }

    // Every sale marks the bill step again (its time, then the server's): the card shows the
    // same steps, so it keeps its widgets instead of building them anew each time.
    void markingTheBillStepAgainKeepsTheCard()
    {
        ChecklistFixture f;
        f.writeProfile(shop({{QStringLiteral("firstBillCreated"), true}}));
        auto *checklist = f.show();
        QTRY_COMPARE(progress(checklist), QStringLiteral("1/3"));
        // The guarded pointer turns null when the widget is deleted, so it gives away a rebuild
        // even if a new widget has the same name.
        const QPointer<QWidget> card = checklist->findChild<QWidget *>(QStringLiteral("onboardingCard"));
        QVERIFY(card);
        // Registered after the card's own listener, so it hears each change after the card.
        Value heard;
        const docdb::ListenerRegistration registration = f.db.doc(kProfile).listen([&](const docdb::DocumentSnapshot &snapshot) {
            heard = snapshot.data().value(QStringLiteral("onboarding")).toMap().value(QStringLiteral("firstBillAt"));
        });
        // Two sales on a step that is already done: firstBillAt changes while the count stays at
        // 1/3.
        for (int sale = 0; sale < 2; ++sale) {
            async::runSync(markOnboardingBillDone());
            // Waiting for the upstream lets the server's time replace the local one, so the value
            // read next is the final one.
            async::runSync(f.db.waitForPendingWrites());
            const Value stored = f.profile().value(QStringLiteral("onboarding")).toMap().value(QStringLiteral("firstBillAt"));
            QVERIFY(stored.isTimestamp());
            // This listener hears a change after the card's own, so once it holds the stored time,
            // the card has dealt with that change too.
            QTRY_VERIFY(heard == stored);
        }
        QVERIFY(card);
        QCOMPARE(checklist->findChild<QWidget *>(QStringLiteral("onboardingCard")), card.data());
        QCOMPARE(progress(checklist), QStringLiteral("1/3"));
    }

    // A remembered session shows its card once its refresh has confirmed it, though the card
    // was built before.
    void aRememberedShopShowsItsCardOnceItsSessionIsConfirmed()
    {
        // This test needs a real account and session instead of ChecklistFixture's fixed gate, as
        // the point is the time between remembering a user and confirming it.
        test::AccountFixture fx;
        const QString uid = fx.createAccount(QStringLiteral("asha@shop.in"), QStringLiteral("secret123"));
        async::runSync(fx.identity().signInWithEmailAndPassword(QStringLiteral("asha@shop.in"), QStringLiteral("secret123")));
        async::runSync(fx.database().doc(QStringLiteral("users/") + uid).set(test::registeredProfile(shop({{QStringLiteral("firstProductAdded"), true}}))));
        // Put in place before the restart, so that the refresh made by the restarted client is
        // caught and held.
        test::HeldRefresh refresh(fx.backend().identity());
        fx.restartIdentityClient();

        // Declared after the fixture, so the card is gone before the scope it was built with.
        QWidget window;
        window.resize(420, 400);
        new QVBoxLayout(&window);
        auto *card = new OnboardingChecklist(fx.scope(), &window);
        window.layout()->addWidget(card);
        window.show();
        // A waiting refresh proves that the session is still unconfirmed, not merely slow to
        // start. The card must stay hidden even though its profile exists and one step is done.
        QTRY_VERIFY(refresh.waiting() > 0); // the session is not confirmed yet
        test::waitForIdle(fx.database());
        QVERIFY(!card->isShowingCard());
        // Nothing else is touched from here on: the confirmed session alone has to make the
        // existing card read the profile and show itself.
        refresh.release();
        QTRY_COMPARE(progress(card), QStringLiteral("1/3"));
        QVERIFY(card->isVisible());
    }

    void writesWhileSignedOutDoNothing()
    {
        ChecklistFixture f(false);
        // Both calls must end quietly without a user, as there is no profile path they could write
        // to.
        async::runSync(markOnboardingBillDone());
        async::runSync(dismissOnboarding());
        // Signed in afterwards just to be allowed to read. The document must not exist, so neither
        // call left a partial profile behind.
        test::signInForRules(f.db, kChecklistUid);
        QVERIFY(!async::runSync(f.db.doc(kProfile).get()).exists());
    }
};

QTEST_MAIN(TestOnboardingChecklist)
#include "tst_onboarding_checklist.moc"
