#include "app.h"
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

#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QtTest>

using namespace std::chrono_literals;
using namespace tolvex;

class TestApp : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void updateCheckIsScheduledAtMostOncePerSixHours()
    {
        test::TestEnv env;
        ScopedFixedClock clock(Timestamp::fromMillis(1'700'000'000'000));
        state::AppScope scope;
        TolvexApp app(scope);
        QVERIFY(app.lastRebuildScheduledCheck()); // the first build of the process
        Clock::advance(5h + 59min);
        app.rebuild();
        QVERIFY(!app.lastRebuildScheduledCheck());
        Clock::advance(1min);
        app.rebuild();
        QVERIFY(app.lastRebuildScheduledCheck());
        app.rebuild();
        QVERIFY(!app.lastRebuildScheduledCheck());
    }

    void settingsApplyAtOnce()
    {
        test::TestEnv env;
        state::AppScope scope;
        async::runSync(OfflineStorageService::initialize());
        TolvexApp app(scope);
        const qreal base = QApplication::font().pixelSize() > 0 ? QApplication::font().pixelSize()
                                                                 : QApplication::font().pointSizeF();
        themeSettingsProvider(scope).notifier().setFontSizeScale(1.2);
        const qreal scaled = QApplication::font().pixelSize() > 0 ? QApplication::font().pixelSize()
                                                                   : QApplication::font().pointSizeF();
        QVERIFY2(scaled > base, qPrintable(QStringLiteral("%1 -> %2").arg(base).arg(scaled)));

        const QColor lightWindow = QApplication::palette().color(QPalette::Window);
        themeSettingsProvider(scope).notifier().setDarkMode(true);
        QVERIFY(QApplication::palette().color(QPalette::Window).lightness() < lightWindow.lightness());

        settingsProvider(scope).notifier().setLanguage(QStringLiteral("hi"));
        const auto installed = AppLocalizations::of(app.router().currentPage());
        QVERIFY(installed);
        QCOMPARE(installed->locale().language(), QLocale::Hindi);
    }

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
        RemoteConfigState::reset();
    }

    void tappingAnEmptyPartOfAPageEndsTextInput()
    {
        test::TestEnv env;
        state::AppScope scope;
        scope.get<AppRouter>().routes().setBuilder(QStringLiteral("/login"), [](const RouteContext &) -> QWidget * {
            auto *page = new QWidget;
            auto *layout = new QVBoxLayout(page);
            auto *field = new QLineEdit(page);
            field->setObjectName(QStringLiteral("email"));
            auto *note = new QLabel(QStringLiteral("Sign in to your shop"), page);
            note->setObjectName(QStringLiteral("note"));
            layout->addWidget(field);
            layout->addWidget(note);
            return page;
        });
        TolvexApp app(scope);
        app.resize(800, 600);
        app.show();
        QVERIFY(QTest::qWaitForWindowActive(&app));
        QTRY_VERIFY(app.findChild<QLineEdit *>(QStringLiteral("email"))); // after the session settles
        auto *field = app.findChild<QLineEdit *>(QStringLiteral("email"));
        field->setFocus();
        QTRY_VERIFY(field->hasFocus());
        QTest::mouseClick(field, Qt::LeftButton); // a control that takes focus keeps it
        QVERIFY(field->hasFocus());
        QTest::mouseClick(app.findChild<QLabel *>(QStringLiteral("note")), Qt::LeftButton);
        QVERIFY(!field->hasFocus());
    }
};

QTEST_MAIN(TestApp)
#include "tst_app.moc"
