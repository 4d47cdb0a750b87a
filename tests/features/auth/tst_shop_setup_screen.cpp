// The shop set-up screen, driven through its widgets on a signed-in account whose shop is not
// set up, with the router's sign-in guard following the session.

#include "app_routes.h"
#include "features/auth/providers/phone_auth_provider.h"
#include "features/auth/screens/shop_setup_screen.h"
#include "features/auth/widgets/auth_form.h"
#include "features/auth/widgets/auth_layout.h"
#include "platform/ui/icon_label.h"
#include "platform/ui/snack_bar.h"
#include "platform/ui/spinner.h"
#include "router/app_router.h"
#include "router/session_gate.h"
#include "shared/widgets/app_text_field.h"

#include "session_fixture.h"
#include "support/test_database.h"
#include "support/waits.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QtTest>

using namespace tolvex;
using docdb::Map;
using docdb::Value;

namespace {

// The profile is stored with the +91 country code, while the form works with the ten digits after
// it: "+919876543210" here is shown as "9876543210". There is no shop name in it, so a test can
// take the presence of that key as proof that a save went through.
const Map kNewAccount{{"ownerName", "Asha"}, {"phone", "+919876543210"}, {"isShopSetupComplete", false}};

// A signed-in account (its profile document `profile`), a router over the sign-in, set-up and
// billing routes whose guard follows the session, and a window showing the router's pages.
struct ShopSetupFixture {
    // Member order matters: members are destroyed in reverse, so the window, with the router's
    // view laid out in it, goes first, while the session and the scope in this fixture are still
    // alive. A test may therefore hang a connection to the session on the window and have it cut
    // before the session is torn down.
    test::SessionFixture fx;
    QString uid;
    // Not owned here: the router is handed to the scope as a unique_ptr, and this pointer stays
    // null until the constructor has installed it.
    AppRouter *router = nullptr;
    QWidget window;

    // Builds the whole signed-in state before a test's first line runs. Any step that doesn't come
    // about ends in qFatal, which aborts the process, so no later test runs either.
    explicit ShopSetupFixture(const Map &profile = kNewAccount, int width = 1280)
    {
        uid = fx.accounts().createAccount(test::kEmail, test::kPassword);
        // The profile document may only be written by its owner, so the account signs in on the
        // identity service first, writes, and signs out again. The session's own sign-in comes
        // afterwards and so finds a profile already stored.
        async::runSync(fx.identity().signInWithEmailAndPassword(test::kEmail, test::kPassword));
        async::runSync(fx.db().doc(QStringLiteral("users/") + uid).set(test::registeredProfile(profile)));
        async::runSync(fx.identity().signOut());
        // The operands run in order and stop at the first failure: settle, sign in, then wait.
        // Being logged in isn't enough, as the state must also have finished loading and hold a
        // user before the routes are built on it.
        if (!fx.settle() || !fx.run(fx.session().signIn(test::kEmail, test::kPassword))
            || !QTest::qWaitFor([&] { return fx.state().isLoggedIn && !fx.state().isLoading && fx.state().user; }, test::kWaitMs))
            qFatal("not signed in");

        RouteTable table;
        // Makes a page factory for routes whose content doesn't matter here. The inner lambda
        // keeps only the pointer to the name and runs later, when the route opens, so pass string
        // literals, which live as long as the program.
        auto plain = [](const char *name) {
            return [name](const RouteContext &) {
                auto *page = new QWidget;
                page->setObjectName(QLatin1String(name));
                return page;
            };
        };
        table.add(RouteDef{routes::login, plain("loginPage"), ShellKind::None, PageKind::Plain, {}, {}});
        table.add(RouteDef{routes::billing, plain("billingPage"), ShellKind::None, PageKind::Plain, {}, {}});
        state::AppScope &scope = fx.scope();
        table.add(RouteDef{routes::shopSetup,
                           [&scope](const RouteContext &context) { return new ShopSetupScreen(scope, *context.router); },
                           ShellKind::None, PageKind::Plain, {}, {}});
        // The gate has to be installed before the router, which is constructed with a reference to
        // it.
        auto &gate = scope.install(appSessionGate(scope));
        router = &scope.install(std::make_unique<AppRouter>(std::move(table), gate, [] { return nullptr; }));
        auto *column = new QVBoxLayout(&window);
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(router->view());
        // The size is set before the window is shown, so the screen is first laid out at the
        // requested width: 1280 by default, 400 for the narrow layout.
        window.resize(width, 800);
        window.show();
        // Nothing here navigates. The guard sees a signed-in account without a finished shop and
        // brings up the set-up page by itself, so the wait is for the current page to become that
        // type.
        if (!QTest::qWaitFor([&] { return screen() != nullptr; }, test::kWaitMs))
            qFatal("set-up screen not shown");
    }

