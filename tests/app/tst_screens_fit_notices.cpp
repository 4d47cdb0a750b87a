// The screens and notices around the shop's pages show their texts whole, as the pages do
// (tst_screens_fit), each brought up by the program's own condition through its own start: the
// update offer of an updater that has failed three times (its dialog, its failed download, the
// strip above the pages and the one that says why the download was refused), the survey of a shop a week and more old, the remote configuration's
// announcement and newer-version strips, the sign-out question (and again with changes not yet
// synced, offline), the unread notifications' count. Before the shop: the splash while the start
// runs, the maintenance notice, and the forced update with its download, its failure and its
// ready question.

#include "app.h"
#include "app_startup.h"
#include "app_window.h"
#include "backend/embedded_backend.h"
#include "backend/identity/account_store.h"
#include "backend/identity/identity_service.h"
#include "backend/identity/password_hasher.h"
#include "backend/remote_config/remote_config_service.h"
#include "backend/docdb/embedded_database.h"
#include "backend/storage/storage_service.h"
#include "core/config/remote_config_state.h"
#include "core/services/connectivity_service.h"
#include "core/services/windows_update_service.h"
#include "core/theme/app_theme.h"
#include "core/utils/json_value.h"
#include "core/widgets/force_update_screen.h"
#include "core/widgets/maintenance_screen.h"
#include "core/widgets/splash_screen.h"
#include "features/auth/providers/auth_provider.h"
#include "features/auth/screens/desktop_login_bridge_screen.h"
#include "features/products/providers/products_provider.h"
#include "features/products/services/products_service.h"
#include "features/settings/providers/settings_provider.h"
#include "features/settings/providers/theme_settings_provider.h"
#include "models/theme_settings_model.h"
#include "platform/async/async.h"
#include "platform/async/run_sync.h"
#include "platform/clock/clock.h"
#include "platform/deployment/deployment_config.h"
#include "platform/docdb/document_database.h"
#include "platform/http/http_client.h"
#include "platform/identity/identity_client.h"
#include "platform/os/folders.h"
#include "platform/state/app_scope.h"
#include "platform/ui/snack_bar.h"
#include "router/app_router.h"
#include "shared/widgets/app_text_field.h"
#include "shared/widgets/logout_dialog.h"
#include "shared/widgets/nps_survey_dialog.h"
#include "shared/widgets/update_dialog.h"

#include "support/fake_reachability.h"
#include "support/held_refresh.h"
#include "support/screen_walk.h"
#include "support/test_database.h"
#include "support/test_env.h"
#include "support/update_fixture.h"
#include "support/waits.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QtTest>

using namespace tolvex;
using namespace std::chrono_literals;

