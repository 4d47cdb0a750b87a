/*
 * Checks how the app settings and theme settings holders load, change, save and follow the cloud
 * copy, against an in-process backend and a temporary set of preferences. Each test seeds
 * preferences or the cloud document first, then asks for a notifier, which builds the holder and
 * starts its cloud read. Turning the event loop lets that read and any pending saves finish before
 * the state, the preferences and the cloud document are compared. Colours live in the static
 * AppColors, which outlives a single test and is therefore reset after each one.
 */
#include "backend/embedded_backend.h"
#include "core/design/app_colors.h"
#include "core/services/offline_storage_service.h"
#include "core/utils/json_value.h"
#include "features/settings/providers/settings_provider.h"
#include "features/settings/providers/theme_settings_provider.h"
#include "platform/async/run_sync.h"
#include "platform/docdb/document_database.h"
#include "platform/identity/identity_client.h"
#include "platform/prefs/prefs.h"
#include "platform/state/app_scope.h"

#include "support/account_fixture.h"
#include "support/held_refresh.h"
#include "support/test_database.h"
#include "support/test_env.h"
#include "support/waits.h"

#include <QSignalSpy>
#include <QtTest>

using namespace tolvex;
using namespace std::chrono_literals;
using docdb::Map;
using docdb::Value;

namespace {
const QString kUid = QStringLiteral("shop_owner_7");
// The path contains kUid, so the two constants have to change together; otherwise the signed-in
// shop would read a different document from the one the tests write.
const QString kSettingsDoc = QStringLiteral("users/shop_owner_7/settings/user_settings");
// A new theme holder reads its cloud copy on the event loop's next turn (3 s in the program).
constexpr auto kCloudDelay = 0ms;

// A data folder, a scope with a database and preferences, optionally a signed-in shop.
struct Fixture {
    // Members are built in this order and destroyed in reverse: the environment exists before the
    // scope and database, and outlives both.
    test::TestEnv env;
    state::AppScope scope;
    docdb::DocumentDatabase &db = test::installTestDatabase(scope);

    // Prepares everything a holder reads when it is built, but builds none, so a test can still
    // seed preferences or the cloud afterwards.
    explicit Fixture(bool signedIn = true)
    {
        if (signedIn)
            test::signInForRules(db, kUid);
        async::runSync(OfflineStorageService::initialize());
        // Has to come before the first theme holder, since a holder waits for the delay in force
        // when it is built.
        themeSettingsProvider(scope).setCloudLoadDelay(kCloudDelay);
    }
    // Valid only after initialize() has finished, which the constructor waits for.
    Prefs &prefs() { return *OfflineStorageService::prefs(); }
    void writeCloud(Map fields)
    {
        // Merging keeps the fields that the call does not name.
        docdb::SetOptions merge{.merge = true};
        async::runSync(db.doc(kSettingsDoc).set(std::move(fields), merge));
    }
    Map cloud() { return async::runSync(db.doc(kSettingsDoc).get()).data(); }
    // Waits until the cloud reads started so far have answered: what the event loop holds runs
    // (a theme holder's wait before its read ends), then a read of our own comes back after
    // theirs (the database answers in order).
    void settle()
    {
        // This first pass lets a zero-delay wait end, so the holder's read is queued ahead of the
        // one below. Without it our own read could come back first and prove nothing.
        QCoreApplication::processEvents();
        if (!db.authContext().uid.isEmpty()) // signed out, the store reads nothing
            async::runSync(db.doc(kSettingsDoc).get());
        // A second pass runs what the answers have queued, so the new state is in place when the
        // caller looks.
        QCoreApplication::processEvents();
    }
    // Lets pending saves finish.
    void flush()
    {
        // A save goes through several asynchronous steps, to the preferences and to the cloud, and
        // each may need its own turn. Five rounds is a fixed allowance and not a wait on a
        // condition, so a longer chain of steps may need more.
        for (int i = 0; i < 5; ++i)
            settle();
    }
    // The first call builds the holder from the preferences as they are at that moment, so values
    // meant to be loaded must be stored before it.
    SettingsNotifier &settings() { return settingsProvider(scope).notifier(); }
    ThemeSettingsNotifier &theme() { return themeSettingsProvider(scope).notifier(); }
};

// Gives the text form in which a theme is stored. Comparing texts also checks the order of the
// keys, not just their values.
QString themeJson(const ThemeSettingsModel &model) { return jsonValue::toJsonText(Value(model.toJson())); }
} // namespace