    // Gives null as soon as another page is current, for example after a save has moved on to
    // billing. The helpers below dereference the result unchecked, so call them only while the
    // set-up page is showing; after that, check the router, the stored profile or the session
    // state.
    ShopSetupScreen *screen() const { return qobject_cast<ShopSetupScreen *>(router->currentPage()); }
    AppTextField *field(const char *name) const { return screen()->findChild<AppTextField *>(QLatin1String(name)); }
    QString error(const char *name) const { return field(name)->errorText(); }
    AuthButton *getStarted() const { return screen()->findChild<AuthButton *>(QStringLiteral("getStartedButton")); }

    // Sends key events instead of setting the text, so the input's own limits apply as they do for
    // a user. The clear comes first because the owner and phone fields are prefilled, and a phone
    // field already holding ten characters would take no more. An empty text just leaves the field
    // empty.
    void type(const char *name, const QString &text)
    {
        QLineEdit *input = field(name)->lineEdit();
        input->clear();
        QTest::keyClicks(input, text);
    }

    // The shop and owner names carry stray spaces on purpose: a successful save must store them
    // trimmed, and a failed one must leave them in the fields as typed. Note that the GST number
    // comes before the address in the parameters. Arguments left out clear their fields.
    void fill(const QString &phone, const QString &gst = {}, const QString &address = {})
    {
        type("shopNameField", QStringLiteral("  Asha Stores "));
        type("ownerNameField", QStringLiteral(" Asha Devi"));
        type("phoneField", phone);
        type("addressField", address);
        type("gstField", gst);
    }

    // Reads the stored document anew on each call, so a test can compare what was really written,
    // independently of the session's copy. The result is dereferenced unchecked, which relies on
    // the constructor having written the document.
    Map profile() { return *fx.serverRead(QStringLiteral("users/") + uid); }

    // An empty string when no bar is showing, so it can be polled before the message appears.
    QString snackText()
    {
        auto *bar = ui::SnackBarHost::of(&window)->current();
        return bar ? bar->text() : QString();
    }
};

} // namespace

