/*
 * Runs the real application widget, TolvexApp, against throw-away data and checks behaviour that
 * shows only when its parts work together: scheduled update checks, settings taking effect,
 * translated screens, banner nesting and keyboard focus. A test prepares its data folder, scope
 * and any state the app must find at start-up, builds the app, then acts through providers, the
 * router or simulated input. The two helpers at the top find untranslated text by comparing what
 * visible widgets show with the translation tables. The QApplication's font and palette and
 * RemoteConfigState outlive a single test, so changes to them can reach the tests that follow.
 */
#include "app.h"
#include "app_routes.h"
#include "core/config/remote_config_state.h"
#include "shared/widgets/announcement_banner.h"
#include "shared/widgets/update_banner.h"
#include "core/services/offline_storage_service.h"
#include "features/settings/providers/settings_provider.h"
#include "features/settings/providers/theme_settings_provider.h"
#include "l10n/app_localizations.h"
#include "platform/async/run_sync.h"
#include "platform/clock/clock.h"
#include "platform/state/app_scope.h"
#include "router/app_router.h"

#include "support/test_env.h"
#include "features/auth/session_fixture.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>
#include <QtTest>

using namespace std::chrono_literals;
using namespace tolvex;

namespace {

// Which user the session remembers before the app is built. The table rows carry it as an int and
// the test casts it back.
enum class Account { signedOut, noShop, shop };

// The English texts that have a translation in `language`.
QSet<QString> translatableEnglish(const QString &language)
{
    QSet<QString> texts;
    // A text whose lookup in `language` equals the English is left out, because seeing it on
    // screen would prove nothing. The set holds texts, not keys: if two keys share one English
    // text and only one of them is translated, the text still counts.
    for (const QString &key : AppLocalizations::keys()) {
        const QString english = AppLocalizations::lookup(QStringLiteral("en"), key);
        if (!english.isEmpty() && AppLocalizations::lookup(language, key) != english)
            texts.insert(english);
    }
    return texts;
}

// Texts shown under `root` (labels and buttons) that are English although `language` has them.
QStringList untranslated(QWidget *root, const QString &language, const QStringList &keptEnglish)
{
    // An exception must equal the English text exactly, since it is removed from the set by value.
    QSet<QString> english = translatableEnglish(language);
    for (const QString &text : keptEnglish)
        english.remove(text);
    QStringList found;
    for (QWidget *widget : root->findChildren<QWidget *>()) {
        // Visibility is judged relative to `root`, so widgets on hidden pages are skipped even
        // though findChildren returns them.
        if (!widget->isVisibleTo(root))
            continue;
        QStringList shown;
        if (auto *label = qobject_cast<QLabel *>(widget))
            shown << label->text();
        if (auto *button = qobject_cast<QAbstractButton *>(widget))
            shown << button->text();
        for (const QString &text : shown) {
            // Only a whole text matches, apart from spaces at its ends: an English word inside a
            // longer text is not reported. The object name goes with the text so that a failed
            // comparison tells which widget to look at.
            if (english.contains(text.trimmed()))
                found << widget->objectName() + QStringLiteral(": ") + text;
        }
    }
    return found;
}

} // namespace

