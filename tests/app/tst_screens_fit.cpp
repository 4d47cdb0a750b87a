// The shop's screens show their texts whole: at each width the program lays out for (desktop,
// small desktop, tablet, phone) and in each language, no visible label, button, drop-down or
// field of a screen cuts its text. The screens are walked in demo mode, so that every list has
// rows: long product names, customers who owe, bills of several kinds.

#include "app.h"
#include "core/services/offline_storage_service.h"
#include "features/settings/providers/settings_provider.h"
#include "platform/async/run_sync.h"
#include "platform/state/app_scope.h"
#include "router/app_router.h"

#include "features/auth/session_fixture.h"
#include "support/test_env.h"
#include "support/text_fit.h"

#include <QtTest>

using namespace tolvex;

class TestScreensFit : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void screensShowTheirTextsWhole_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("width");
        for (const char *language : {"en", "hi", "te"}) {
            for (int width : {1366, 1280, 800, 400})
                QTest::addRow("%s-%d", language, width) << QString::fromLatin1(language) << width;
        }
    }
    void screensShowTheirTextsWhole()
    {
        QFETCH(QString, language);
        QFETCH(int, width);
        test::SessionFixture fx;
        async::runSync(OfflineStorageService::initialize());
        QVERIFY(fx.settle());
        fx.run(fx.session().startDemoMode());
        settingsProvider(fx.scope()).notifier().setLanguage(language);
        TolvexApp app(fx.scope());
        app.resize(width, width > 800 ? 768 : 860);
        app.show();
        QTRY_COMPARE(app.router().location(), QStringLiteral("/billing"));
        const QStringList locations{QStringLiteral("/billing"), QStringLiteral("/khata"), QStringLiteral("/products"),
                                    QStringLiteral("/bills"), QStringLiteral("/dashboard"), QStringLiteral("/settings/general"),
                                    QStringLiteral("/settings/billing"), QStringLiteral("/settings/account")};
        QStringList failures;
        for (const QString &location : locations) {
            app.router().go(location);
            QTRY_COMPARE(app.router().location(), location);
            // The lists fill from the database after the page shows: wait for a whole layout,
            // and report what is still cut when it never comes.
            QStringList cut;
            QTest::qWaitFor([&] { return (cut = test::cutTexts(&app)).isEmpty(); }, 2000);
            test::saveScreenshot(&app, QStringLiteral("fit-%1-%2-%3").arg(language).arg(width).arg(QString(location).mid(1).replace(QLatin1Char('/'), QLatin1Char('-'))));
            for (const QString &entry : cut)
                failures << location + QStringLiteral(": ") + entry;
            // What every sale needs stays in view, never below a scroll.
            for (auto *needed : app.findChildren<QWidget *>(QStringLiteral("checkoutButton"))) {
                if (needed->isVisible() && needed->visibleRegion().boundingRect() != needed->rect())
                    failures << location + QStringLiteral(": checkoutButton is partly hidden");
            }
        }
        QVERIFY2(failures.isEmpty(), qPrintable(QLatin1Char('\n') + failures.join(QLatin1Char('\n'))));
    }
};

QTEST_MAIN(TestScreensFit)
#include "tst_screens_fit.moc"