// Qt Test runs each private slot as a test, and a slot named with _data supplies the rows for its
// namesake. Tests build their own fixture, so they do not depend on the order in which they run.
class TestSettingsProviders : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this after every test function and every data row, so a colour set by one case
    // cannot make the next one pass or fail.
    void cleanup() { AppColors::resetToDefaults(); }

    // ---- App settings ----

    void defaultsWithNothingStored()
    {
        Fixture f(false);
        const AppSettings &s = f.settings().value();
        QCOMPARE(s.languageCode(), QStringLiteral("en"));
        QCOMPARE(s.locale().language(), QLocale::English);
        QCOMPARE(s.retentionDays(), 90);
        QCOMPARE(s.isDarkMode(), false);
        QCOMPARE(s.autoCleanupEnabled(), true);
        QCOMPARE(AppLanguage::values().size(), 3);
        // The check is by position, so reordering the languages breaks it as well as renaming one.
        QCOMPARE(AppLanguage::values().at(2).displayName, QStringLiteral("తెలుగు"));
    }

    void storedLanguageIsThereBeforeAnyCloudRead()
    {
        Fixture f;
        f.prefs().setString(QStringLiteral("language"), QStringLiteral("te"));
        f.prefs().setInt(QStringLiteral("retention_days"), 30);
        f.prefs().setString(QStringLiteral("auto_cleanup_enabled"), QStringLiteral("not a flag"));
        // Nothing turns the event loop before the checks, so these values can only come from the
        // preferences.
        const AppSettings &s = f.settings().value();
        QCOMPARE(s.languageCode(), QStringLiteral("te"));
        QCOMPARE(s.locale().language(), QLocale::Telugu);
        QCOMPARE(s.retentionDays(), 30);
        QCOMPARE(s.autoCleanupEnabled(), true); // a value of another kind takes the default
    }

    // The language and retention columns hold the state expected after the merge onto a local "en"
    // and 90 days. The last column counts change signals: 0 when the merge leaves the state as it
    // was, and 1 however many fields arrive.
    void cloudMerge_data()
    {
        QTest::addColumn<Map>("cloud");
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("retention");
        QTest::addColumn<int>("notifications");
        QTest::newRow("nothing in the cloud") << Map{} << "en" << 90 << 0;
        QTest::newRow("only the clean-up flag") << Map{{"auto_cleanup_enabled", false}} << "en" << 90 << 0;
        QTest::newRow("same as local") << Map{{"language", "en"}, {"retention_days", 90}} << "en" << 90 << 0;
        QTest::newRow("hindi in the cloud") << Map{{"language", "hi"}} << "hi" << 90 << 1;
        QTest::newRow("retention in the cloud") << Map{{"retention_days", 365}, {"theme_is_dark", true}} << "en" << 365 << 1;
        // 30.0 is a real number where a whole one is expected, and that rejects the entire
        // document: "hi" is dropped too, so the state stays at "en" and 90 without a signal.
        QTest::newRow("real retention fails the merge") << Map{{"language", "hi"}, {"retention_days", 30.0}} << "en" << 90 << 0;
        QTest::newRow("number as language fails the merge") << Map{{"language", 7}} << "en" << 90 << 0;
    }

    void cloudMerge()
    {
        QFETCH(Map, cloud);
        QFETCH(int, notifications);
        Fixture f;
        f.prefs().setString(QStringLiteral("language"), QStringLiteral("en"));
        // The first row writes nothing at all, so it covers a document that does not exist and not
        // an empty one.
        if (!cloud.isEmpty())
            f.writeCloud(cloud);
        // The spy is attached before the holder is built, so a signal raised by the building
        // itself would be counted and break the rows that expect 0.
        QSignalSpy changed(&settingsProvider(f.scope), &state::ProviderBase::changed);
        f.settings();
        f.settle();
        QTEST(f.settings().value().languageCode(), "language");
        QTEST(f.settings().value().retentionDays(), "retention");
        // The locale must follow the language code whether that came from the preferences or the
        // cloud.
        QCOMPARE(f.settings().value().locale().language(), QLocale(f.settings().value().languageCode()).language());
        QCOMPARE(changed.count(), notifications);
        if (notifications && cloud.contains(QStringLiteral("language"))) // the cloud copy reached the preferences
            QCOMPARE(f.prefs().getString(QStringLiteral("language")), cloud.value(QStringLiteral("language")).toString());
    }

    // A remembered session reads its cloud settings once its refresh has confirmed it, though
    // the holder was built before.
    void aRememberedShopReadsItsCloudSettingsOnceConfirmed()
    {
        test::AccountFixture fx;
        const QString uid = fx.createAccount(QStringLiteral("asha@shop.in"), QStringLiteral("secret123"));
        async::runSync(fx.identity().signInWithEmailAndPassword(QStringLiteral("asha@shop.in"), QStringLiteral("secret123")));
        async::runSync(fx.database().doc(QStringLiteral("users/%1/settings/user_settings").arg(uid)).set({{"language", "te"}}));
        // The hold must be in place before the identity client restarts, or the refresh could
        // finish before the test sees the unconfirmed state.
        test::HeldRefresh refresh(fx.backend().identity());
        fx.restartIdentityClient();
        async::runSync(OfflineStorageService::initialize());

        SettingsNotifier &settings = settingsProvider(fx.scope()).notifier();
        QTRY_VERIFY(refresh.waiting() > 0); // the session is not confirmed yet
        // Once the database is idle, a read started too early would have been answered, so "en"
        // below shows that the holder is really waiting.
        test::waitForIdle(fx.database());
        QCOMPARE(settings.value().languageCode(), QStringLiteral("en"));
        refresh.release();
        // The same holder changes here; it is neither invalidated nor built again.
        QTRY_COMPARE(settings.value().languageCode(), QStringLiteral("te"));
    }

    void aLanguageChosenDuringTheCloudReadWins()
    {
        Fixture f;
        f.writeCloud(Map{{"language", "hi"}, {"retention_days", 30}});
        f.settings().setLanguage(QStringLiteral("te")); // the cloud read is still under way
        f.settle();
        QCOMPARE(f.settings().value().languageCode(), QStringLiteral("te"));
        // The local choice protects only its own field: the cloud's "hi" loses to "te", while the
        // cloud's 30 days is still taken.
        QCOMPARE(f.settings().value().retentionDays(), 30);
        f.flush();
        // The chosen language must also replace "hi" in the cloud, or the next load would bring
        // the old one back.
        QCOMPARE(f.cloud().value(QStringLiteral("language")), Value("te"));
    }

    void settersWriteThroughTheMirror()
    {
        Fixture f;
        QSignalSpy changed(&settingsProvider(f.scope), &state::ProviderBase::changed);
        // The state and its single signal are there as soon as the setter returns; the preferences
        // and the cloud are checked only after the flush.
        f.settings().setRetentionDays(180);
        QCOMPARE(f.settings().value().retentionDays(), 180);
        QCOMPARE(changed.count(), 1);
        f.flush();
        QCOMPARE(f.prefs().getInt(QStringLiteral("retention_days")), 180);
        QCOMPARE(f.cloud().value(QStringLiteral("retention_days")), Value(180));

        f.settings().setLanguage(QStringLiteral("hi"));
        QCOMPARE(f.settings().value().locale().language(), QLocale::Hindi);
        f.flush();
        QCOMPARE(f.prefs().getString(QStringLiteral("language")), QStringLiteral("hi"));
    }

    void signedOutLanguageStaysLocal()
    {
        Fixture f(false);
        f.settings().setLanguage(QStringLiteral("hi"));
        f.flush();
        QCOMPARE(f.prefs().getString(QStringLiteral("language")), QStringLiteral("hi"));
        // Signing in comes last and serves only to read the document; the language was set and
        // flushed while signed out, so no document may exist.
        test::signInForRules(f.db, kUid);
        QVERIFY(!async::runSync(f.db.doc(kSettingsDoc).get()).exists());
    }

    void invalidationBuildsANewHolderFromThePreferences()
    {
        Fixture f;
        auto &provider = settingsProvider(f.scope);
        f.settings().setLanguage(QStringLiteral("te"));
        f.flush();
        // A sign-out: the user's keys leave the preferences and the new holder starts afresh.
        QSignalSpy changed(&provider, &state::ProviderBase::changed);
        // The keys have to go before the invalidation, because the new holder loads from the
        // preferences and would otherwise find "te" again.
        async::runSync(OfflineStorageService::clearUserLocalSettings());
        test::signOutForRules(f.db);
        provider.invalidate();
        f.settle();
        // The one signal is the replacement of the holder; signed out, no cloud copy arrives to
        // add a second.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(provider.value().languageCode(), QStringLiteral("en"));
        // The next sign-in: the cloud copy brings Telugu back.
        test::signInForRules(f.db, kUid);
        // The value is read only after settling, so the new holder's cloud read has to start with
        // the invalidation and not with that first read.
        provider.invalidate();
        f.settle();
        QCOMPARE(provider.value().languageCode(), QStringLiteral("te"));
    }

    // ---- Theme settings ----

    void noStoredThemeGivesTheDefaults()
    {
        Fixture f;
        AppColors::updatePrimary(QColor(0x3B, 0x82, 0xF6)); // left over from a previous user
        QSignalSpy changed(&themeSettingsProvider(f.scope), &state::ProviderBase::changed);
        // Building the holder applies its colour at once, even when it is the default, and so
        // replaces the blue set above before any event runs.
        const ThemeSettingsModel &theme = f.theme().value();
        QCOMPARE(theme.toJson(), ThemeSettingsModel().toJson());
        QCOMPARE(AppColors::primary, QColor(0x10, 0xB9, 0x81));
        f.settle();
        QCOMPARE(changed.count(), 0); // nothing in the cloud: nothing changes
        // Defaults are used but not stored, so loading alone leaves no theme key behind.
        QVERIFY(!f.prefs().containsKey(QStringLiteral("theme_settings")));
    }

    // Each row gives the stored text and the theme it must load as. Missing keys take their
    // defaults one by one, whereas a value of the wrong kind or broken JSON discards the whole
    // theme.
    void storedThemes_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("hex");
        QTest::addColumn<double>("scale");
        QTest::addColumn<bool>("dark");
        QTest::newRow("complete") << R"({"primaryColorHex":"#8B5CF6","fontFamily":"Lato","fontSizeScale":0.85,"useDarkMode":true,"useSystemTheme":false})"
                                  << "#8B5CF6" << 0.85 << true;
        QTest::newRow("missing keys") << R"({"primaryColorHex":"#F59E0B"})" << "#F59E0B" << 1.0 << false;
        // The valid #F59E0B is lost together with the bad scale, so the default #10B981 is
        // expected.
        QTest::newRow("scale as text") << R"({"primaryColorHex":"#F59E0B","fontSizeScale":"big"})" << "#10B981" << 1.0 << false;
        // Loading does not limit the scale, unlike the setter, which would turn 1.6 into 1.4.
        QTest::newRow("out of range scale is kept") << R"({"fontSizeScale":1.6})" << "#10B981" << 1.6 << false;
        QTest::newRow("not json") << "{oops" << "#10B981" << 1.0 << false;
    }

    void storedThemes()
    {
        QFETCH(QString, stored);
        QFETCH(QString, hex);
        QFETCH(double, scale);
        QFETCH(bool, dark);
        Fixture f(false);
        f.prefs().setString(QStringLiteral("theme_settings"), stored);
        const ThemeSettingsModel &theme = f.theme().value();
        QCOMPARE(theme.primaryColorHex(), hex);
        QCOMPARE(theme.fontSizeScale(), scale);
        QCOMPARE(theme.useDarkMode(), dark);
        QCOMPARE(AppColors::primary, QColor(hex));
    }

    void commandsChangeSaveAndRecolour()
    {
        Fixture f;
        auto &theme = f.theme();
        QColor seenByWatcher;
        // The colour is sampled inside the signal, so the check below fails if watchers are told
        // before AppColors has changed.
        connect(&themeSettingsProvider(f.scope), &state::ProviderBase::changed, this, [&] { seenByWatcher = AppColors::primary; });
        theme.setPrimaryColor(QStringLiteral("#3B82F6"));
        QCOMPARE(seenByWatcher, QColor(0x3B, 0x82, 0xF6)); // recoloured before watchers rebuild
        QCOMPARE(appThemeProvider(f.scope).value().primary, QColor(0x3B, 0x82, 0xF6));
        QCOMPARE(appDarkThemeProvider(f.scope).value().primary, QColor(0x3B, 0x82, 0xF6));

        // The setter limits the scale to 0.8 through 1.4, so 2.0 becomes 1.4 and 0.5 becomes 0.8.
        theme.setFontSizeScale(2.0);
        QCOMPARE(theme.value().fontSizeScale(), 1.4);
        theme.setFontSizeScale(0.5);
        QCOMPARE(theme.value().fontSizeScale(), 0.8);
        theme.setFontFamily(QStringLiteral("Poppins"));
        QCOMPARE(AppColors::primary, QColor(0x3B, 0x82, 0xF6));
        f.flush();

        // A save writes the theme as JSON text and also the dark and system flags under keys of
        // their own; the cloud keeps the theme as a nested map.
        QCOMPARE(f.prefs().getString(QStringLiteral("theme_settings")), themeJson(theme.value()));
        QCOMPARE(f.prefs().getBool(QStringLiteral("theme_is_dark")), false);
        QCOMPARE(f.prefs().getBool(QStringLiteral("theme_use_system")), false);
        const Map cloud = f.cloud();
        QCOMPARE(cloud.value(QStringLiteral("theme_settings")), Value(theme.value().toJson()));
        // The map keeps the order in which the model wrote its keys; sorted by name, fontFamily
        // would come before primaryColorHex.
        QCOMPARE(cloud.value(QStringLiteral("theme_settings")).toMap().keys().first(), QStringLiteral("primaryColorHex"));
    }

    void themeModes()
    {
        Fixture f(false);
        auto &theme = f.theme();
        auto &mode = userThemeModeProvider(f.scope);
        QCOMPARE(mode.value(), ThemeMode::light);
        theme.setUseSystemTheme(true);
        QCOMPARE(mode.value(), ThemeMode::system);
        theme.setDarkMode(true); // leaves the system's choice
        QCOMPARE(mode.value(), ThemeMode::dark);
        QCOMPARE(theme.value().useSystemTheme(), false);
        // Addresses are compared, so currentTheme must return the dark provider's own object and
        // not an equal copy.
        QCOMPARE(&currentTheme(f.scope), &appDarkThemeProvider(f.scope).value());
        // The system flag was cleared by the previous command, so switching dark off leads to
        // light and not back to system.
        theme.setDarkMode(false);
        QCOMPARE(mode.value(), ThemeMode::light);
        QCOMPARE(currentTheme(f.scope).palette.color(QPalette::Window), QColor("#F8FAFC"));
    }

    void unparseableColourUsesTheDefaultGreen()
    {
        Fixture f(false);
        f.theme().setPrimaryColor(QStringLiteral("#ZZZZZZ"));
        // The model keeps the text as entered; only the colours derived from it fall back to the
        // default.
        QCOMPARE(f.theme().value().primaryColorHex(), QStringLiteral("#ZZZZZZ"));
        QCOMPARE(AppColors::primary, QColor(0x10, 0xB9, 0x81));
        QCOMPARE(appThemeProvider(f.scope).value().primary, QColor(0x10, 0xB9, 0x81));
    }

    void resetToDefaultWritesNothing()
    {
        Fixture f;
        f.theme().setPrimaryColor(QStringLiteral("#EF4444"));
        f.settle(); // the holder's own cloud read is over
        f.flush();
        async::runSync(OfflineStorageService::clearUserLocalSettings()); // as the account deletion does
        // Taken after the flush, so the save of #EF4444 is already included and any later
        // difference must come from the reset.
        const Map cloudBefore = f.cloud();
        f.theme().resetToDefault();
        f.flush();
        QCOMPARE(f.theme().value().primaryColorHex(), QStringLiteral("#10B981"));
        QCOMPARE(AppColors::primary, QColor(0x10, 0xB9, 0x81));
        QVERIFY(!f.prefs().containsKey(QStringLiteral("theme_settings")));
        QCOMPARE(f.cloud(), cloudBefore);

        // Unlike resetToDefault above, this command stores the defaults explicitly, so the key is
        // back in the preferences.
        f.theme().resetToDefaults(); // the screen's Reset saves
        f.flush();
        QCOMPARE(f.prefs().getString(QStringLiteral("theme_settings")), themeJson(ThemeSettingsModel()));
    }

    void cloudThemeArrivesAfterTheDelayAndIsSavedAgain()
    {
        Fixture f;
        const ThemeSettingsModel same;
        f.writeCloud(Map{{"theme_settings", Value(same.toJson())}});
        QSignalSpy changed(&themeSettingsProvider(f.scope), &state::ProviderBase::changed);
        f.theme();
        QVERIFY(!f.prefs().containsKey(QStringLiteral("theme_is_dark")));
        // App settings stay silent when the cloud equals the local values, but a theme from the
        // cloud is applied without that comparison.
        QTRY_COMPARE(changed.count(), 1); // the same theme still replaces the state
        f.flush();
        QCOMPARE(f.prefs().getString(QStringLiteral("theme_settings")), themeJson(same));
        QCOMPARE(f.prefs().getBool(QStringLiteral("theme_is_dark")), false);
        QCOMPARE(f.prefs().getBool(QStringLiteral("theme_use_system")), false);
    }

    void cloudThemeRecolours()
    {
        Fixture f;
        f.writeCloud(Map{{"theme_settings", Map{{"primaryColorHex", "#EC4899"}, {"useDarkMode", true}}}});
        f.theme();
        QTRY_COMPARE(f.theme().value().primaryColorHex(), QStringLiteral("#EC4899"));
        QCOMPARE(AppColors::primary, QColor(0xEC, 0x48, 0x99));
        // The cloud map has no system flag, so it defaults to false and useDarkMode decides the
        // mode.
        QCOMPARE(userThemeModeProvider(f.scope).value(), ThemeMode::dark);
    }

    void brokenCloudThemeIsIgnored()
    {
        Fixture f;
        f.prefs().setString(QStringLiteral("theme_settings"), QStringLiteral(R"({"primaryColorHex":"#06B6D4"})"));
        f.writeCloud(Map{{"theme_settings", Map{{"fontSizeScale", "large"}}}});
        // The expectation must be registered before the holder is built; Qt Test also fails the
        // test if the message never appears.
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("Error loading theme from cloud")));
        f.theme();
        f.settle();
        // The local colour survives, so a failed cloud read neither applies part of the theme nor
        // falls back to the defaults.
        QCOMPARE(f.theme().value().primaryColorHex(), QStringLiteral("#06B6D4"));
    }

    void signedOutKeepsTheLocalTheme()
    {
        Fixture f(false);
        f.prefs().setString(QStringLiteral("theme_settings"), QStringLiteral(R"({"primaryColorHex":"#84CC16"})"));
        QSignalSpy changed(&themeSettingsProvider(f.scope), &state::ProviderBase::changed);
        f.theme();
        f.settle();
        QCOMPARE(changed.count(), 0);
        QCOMPARE(f.theme().value().primaryColorHex(), QStringLiteral("#84CC16"));
    }

    void discardedHolderDoesNotApplyItsCloudRead()
    {
        Fixture f;
        f.writeCloud(Map{{"theme_settings", Map{{"primaryColorHex", "#EF4444"}}}});
        auto &provider = themeSettingsProvider(f.scope);
        // Builds the first holder with no delay; its read is still pending because the event loop
        // has not turned yet.
        provider.notifier();
        // With ten seconds to wait, the new holder cannot have read the cloud by the time of the
        // checks, so #EF4444 could only come from the old one.
        provider.setCloudLoadDelay(10s); // the new holder waits long
        provider.invalidate();           // the old holder's read must not land
        f.settle();
        QCOMPARE(provider.value().primaryColorHex(), QStringLiteral("#10B981"));
        QCOMPARE(AppColors::primary, QColor(0x10, 0xB9, 0x81));
    }
};

// Supplies main() with the application object and event loop that the asynchronous reads rely on.
// The moc include below is needed because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(TestSettingsProviders)
#include "tst_settings_providers.moc"