namespace noticesWalk {

const QString kShopEmail = QStringLiteral("sri.venkateswara.kirana@gmail.com");
const QString kShopPassword = QStringLiteral("kirana-pass-2024");
const QByteArray kInstaller = "#!/bin/sh\nexit 0\n";
const QString kChangelog = QStringLiteral("Bills print twice as fast on thermal printers\n"
                                          "Khata reminders on WhatsApp in Hindi and Telugu\n"
                                          "Stock alerts for products sold by weight\n"
                                          "Fixes for the barcode scanner on older laptops");
const QString kAnnouncement =
    QStringLiteral("Diwali offer: three months of the Pro plan free for every kirana store that renews before 31 October.");

// The marker the silent updates leave: three attempts at build 6 have failed.
bool writeFailedSilentUpdates()
{
    QDir().mkpath(WindowsUpdateService::updateDir());
    QFile file(WindowsUpdateService::markerPath());
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(jsonValue::toJsonText(docdb::Value(docdb::Map{{QStringLiteral("version"), QStringLiteral("1.6.0")},
                                                             {QStringLiteral("buildNumber"), 6},
                                                             {QStringLiteral("silentAttempts"), 3},
                                                             {QStringLiteral("dialogDismissed"), false}}))
                   .toUtf8());
    return file.error() == QFileDevice::NoError;
}

bool writeRemoteConfig(const test::TestEnv &env, const QByteArray &json)
{
    QFile file(env.dataDir() + QStringLiteral("/remote_config.json"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    file.write(json);
    return file.error() == QFileDevice::NoError;
}

// Waits while `released` is false: a step of the start, or a download, that the walk holds until
// it has seen what shows meanwhile.
QCoro::Task<> heldUntil(std::shared_ptr<bool> released)
{
    while (!*released) {
        auto pause = async::delay(5ms);
        co_await std::move(pause);
    }
}

QCoro::Task<> heldThen(std::shared_ptr<bool> released, StepAction step)
{
    auto hold = heldUntil(released);
    co_await std::move(hold);
    auto run = step();
    co_await std::move(run);
}

// A download of the forced update that stops part-way until the walk lets it end, one way or
// the other.
struct HeldDownload {
    std::shared_ptr<bool> released = std::make_shared<bool>(false);
    bool succeeds = false;
    int restarts = 0;
};

QCoro::Task<bool> heldDownload(std::shared_ptr<HeldDownload> held, UpdateActions::Progress progress)
{
    progress(0.42);
    auto hold = heldUntil(held->released);
    co_await std::move(hold);
    *held->released = false;
    co_return held->succeeds;
}

QCoro::Task<OfferedUpdate> offersVersion9() { co_return OfferedUpdate{QStringLiteral("9.0.0"), false}; }

// The program as main() starts it, in a data folder of its own.
struct Program {
    test::TestEnv env;
    state::AppScope scope;
    AppWindow window;
    StartupServices services = StartupServices::standard(scope);
    std::unique_ptr<AppStartup> startup;
    test::FakeReachability *reachability = nullptr;

    Program()
    {
        QCoreApplication::setApplicationVersion(QStringLiteral("1.5.0"));
        RemoteConfigState::reset();
        services.background.clear();
        test::hostAsVersion15(env.path(QStringLiteral("opt/tolvex")));
    }
    ~Program()
    {
        startup.reset();
        window.setContent(nullptr);
        WindowsUpdateService::setHostForTesting(std::nullopt);
        backend::RemoteConfigService::uninstall();
        RemoteConfigState::reset();
    }

    docdb::DocumentDatabase &db() { return *scope.find<docdb::DocumentDatabase>(); }
    AppRouter &router() { return qobject_cast<TolvexApp *>(window.content())->router(); }

    // The shop's account, set up ten days ago, with three notifications it has not read; the
    // shop signed out again, or still signed in as the program remembers it.
    bool addShop(bool staySignedIn = false)
    {
        async::runSync(services.startHostedServices());
        auto &backend = *scope.find<backend::EmbeddedBackend>();
        const QString hash = async::runSync(backend::passwords::hash(kShopPassword, backend::passwords::Cost::minimum()));
        const auto account = backend.identity().accounts().create(kShopEmail, hash, QStringLiteral("Venkataramana"), true);
        if (!account)
            return false;
        auto &identity = scope.get<identity::IdentityClient>();
        async::runSync(identity.signInWithEmailAndPassword(kShopEmail, kShopPassword));
        const QString user = QStringLiteral("users/") + account->uid;
        const Timestamp tenDaysAgo = Timestamp::fromMicros(Clock::now().micros() - 10LL * 24 * 3600 * 1000 * 1000);
        async::runSync(db().doc(user).set({{"shopName", "Sri Venkateswara Kirana & General Stores"},
                                           {"ownerName", "Venkataramana Subrahmanyam"},
                                           {"phone", "9845012345"},
                                           {"email", kShopEmail},
                                           {"isShopSetupComplete", true},
                                           {"createdAt", tenDaysAgo}}));
        // Sent by the operators, who alone write to a shop's inbox.
        const docdb::AuthContext shop = db().authContext();
        const DeploymentConfig deployment = DeploymentConfig::current();
        test::signInForRules(db(), QStringLiteral("operator"), {}, true);
        for (const char *title : {"GST rates for namkeen changed", "Your Pro plan renews on 31 October", "New: khata reminders on WhatsApp"}) {
            async::runSync(db().collection(user + QStringLiteral("/notifications"))
                               .doc()
                               .set({{"title", title}, {"body", "Open the notifications page for the details."}, {"type", "system"},
                                     {"targetType", "all"}, {"read", false}, {"createdAt", Clock::now()}, {"sentBy", "system"}}));
        }
        db().setAuthContext(shop);
        DeploymentConfig::setCurrent(deployment);
        if (!staySignedIn)
            async::runSync(identity.signOut());
        async::runSync(db().waitForPendingWrites());
        return true;
    }

    // Starts as main() does at the row's width, signed out, in the language and the look the
    // owner chose before; false when the start did not reach the sign-in.
    bool startAtSignIn(const QString &language, int width, bool dark)
    {
        window.resize(test::walk::shopWindowSize(width));
        window.show();
        const auto outcome = start();
        if (!outcome || *outcome != AppStartup::Outcome::Application
            || !QTest::qWaitFor([this] { return router().location() == QStringLiteral("/login"); }, test::kWaitMs))
            return false;
        settingsProvider(scope).notifier().setLanguage(language);
        if (dark) {
            themeSettingsProvider(scope).notifier().setDarkMode(true);
            return QTest::qWaitFor([] { return QApplication::palette().color(QPalette::Window).lightness() < 128; }, test::kWaitMs);
        }
        return true;
    }

    // Starts as main() does and answers how the start ended.
    std::optional<AppStartup::Outcome> start()
    {
        startup = std::make_unique<AppStartup>(scope, window, services);
        QSignalSpy done(startup.get(), &AppStartup::finished);
        startup->start();
        if (done.isEmpty() && !done.wait(test::kWaitMs))
            return std::nullopt;
        return done.first().first().value<AppStartup::Outcome>();
    }

    // Signs in through the sign-in screen, as the owner does.
    bool signIn()
    {
        for (const auto &[name, text] : {std::pair{"emailField", kShopEmail}, std::pair{"passwordField", kShopPassword}}) {
            auto *field = router().currentPage()->findChild<AppTextField *>(QLatin1String(name));
            if (!field)
                return false;
            field->lineEdit()->setText(text);
        }
        test::walk::clickVisible(&window, {"signInButton"});
        return QTest::qWaitFor([this] { return router().location() == QStringLiteral("/billing"); }, test::kWaitMs);
    }
};

// Says each fault a walk found in a warning, and fails the row when there is any.
void reportFaults(const QStringList &failures)
{
    for (const QString &failure : failures)
        qWarning("%s", qPrintable(failure));
    QVERIFY2(failures.isEmpty(), qPrintable(QStringLiteral("%1 faults, each in a warning above").arg(failures.size())));
}

template<typename Dialog>
Dialog *openDialog(QWidget *window)
{
    Dialog *dialog = nullptr;
    (void)QTest::qWaitFor([&] { return (dialog = window->findChild<Dialog *>()) && dialog->isVisible(); }, test::kWaitMs);
    return dialog && dialog->isVisible() ? dialog : nullptr;
}

} // namespace noticesWalk

using namespace noticesWalk;

class TestScreensFitNotices : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void noticesOverTheShopShowTheirTextsWhole_data() { test::walk::addShopRows(); }
    void noticesOverTheShopShowTheirTextsWhole()
    {
        QFETCH(QString, language);
        QFETCH(int, width);
        QFETCH(bool, dark);
        Program program;
        test::SigningKeys keys;
        keys.install();
        QVERIFY(program.addShop());
        // Version 1.6.0 is published, but the file at its address is not the one its release
        // signed, so every download of it is refused: the silent updates gave up after three.
        auto &storage = program.scope.find<backend::EmbeddedBackend>()->storage();
        test::publishUpdate(storage, 6, kInstaller, keys, false, kChangelog);
        storage.publish(test::kInstallerObject, kInstaller + "# changed\n", QStringLiteral("application/octet-stream"));
        QVERIFY(writeFailedSilentUpdates());
        QVERIFY(writeRemoteConfig(program.env, QStringLiteral("{\"announcement\": \"%1\", \"latest_version\": \"1.6.0\"}")
                                                   .arg(kAnnouncement)
                                                   .toUtf8()));
        program.reachability = static_cast<test::FakeReachability *>(&program.scope.install<ReachabilityBackend>(
            std::make_unique<test::FakeReachability>(test::FakeReachability::Reach::Online)));
        QVERIFY(program.startAtSignIn(language, width, dark));

        QWidget *window = &program.window;
        QStringList failures;
        auto reportSeen = test::walk::printFaultsIfStopped(failures);
        const auto check = [&](const QString &step) {
            QVERIFY(test::waitForAnimations(window));
            failures << test::walk::stepFaults(window, step, language, width, dark);
        };
        // The update offer, over the page that shows when the program asks a little after its
        // start; "Update Now" fails, then the owner puts the offer aside.
        auto *offer = openDialog<UpdateDialog>(window);
        QVERIFY(offer);
        check(QStringLiteral("/login/update"));
        test::walk::clickVisible(window, {"updateDialogUpdateNow"});
        QTRY_VERIFY(offer->error().has_value());
        check(QStringLiteral("/login/update-failed"));
        test::walk::clickVisible(window, {"updateDialogLater"});
        QTRY_VERIFY(!test::walk::openOverlay(window));

        // The shop, a week and more old, is asked the survey when its point of sale opens: as
        // it is offered, and with a score chosen; then the owner skips it.
        QVERIFY(program.signIn());
        auto *survey = openDialog<NpsSurveyDialog>(window);
        QVERIFY(survey);
        check(QStringLiteral("/billing/survey"));
        test::walk::clickVisible(window, {"npsScore9"});
        QTRY_COMPARE(survey->selectedScore(), std::optional(9));
        check(QStringLiteral("/billing/survey-chosen"));
        test::walk::clickVisible(window, {"npsSkip"});
        QTRY_VERIFY(!test::walk::openOverlay(window));

        // The strips above the pages: the announcement, the newer version, the update offer and
        // the refused download's reason, which the owner then closes.
        for (const char *strip : {"announcementStrip", "newerVersionStrip", "updateBannerStrip", "updateBannerRefusal"}) {
            auto *shown = window->findChild<QWidget *>(QLatin1String(strip));
            QVERIFY2(shown && shown->isVisible(), strip);
        }
        check(QStringLiteral("/billing/banners"));
        test::walk::clickVisible(window, {"updateBannerRefusalClose"});
        QTRY_VERIFY(!window->findChild<QWidget *>(QStringLiteral("updateBannerRefusal"))->isVisible());

        // The sign-out question, from the shell as the owner signs out, and cancelled.
        const auto askSignOut = [&](const QString &step, bool syncFirst) {
            test::walk::clickVisible(window, {"sidebarLogout", "railLogout", "profileButton"});
            if (width < 600) // the phone signs out from its profile sheet
                test::walk::clickVisible(window, {"profileLogout"});
            auto *question = openDialog<LogoutDialog>(window);
            QVERIFY(question);
            check(step);
            // The embedded backend keeps the shop's records in this computer's data folder and
            // signing out leaves them there: the question never tells the owner otherwise.
            QVERIFY(DeploymentConfig::current().databaseUrl.isEmpty());
            for (QLabel *label : question->findChildren<QLabel *>()) {
                const QString said = label->text();
                if (label->isVisible() && (said.contains(QStringLiteral("clear"), Qt::CaseInsensitive) || said.contains(QStringLiteral("cloud"), Qt::CaseInsensitive)))
                    failures << step + QStringLiteral(": the question says \"") + said + QStringLiteral("\" where the records stay on this computer");
            }
            QTest::mouseClick(syncFirst ? question->syncFirstButton() : question->cancelButton(), Qt::LeftButton);
            QTRY_VERIFY(!test::walk::openOverlay(window));
            QVERIFY(program.scope.get<FirebaseAuthNotifier>().state().isLoggedIn);
        };
        askSignOut(QStringLiteral("/billing/sign-out"), false);

        // Offline, with a product added that has not reached the cloud: the offline strip, and
        // the sign-out question's warning.
        async::runSync(program.db().disableNetwork());
        program.reachability->goOffline();
        const ProductsService products = productsServiceProvider(program.scope).value();
        async::runSync(products.addProduct(ProductModel({.name = QStringLiteral("Parle-G Gold Glucose Biscuits Pack 1kg"),
                                                         .price = Money::fromRupees(120), .stock = 5, .unit = ProductUnit::pack})));
        QLabel *offline = nullptr;
        QTRY_VERIFY((offline = window->findChild<QLabel *>(QStringLiteral("offlineBannerText"))) && offline->isVisible()
                    && offline->text().contains(QStringLiteral("1 change ")));
        check(QStringLiteral("/billing/offline"));
        // "Sync First" while the network is away: it fails, and says so (after a short wait here).
        program.scope.get<LogoutDialogTimings>().syncWait = 50ms;
        askSignOut(QStringLiteral("/billing/sign-out-unsynced"), true);
        ui::SnackBarHost *snacks = ui::SnackBarHost::of(window);
        QTRY_VERIFY(snacks->current() && snacks->current()->isVisible()
                    && snacks->current()->text() == QStringLiteral("Sync failed. Check your internet connection."));
        const QPointer<ui::SnackBar> failed = snacks->current();
        check(QStringLiteral("/billing/sync-failed"));
        if (!failed || !failed->isVisible())
            failures << QStringLiteral("/billing/sync-failed: the snack bar went before it was seen whole");
        snacks->clear();
        program.reachability->goOnline();
        async::runSync(program.db().enableNetwork());

        reportSeen.dismiss();
        reportFaults(failures);
    }

    // The sign-in's other screens and states: a refused password on the form, the password's
    // reset (asked and sent), the registration's password strength at each of its marks, and the
    // sign-in through the browser: the waiting screen, and the program's own sign-in page in its
    // window (at the row's width) with a refused password, the codes to compare and the link made.
    void signInScreensShowTheirTextsWhole_data() { test::walk::addShopRows(); }
    void signInScreensShowTheirTextsWhole()
    {
        QFETCH(QString, language);
        QFETCH(int, width);
        QFETCH(bool, dark);
        Program program;
        QVERIFY(program.addShop());
        QVERIFY(program.startAtSignIn(language, width, dark));
        QWidget *window = &program.window;
        QStringList failures;
        auto reportSeen = test::walk::printFaultsIfStopped(failures);
        const auto check = [&](QWidget *shown, const QString &step) {
            QVERIFY(test::waitForAnimations(shown));
            failures << test::walk::stepFaults(shown, step, language, width, dark);
        };
        const auto type = [&](QWidget *page, const char *name, const QString &text) {
            auto *field = page->findChild<QLineEdit *>(QLatin1String(name));
            if (auto *appField = page->findChild<AppTextField *>(QLatin1String(name)))
                field = appField->lineEdit();
            QVERIFY2(field, name);
            field->setText(text);
        };

        // A password the account does not have.
        type(program.router().currentPage(), "emailField", kShopEmail);
        type(program.router().currentPage(), "passwordField", QStringLiteral("kirana-pass-2023"));
        test::walk::clickVisible(window, {"signInButton"});
        QTRY_VERIFY(window->findChild<QWidget *>(QStringLiteral("authErrorBox"))->isVisible());
        check(window, QStringLiteral("/login/refused"));

        // The password forgotten: the reset asked for, and sent.
        test::walk::clickVisible(window, {"forgotPasswordButton"});
        QTRY_COMPARE(program.router().location(), QStringLiteral("/forgot-password"));
        type(program.router().currentPage(), "resetEmailField", kShopEmail);
        check(window, QStringLiteral("/forgot-password"));
        test::walk::clickVisible(window, {"sendResetLinkButton"});
        QTRY_VERIFY(window->findChild<QWidget *>(QStringLiteral("resetSuccessView"))
                    && window->findChild<QWidget *>(QStringLiteral("resetSuccessView"))->isVisible());
        check(window, QStringLiteral("/forgot-password/sent"));
        test::walk::clickVisible(window, {"backToSignInButton"});
        QTRY_COMPARE(program.router().location(), QStringLiteral("/login"));

        // A new account's password, weak to strong.
        program.router().go(QStringLiteral("/register"));
        QTRY_COMPARE(program.router().location(), QStringLiteral("/register"));
        test::walk::clickVisible(window, {"emailButton"});
        for (const auto &[mark, password] : {std::pair{"weak", "kirana"}, std::pair{"fair", "kirana2024"},
                                             std::pair{"good", "Kirana2024"}, std::pair{"strong", "Kirana@2024!"}}) {
            type(program.router().currentPage(), "passwordField", QString::fromLatin1(password));
            auto *strength = window->findChild<QLabel *>(QStringLiteral("strengthLabel"));
            QTRY_VERIFY(strength && strength->isVisible() && strength->text().compare(QLatin1String(mark), Qt::CaseInsensitive) == 0);
            check(window, QStringLiteral("/register/password-") + QLatin1String(mark));
        }

        // The sign-in through the browser: the waiting screen, and the sign-in page.
        program.router().go(QStringLiteral("/login"));
        QTRY_COMPARE(program.router().location(), QStringLiteral("/login"));
        test::walk::clickVisible(window, {"googleButton"});
        QTRY_VERIFY(window->findChild<QWidget *>(QStringLiteral("windowsWebViewLogin"))
                    && window->findChild<QWidget *>(QStringLiteral("windowsWebViewLogin"))->isVisible());
        QPointer<DesktopLoginBridgeScreen> page;
        QTRY_VERIFY((page = [] {
            for (QWidget *top : QApplication::topLevelWidgets()) {
                if (auto *found = qobject_cast<DesktopLoginBridgeScreen *>(top); found && found->isVisible())
                    return found;
            }
            return static_cast<DesktopLoginBridgeScreen *>(nullptr);
        }()));
        check(window, QStringLiteral("/login/browser"));
        page->resize(test::walk::shopWindowSize(width));
        check(page, QStringLiteral("/desktop-login"));
        test::walk::clickVisible(page, {"emailButton"});
        type(page, "emailField", kShopEmail);
        type(page, "passwordField", QStringLiteral("kirana-pass-2023"));
        test::walk::clickVisible(page, {"signInButton"});
        QTRY_VERIFY(page->error().has_value());
        // The owner goes to the password to type it again.
        QTest::mouseClick(page->findChild<QLineEdit *>(QStringLiteral("passwordField")), Qt::LeftButton);
        check(page, QStringLiteral("/desktop-login/refused"));
        type(page, "passwordField", kShopPassword);
        test::walk::clickVisible(page, {"signInButton"});
        QTRY_VERIFY(page->findChild<QWidget *>(QStringLiteral("confirmLinkButton"))->isVisible());
        check(page, QStringLiteral("/desktop-login/confirm"));
        test::walk::clickVisible(page, {"confirmLinkButton"});
        QTRY_VERIFY(page->isLinked());
        check(page, QStringLiteral("/desktop-login/linked"));
        test::walk::clickVisible(page, {"bridgeCloseButton"});
        QTRY_VERIFY(!page);
        QTRY_COMPARE(program.router().location(), QStringLiteral("/billing"));

        reportSeen.dismiss();
        reportFaults(failures);
    }

    // The screens before the shop stand before the settings are read: their texts are fixed, in
    // English, whatever language the shop chose, so the walk takes them in English alone; a
    // dark desktop's colours may surround them, so both themes.
    void screensBeforeTheShopShowTheirTextsWhole_data() { test::walk::addShopRows(); }
    void screensBeforeTheShopShowTheirTextsWhole()
    {
        QFETCH(QString, language);
        QFETCH(int, width);
        QFETCH(bool, dark);
        if (language != QLatin1String("en"))
            QSKIP("the screens before the shop show English alone");
        AppTheme::apply(AppTheme::build(ThemeSettingsModel(), dark ? Brightness::dark : Brightness::light));
        QStringList failures;
        auto reportSeen = test::walk::printFaultsIfStopped(failures);
        const auto check = [&](QWidget *window, const QString &step) {
            QVERIFY(test::waitForAnimations(window));
            failures << test::walk::stepFaults(window, step, language, width, dark);
        };
        {
            // The shop's data file damaged on the disk: the start ends on its error page.
            Program program;
            QFile documents(os::Folders::dataPath(backend::docdb::documentFileName()));
            QVERIFY(documents.open(QIODevice::WriteOnly));
            documents.write(QByteArray(16 * 4096, '\x5a'));
            documents.close();
            program.window.resize(test::walk::shopWindowSize(width));
            program.window.show();
            const auto outcome = program.start();
            QVERIFY(outcome && *outcome == AppStartup::Outcome::Error);
            QTRY_VERIFY(qobject_cast<SplashScreen *>(program.window.content())
                        && qobject_cast<SplashScreen *>(program.window.content())->isError());
            check(&program.window, QStringLiteral("/start/damaged"));
        }
        {
            // The shop remembered from the last run, its session still being confirmed (a slow
            // network): the application waits on its loading page.
            Program program;
            QVERIFY(program.addShop(true));
            auto &db = program.db();
            test::HeldRefresh refresh(program.scope.find<backend::EmbeddedBackend>()->identity());
            program.scope.install(std::make_unique<identity::IdentityClient>(program.scope.get<http::HttpClient>(), &db));
            program.window.resize(test::walk::shopWindowSize(width));
            program.window.show();
            const auto outcome = program.start();
            QVERIFY(outcome && *outcome == AppStartup::Outcome::Application);
            QTRY_COMPARE(program.router().location(), QStringLiteral("/loading"));
            check(&program.window, QStringLiteral("/start/loading"));
            refresh.release();
            QTRY_COMPARE(program.router().location(), QStringLiteral("/billing"));
        }

        const ScopedFixedClock clock(Timestamp::fromMillis(1'717'200'000'000));
        Program program;
        // The start is held before its first step until its splash is seen.
        auto startHeld = std::make_shared<bool>(false);
        program.services.openPreferences = [startHeld, open = program.services.openPreferences] { return heldThen(startHeld, open); };
        auto download = std::make_shared<HeldDownload>();
        program.services.updateActions.checkForUpdate = &offersVersion9;
        program.services.updateActions.downloadAndInstall = [download](QString, UpdateActions::Progress progress) {
            return heldDownload(download, std::move(progress));
        };
        program.services.updateActions.restart = [download] { ++download->restarts; };
        QVERIFY(writeRemoteConfig(program.env, "{\"maintenance_mode\": true}"));
        program.window.resize(test::walk::shopWindowSize(width));
        program.window.show();

        QWidget *window = &program.window;
        const auto checkWindow = [&](const QString &step) { check(window, step); };
        program.startup = std::make_unique<AppStartup>(program.scope, program.window, program.services);
        QSignalSpy done(program.startup.get(), &AppStartup::finished);
        program.startup->start();
        QTRY_VERIFY(qobject_cast<SplashScreen *>(program.window.content()));
        checkWindow(QStringLiteral("/start/splash"));
        *startHeld = true;
        QTRY_VERIFY(qobject_cast<MaintenanceScreen *>(program.window.content()));
        checkWindow(QStringLiteral("/start/maintenance"));

        // The maintenance ends, but this version is no longer supported: "Try Again" finds the
        // update required.
        QVERIFY(writeRemoteConfig(program.env, "{\"min_app_version\": \"9.0.0\"}"));
        Clock::advance(3601s); // the remote configuration is fetched again after an hour
        test::walk::clickVisible(window, {"maintenanceRetry"});
        QTRY_VERIFY(qobject_cast<ForceUpdateScreen *>(program.window.content()));
        checkWindow(QStringLiteral("/start/update-required"));
        // Its download part-way, then failed; tried again, it is ready.
        test::walk::clickVisible(window, {"forceUpdateButton"});
        auto *screen = qobject_cast<ForceUpdateScreen *>(program.window.content());
        QTRY_COMPARE(screen->progress(), 0.42);
        checkWindow(QStringLiteral("/start/update-downloading"));
        *download->released = true;
        QTRY_VERIFY(screen->error().has_value());
        checkWindow(QStringLiteral("/start/update-failed"));
        download->succeeds = true;
        test::walk::clickVisible(window, {"forceUpdateButton"});
        QTRY_COMPARE(screen->progress(), 0.42);
        *download->released = true;
        QWidget *ready = nullptr;
        QTRY_VERIFY((ready = test::walk::openOverlay(window)));
        checkWindow(QStringLiteral("/start/update-ready"));
        test::walk::clickVisible(window, {"restartNow"});
        QTRY_COMPARE(download->restarts, 1);

        reportSeen.dismiss();
        reportFaults(failures);
    }
};

QTEST_MAIN(TestScreensFitNotices)
#include "tst_screens_fit_notices.moc"