class TestApp : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Keep this test first: it expects its app to be the first one built in the process, and Qt
    // Test runs the slots in the order they are declared.
    void updateCheckIsScheduledAtMostOncePerSixHours()
    {
        test::TestEnv env;
        // The clock is fixed before the app is built, because building it already schedules the
        // first check, from which the six hours count.
        ScopedFixedClock clock(Timestamp::fromMillis(1'700'000'000'000));
        state::AppScope scope;
        TolvexApp app(scope);
        QVERIFY(app.lastRebuildScheduledCheck()); // the first build of the process
        Clock::advance(5h + 59min);
        app.rebuild();
        QVERIFY(!app.lastRebuildScheduledCheck());
        // This reaches exactly six hours, so the limit itself is included. It also shows that the
        // refused rebuild at 5 h 59 min did not restart the period, or only one minute would have
        // passed.
        Clock::advance(1min);
        app.rebuild();
        QVERIFY(app.lastRebuildScheduledCheck());
        app.rebuild();
        QVERIFY(!app.lastRebuildScheduledCheck());
    }

    // No check here waits or retries, so a setting that took effect only on a later pass of the
    // event loop would fail.
    void settingsApplyAtOnce()
    {
        test::TestEnv env;
        state::AppScope scope;
        async::runSync(OfflineStorageService::initialize());
        TolvexApp app(scope);
        // QFont gives a pixel size of -1 when its size was set in points, and the point size is
        // read instead. Both readings must come out in the same unit for the comparison to mean
        // anything.
        const qreal base = QApplication::font().pixelSize() > 0 ? QApplication::font().pixelSize()
                                                                 : QApplication::font().pointSizeF();
        themeSettingsProvider(scope).notifier().setFontSizeScale(1.2);
        const qreal scaled = QApplication::font().pixelSize() > 0 ? QApplication::font().pixelSize()
                                                                   : QApplication::font().pointSizeF();
        QVERIFY2(scaled > base, qPrintable(QStringLiteral("%1 -> %2").arg(base).arg(scaled)));

        // The colour is only compared with the later one, so the light theme has to be in force at
        // this point.
        const QColor lightWindow = QApplication::palette().color(QPalette::Window);
        themeSettingsProvider(scope).notifier().setDarkMode(true);
        QVERIFY(QApplication::palette().color(QPalette::Window).lightness() < lightWindow.lightness());

        settingsProvider(scope).notifier().setLanguage(QStringLiteral("hi"));
        const auto installed = AppLocalizations::of(app.router().currentPage());
        QVERIFY(installed);
        QCOMPARE(installed->locale().language(), QLocale::Hindi);
    }

    // Every built screen reads the chosen language when it first shows, built before it was
    // attached to the window or not, and follows a change of language.
    void builtScreensReadTheChosenLanguage_data()
    {
        QTest::addColumn<int>("account");
        QTest::addColumn<QString>("location");
        QTest::addColumn<int>("width");
        QTest::addColumn<QStringList>("keptEnglish"); // texts that the screen shows in English by design
        // The sign-in screens and the desktop sidebar keep English texts by design; these are the
        // screens that show translated texts.
        QTest::newRow("shop set-up") << int(Account::noShop) << "/shop-setup" << 1280 << QStringList{"Set Up Your Shop"};
        QTest::newRow("phone shell") << int(Account::shop) << "/billing" << 400 << QStringList{};
        QTest::newRow("tablet shell") << int(Account::shop) << "/khata" << 800 << QStringList{};
    }
    void builtScreensReadTheChosenLanguage()
    {
        QFETCH(int, account);
        QFETCH(QString, location);
        QFETCH(int, width);
        QFETCH(QStringList, keptEnglish);
        test::SessionFixture fx;
        async::runSync(OfflineStorageService::initialize());
        if (Account(account) != Account::signedOut) {
            const bool shop = Account(account) == Account::shop;
            // isShopSetupComplete decides where the app opens: with true the test awaits /billing,
            // with false /shop-setup.
            fx.rememberedUser(shop ? docdb::Map{{"shopName", "Asha Stores"}, {"isShopSetupComplete", true}}
                                   : docdb::Map{{"ownerName", "Asha"}, {"isShopSetupComplete", false}});
        }
        QVERIFY(fx.settle());
        // Hindi is chosen before the app exists, so this part covers screens built with the
        // language already set; the switch to Telugu further down covers screens already showing.
        settingsProvider(fx.scope()).notifier().setLanguage(QStringLiteral("hi"));
        TolvexApp app(fx.scope());
        app.resize(width, 800);
        app.show();
        // The app's own opening navigation has to finish before the test asks for another page.
        // The tablet row, for example, waits for /billing first and then goes to /khata.
        QTRY_COMPARE(app.router().location(), Account(account) == Account::shop ? QStringLiteral("/billing") : location);
        app.router().go(location);
        QTRY_COMPARE(app.router().location(), location);
        // Comparing with an empty list, rather than checking a count, makes a failure print the
        // texts left in English.
        QTRY_COMPARE(untranslated(&app, QStringLiteral("hi"), keptEnglish), QStringList());
        test::saveScreenshot(&app, QStringLiteral("hindi-") + QString(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-')));

        settingsProvider(fx.scope()).notifier().setLanguage(QStringLiteral("te"));
        QTRY_COMPARE(untranslated(&app, QStringLiteral("te"), keptEnglish), QStringList());
        settingsProvider(fx.scope()).notifier().setLanguage(QStringLiteral("en"));
    }

    // Checks how the widgets are nested, not where they are drawn: the update banner holds the
    // announcement banner, which holds the router's view.
    void bannersStandAboveThePages()
    {
        test::TestEnv env;
        state::AppScope scope;
        RemoteConfigState::setAnnouncement(QStringLiteral("Closed on Sunday"));
        TolvexApp app(scope);
        app.resize(800, 600);
        app.show();
        auto *banner = app.findChild<AnnouncementBanner *>();
        QVERIFY(banner);
        QTRY_VERIFY(banner->isAnnouncementShown());
        QVERIFY(banner->isAncestorOf(app.router().view()));
        QVERIFY(app.findChild<UpdateBanner *>()->isAncestorOf(banner));
        // The announcement is not tied to this test's scope, so it is cleared here to keep it from
        // later tests.
        RemoteConfigState::reset();
    }

    void tappingAnEmptyPartOfAPageEndsTextInput()
    {
        test::TestEnv env;
        state::AppScope scope;
        // The builder is replaced before the app is built. With nobody signed in the router ends
        // at /login, and so shows this small page in place of the real sign-in screen.
        appRouter(scope).routes().setBuilder(QStringLiteral("/login"), [](const RouteContext &) -> QWidget * {
            auto *page = new QWidget;
            auto *layout = new QVBoxLayout(page);
            auto *field = new QLineEdit(page);
            field->setObjectName(QStringLiteral("email"));
            auto *note = new QLabel(QStringLiteral("Sign in to your shop"), page);
            note->setObjectName(QStringLiteral("note"));
            auto *message = new QPlainTextEdit(page);
            message->setObjectName(QStringLiteral("message"));
            layout->addWidget(field);
            layout->addWidget(note);
            layout->addWidget(message);
            return page;
        });
        TolvexApp app(scope);
        app.resize(800, 600);
        app.show();
        // A widget has keyboard focus only while its window is active, so the focus checks below
        // depend on this wait.
        QVERIFY(QTest::qWaitForWindowActive(&app));
        QTRY_VERIFY(app.findChild<QLineEdit *>(QStringLiteral("email"))); // after the session settles
        auto *field = app.findChild<QLineEdit *>(QStringLiteral("email"));
        field->setFocus();
        QTRY_VERIFY(field->hasFocus());
        QTest::mouseClick(field, Qt::LeftButton); // a control that takes focus keeps it
        QVERIFY(field->hasFocus());
        // A plain QLabel accepts no focus by default, so a press on it stands for a press on an
        // empty part of the page.
        QTest::mouseClick(app.findChild<QLabel *>(QStringLiteral("note")), Qt::LeftButton);
        QVERIFY(!field->hasFocus());
        // A multi-line field is pressed on its text area, a part that takes no focus of its own:
        // the field takes the focus and keeps it, so that what is typed reaches it.
        auto *message = app.findChild<QPlainTextEdit *>(QStringLiteral("message"));
        QTest::mouseClick(message->viewport(), Qt::LeftButton);
        QVERIFY(message->hasFocus());
        // The keys go to whichever widget has the focus, not to the field by name, so the text
        // arrives only if the focus is really there.
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("Hi"));
        QCOMPARE(message->toPlainText(), QStringLiteral("Hi"));
        QTest::mouseClick(app.findChild<QLabel *>(QStringLiteral("note")), Qt::LeftButton);
        QVERIFY(!message->hasFocus());
    }
};

// One QApplication serves all the tests of this program. The moc include has to follow the class,
// because a Q_OBJECT class declared in a .cpp file gets its meta-object code that way.
QTEST_MAIN(TestApp)
#include "tst_app.moc"