// Each test builds its own fixture, so no account, route or window carries over and the order of
// the tests doesn't matter. A slot ending in _data supplies the rows for the test of the same
// name.
class TestShopSetupScreen : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void layoutAndProfileCard()
    {
        ShopSetupFixture f;
        ShopSetupScreen *screen = f.screen();
        QCOMPARE(screen->authLayout()->title(), QStringLiteral("Set Up Your Shop"));
        QCOMPARE(screen->authLayout()->subtitle(), QStringLiteral("Enter your shop details to get started"));
        QCOMPARE(f.field("shopNameField")->label(), QStringLiteral("Shop Name"));
        QCOMPARE(f.field("ownerNameField")->label(), QStringLiteral("Owner Name"));
        QCOMPARE(f.field("phoneField")->label(), QStringLiteral("Phone Number"));
        QCOMPARE(f.field("addressField")->label(), QStringLiteral("Address (Optional)"));
        QCOMPARE(f.field("gstField")->label(), QStringLiteral("GST Number (Optional)"));
        QCOMPARE(f.field("shopNameField")->text(), QString());
        QCOMPARE(f.field("addressField")->text(), QString());
        QCOMPARE(f.field("gstField")->text(), QString());
        QCOMPARE(f.getStarted()->caption(), QStringLiteral("GET STARTED"));
        QCOMPARE(f.getStarted()->height(), 52);
        QCOMPARE(screen->findChild<QLabel *>(QStringLiteral("setupLaterNote"))->text(),
                 QStringLiteral("You can update these details later in Settings"));

        auto *card = screen->findChild<QWidget *>(QStringLiteral("setupProfileCard"));
        QVERIFY(card && card->isVisible());
        QCOMPARE(card->findChild<QLabel *>(QStringLiteral("setupProfileName"))->text(), QStringLiteral("Asha"));
        // The expected address is the one the account signed in with; the profile passed to the
        // fixture has none.
        QCOMPARE(card->findChild<QLabel *>(QStringLiteral("setupProfileEmail"))->text(), test::kEmail);

        // Pictures are taken only when the variable names a folder. The folder must already exist,
        // because saving doesn't create it and the test would then fail.
        if (const QString folder = qEnvironmentVariable("TOLVEX_SCREENSHOTS"); !folder.isEmpty()) {
            test::settleLayout();
            QVERIFY(f.window.grab().save(folder + QStringLiteral("/shop-setup-1280.png")));
            f.window.resize(400, 800);
            // The layout switches to narrow some time after the resize, so wait for it before
            // grabbing. The form picture that follows is taken in this narrow state too.
            QTRY_VERIFY(screen->authLayout()->isNarrow());
            test::settleLayout();
            QVERIFY(f.window.grab().save(folder + QStringLiteral("/shop-setup-400.png")));
            QVERIFY(screen->findChild<QWidget *>(QStringLiteral("shopSetupForm"))->grab().save(folder + QStringLiteral("/shop-setup-form.png")));
        }
    }

    // No code check exists on the desktop: no check mark, and the strip says the number is only
    // saved.
    void phoneIsNotClaimedVerified()
    {
        ShopSetupFixture f;
        ShopSetupScreen *screen = f.screen();
        QVERIFY(!screen->isPhoneVerified());
        auto *check = screen->findChild<ui::IconLabel *>(QStringLiteral("phoneVerifiedCheck"));
        // The check mark must exist and be hidden; a missing widget fails as well, so a renamed
        // object can't make this pass.
        QVERIFY(check && !check->isVisible());
        auto *strip = screen->findChild<QWidget *>(QStringLiteral("phoneInfoStrip"));
        QVERIFY(strip && strip->isVisible());
        QCOMPARE(strip->findChild<QLabel *>(QStringLiteral("phoneInfoStripText"))->text(),
                 QStringLiteral("Phone OTP not available on desktop — number will be saved"));
        QCOMPARE(f.field("phoneField")->findChild<QLabel *>(QStringLiteral("fieldPrefixText"))->text(), QStringLiteral("+91 "));
        // The counter is full from the start because the prefilled number, without its country
        // code, has ten digits.
        QCOMPARE(screen->findChild<QLabel *>(QStringLiteral("phoneCounter"))->text(), QStringLiteral("10/10"));
        // Fourteen digits are typed: the first ten, 9876543210, stay and the final 1234 is
        // dropped.
        f.type("phoneField", QStringLiteral("98765432101234"));
        QCOMPARE(f.field("phoneField")->text(), QStringLiteral("9876543210")); // at most ten characters
    }

    void prefill_data()
    {
        QTest::addColumn<Map>("profile");
        QTest::addColumn<QString>("owner");
        QTest::addColumn<QString>("phone");
        QTest::addColumn<QString>("cardName");
        QTest::newRow("country code removed") << kNewAccount << "Asha" << "9876543210" << "Asha";
        // Only a leading country code is removed, so a number stored without one appears
        // unchanged.
        QTest::newRow("phone without code unchanged")
            << Map{{"ownerName", "Ravi"}, {"phone", "9876543210"}} << "Ravi" << "9876543210" << "Ravi";
        // The fallback "New User" belongs to the card alone; the owner field stays empty, so the
        // placeholder can't be saved as a name.
        QTest::newRow("no owner name") << Map{{"ownerName", ""}, {"phone", ""}} << "" << "" << "New User";
    }

    void prefill()
    {
        QFETCH(Map, profile);
        QFETCH(QString, owner);
        QFETCH(QString, phone);
        QFETCH(QString, cardName);
        ShopSetupFixture f(profile);
        QCOMPARE(f.field("ownerNameField")->text(), owner);
        QCOMPARE(f.field("phoneField")->text(), phone);
        QCOMPARE(f.screen()->findChild<QLabel *>(QStringLiteral("setupProfileName"))->text(), cardName);
        QCOMPARE(f.field("shopNameField")->text(), QString());
        QCOMPARE(f.field("gstField")->text(), QString());
    }

    void requiredFieldsBlockTheSave()
    {
        // With neither a name nor a phone stored, nothing is prefilled and one press must report
        // all three required fields together. The optional ones stay without an error.
        ShopSetupFixture f(Map{{"ownerName", ""}});
        QTest::mouseClick(f.getStarted(), Qt::LeftButton);
        QCOMPARE(f.error("shopNameField"), QStringLiteral("Please enter your shop name"));
        QCOMPARE(f.error("ownerNameField"), QStringLiteral("Please enter your name"));
        QCOMPARE(f.error("phoneField"), QStringLiteral("Phone number is required"));
        QCOMPARE(f.error("addressField"), QString());
        QCOMPARE(f.error("gstField"), QString());
        // A name of spaces only counts as missing, since the text is judged after trimming.
        f.type("shopNameField", QStringLiteral("   "));
        QTest::mouseClick(f.getStarted(), Qt::LeftButton);
        QCOMPARE(f.error("shopNameField"), QStringLiteral("Please enter your shop name"));
        QVERIFY(!f.screen()->isBusy());
        QVERIFY(!f.fx.state().isShopSetupComplete);
        // The stored document has no shop name, so the rejected presses wrote nothing.
        QVERIFY(!f.profile().contains(QStringLiteral("shopName")));
    }

    // An empty message marks a row that must be accepted. "98765-4321" has ten characters but nine
    // digits, so it shows that a hyphen doesn't count towards the ten. Spaces alone are reported
    // as missing, not as too short.
    void phoneCheck_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("message");
        QTest::newRow("empty") << "" << "Phone number is required";
        QTest::newRow("spaces") << "   " << "Phone number is required";
        QTest::newRow("nine digits") << "987654321" << "Enter 10-digit number";
        QTest::newRow("hyphen among nine digits") << "98765-4321" << "Enter 10-digit number";
        QTest::newRow("ten digits") << "9876543210" << "";
    }

    void phoneCheck()
    {
        QFETCH(QString, typed);
        QFETCH(QString, message);
        ShopSetupFixture f;
        f.fill(typed);
        QTest::mouseClick(f.getStarted(), Qt::LeftButton);
        // The check runs within the click, so a rejected number has its message at once and no
        // waiting is needed.
        if (!message.isEmpty()) {
            QCOMPARE(f.error("phoneField"), message);
            QVERIFY(!f.screen()->isBusy());
            QVERIFY(!f.profile().contains(QStringLiteral("shopName")));
            return;
        }
        QTRY_COMPARE(f.router->location(), QStringLiteral("/billing"));
        const Map saved = f.profile();
        // The save puts the country code back: "9876543210" typed becomes "+919876543210" stored.
        // The number is recorded as unverified, with no time of verification.
        QCOMPARE(saved.value("phone"), Value("+919876543210"));
        QCOMPARE(saved.value("phoneVerified"), Value(false));
        QVERIFY(!saved.contains(QStringLiteral("phoneVerifiedAt")));
    }

    // Unlike the names, the GST number is not trimmed: a single space at either end makes it
    // invalid, and spaces alone are invalid while an empty field simply means none. Letter case is
    // neither rejected nor changed.
    void gstCheck_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("message");
        QTest::addColumn<Value>("saved");
        const QString invalid = QStringLiteral("Invalid GST format (e.g. 22AAAAA0000A1Z5)");
        QTest::newRow("valid") << "22AAAAA0000A1Z5" << "" << Value("22AAAAA0000A1Z5");
        QTest::newRow("lower case is kept as typed") << "29abcde1234f1z5" << "" << Value("29abcde1234f1z5");
        QTest::newRow("empty is none") << "" << "" << Value();
        // Counting 29ABCDE1234F1A5 from the left, the fourteenth character is A where the accepted
        // rows have Z or z; the length of fifteen is right, so only that position fails.
        QTest::newRow("fourteenth not Z") << "29ABCDE1234F1A5" << invalid << Value();
        QTest::newRow("leading space") << " 29ABCDE1234F1Z5" << invalid << Value();
        QTest::newRow("trailing space") << "29ABCDE1234F1Z5 " << invalid << Value();
        QTest::newRow("spaces only") << "   " << invalid << Value();
        QTest::newRow("too short") << "29ABCDE1234F1Z" << invalid << Value();
    }

    void gstCheck()
    {
        QFETCH(QString, typed);
        QFETCH(QString, message);
        QFETCH(Value, saved);
        ShopSetupFixture f;
        // The phone number is valid in every row, so only the GST number can stop the save.
        f.fill(QStringLiteral("9876543210"), typed);
        QTest::mouseClick(f.getStarted(), Qt::LeftButton);
        if (!message.isEmpty()) {
            QCOMPARE(f.error("gstField"), message);
            QVERIFY(!f.profile().contains(QStringLiteral("shopName")));
            return;
        }
        QTRY_COMPARE(f.router->location(), QStringLiteral("/billing"));
        // For the empty row the expected value is a default Value(), which is what looking up a
        // key that isn't stored yields.
        QCOMPARE(f.profile().value(QStringLiteral("gstNumber")), saved);
    }

    // The texts are trimmed, an address of spaces is left out, the session marks the shop as
    // set up, and the press is taken once while the save runs.
    void saveOpensBilling()
    {
        ShopSetupFixture f;
        f.fill(QStringLiteral("9876543210"), QString(), QStringLiteral("    "));
        // Guarded pointers, because the page may be destroyed once the router leaves it; the
        // handler below tests the screen before reading from it.
        QPointer<ShopSetupScreen> screen = f.screen();
        QPointer<AuthButton> button = f.getStarted();
        // What the screen shows at the moment the session takes the saved shop.
        int saves = 0;
        // Each flag starts at the opposite of what is expected, so the test fails if the handler
        // never records anything.
        bool busy = false, enabled = true, spinner = false, caption = true;
        // The window is the connection's context, so the connection ends with it. That matters
        // because the lambda refers to locals that are gone by the time the fixture, declared
        // before them, is destroyed.
        QObject::connect(&f.fx.session(), &state::ProviderBase::changed, &f.window, [&] {
            // The count rises only for changes that arrive with the shop marked as set up. The
            // first one finds 0 and goes on to take the readings; a second would return early but
            // leave the count at 2, which the comparison with 1 catches.
            if (!f.fx.state().isShopSetupComplete || saves++ > 0 || !screen)
                return;
            busy = screen->isBusy();
            enabled = button->isEnabled();
            // The guard may already have moved on, hiding the page: ask for the widgets' own state.
            spinner = !button->spinner()->isHidden();
            caption = !button->findChild<QLabel *>(QStringLiteral("authButtonCaption"))->isHidden();
        });
        QTest::mouseClick(button, Qt::LeftButton);
        QTRY_COMPARE(f.router->location(), QStringLiteral("/billing"));
        QCOMPARE(saves, 1);
        QVERIFY(busy);
        QVERIFY(!enabled);
        QVERIFY(spinner);
        QVERIFY(!caption);
        QVERIFY(f.fx.state().isShopSetupComplete);
        const Map saved = f.profile();
        QCOMPARE(saved.value("shopName"), Value("Asha Stores"));
        QCOMPARE(saved.value("ownerName"), Value("Asha Devi"));
        QCOMPARE(saved.value("phone"), Value("+919876543210"));
        QCOMPARE(saved.value("phoneVerified"), Value(false));
        QCOMPARE(saved.value("isShopSetupComplete"), Value(true));
        // Fields left blank must be absent from the document, not stored as empty text or null.
        QVERIFY(!saved.contains(QStringLiteral("address")));
        QVERIFY(!saved.contains(QStringLiteral("gstNumber")));
        // The session's own user has to carry the new number too, not just the stored document.
        QCOMPARE(f.fx.state().user->phone(), QStringLiteral("+919876543210"));
        QVERIFY(!f.fx.state().user->phoneVerified());
    }

    // A save into a stored address keeps what the form leaves out, and writes no nulls.
    void saveKeepsStoredOptionalFields()
    {
        // Works on a copy, as the shared profile is constant and other tests start from it.
        Map stored = kNewAccount;
        stored.insert(QStringLiteral("address"), Value("MG Road"));
        stored.insert(QStringLiteral("gstNumber"), Value("29ABCDE1234F1Z5"));
        ShopSetupFixture f(stored);
        // The address and GST arguments are left out, so both fields are cleared before the press.
        // The stored values can survive only if the save merges into the document instead of
        // replacing it.
        f.fill(QStringLiteral("9876543210"));
        QTest::mouseClick(f.getStarted(), Qt::LeftButton);
        QTRY_COMPARE(f.router->location(), QStringLiteral("/billing"));
        QCOMPARE(f.profile().value("address"), Value("MG Road"));
        QCOMPARE(f.profile().value("gstNumber"), Value("29ABCDE1234F1Z5"));
    }

    void failedSaveKeepsTheForm()
    {
        ShopSetupFixture f;
        f.fill(QStringLiteral("9876543210"), QStringLiteral("29abcde1234f1z5"), QStringLiteral("MG Road"));
        // The database refuses the write (another identity than the profile's owner).
        docdb::AuthContext foreign = f.fx.db().authContext();
        foreign.uid = QStringLiteral("someone-else");
        // Changed only after the fixture is ready, since building it needs the owner's rights. The
        // session itself stays signed in, so the guard keeps the set-up page open and only the
        // write fails.
        f.fx.db().setAuthContext(foreign);
        QTest::mouseClick(f.getStarted(), Qt::LeftButton);
        QTRY_COMPARE(f.snackText(), QStringLiteral("Failed to save shop details. Please try again."));
        QCOMPARE(ui::SnackBarHost::of(&f.window)->current()->duration(), std::chrono::milliseconds(4000));
        // Polled, because the screen may still be busy at the moment the message appears.
        QTRY_VERIFY(!f.screen()->isBusy());
        QVERIFY(f.getStarted()->isEnabled());
        QCOMPARE(f.router->location(), routes::shopSetup);
        // The names still have their outer spaces: trimming applies to the values being saved and
        // must not alter what the user sees in the fields.
        QCOMPARE(f.field("shopNameField")->text(), QStringLiteral("  Asha Stores "));
        QCOMPARE(f.field("ownerNameField")->text(), QStringLiteral(" Asha Devi"));
        QCOMPARE(f.field("phoneField")->text(), QStringLiteral("9876543210"));
        QCOMPARE(f.field("addressField")->text(), QStringLiteral("MG Road"));
        QCOMPARE(f.field("gstField")->text(), QStringLiteral("29abcde1234f1z5"));
        // The session's own message is not shown on this screen.
        QVERIFY(!f.screen()->findChild<AuthErrorBox *>());
        QVERIFY(!f.fx.state().isShopSetupComplete);
    }

    void backSignsOut()
    {
        ShopSetupFixture f;
        QAbstractButton *back = f.screen()->authLayout()->backButton();
        QVERIFY(back && back->isVisible());
        QTest::mouseClick(back, Qt::LeftButton);
        // Signing out takes effect after the click, so it is awaited. Both the session and the
        // identity service must have let go of the user, and the guard then leads to the sign-in
        // page without any navigation by the test.
        QTRY_VERIFY(!f.fx.state().isLoggedIn);
        QVERIFY(!f.fx.identity().currentUser());
        QTRY_COMPARE(f.router->location(), routes::login);
    }

    void backOnAPhoneSignsOut()
    {
        ShopSetupFixture f(kNewAccount, 400);
        // The back button is looked up only once the narrow layout is in place, so the one clicked
        // is the one shown at that width.
        QTRY_VERIFY(f.screen()->authLayout()->isNarrow());
        QAbstractButton *back = f.screen()->authLayout()->backButton();
        QVERIFY(back && back->isVisible());
        QTest::mouseClick(back, Qt::LeftButton);
        QTRY_COMPARE(f.router->location(), routes::login);
    }
};

// Supplies main() with an application object, which the widgets need. The moc include must stay at
// the end of the file because the test class, with its Q_OBJECT, is declared here and not in a
// header.
QTEST_MAIN(TestShopSetupScreen)
#include "tst_shop_setup_screen.moc"
