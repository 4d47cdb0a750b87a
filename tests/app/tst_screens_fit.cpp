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

#include <QAbstractItemView>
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
        const auto check = [&](const QString &step) {
            // The lists fill from the database after the page shows: wait for a whole layout,
            // and report what is still cut when it never comes.
            QStringList cut;
            QTest::qWaitFor([&] { return (cut = test::cutTexts(&app)).isEmpty(); }, test::kWaitMs);
            test::saveScreenshot(&app, QStringLiteral("fit-%1-%2-%3").arg(language, QString::number(width), QString(step).mid(1).replace(QLatin1Char('/'), QLatin1Char('-'))));
            for (const QString &entry : cut)
                failures << step + QStringLiteral(": ") + entry;
            // A page no wider than the window: one that holds it wider is cut at the screen's edge.
            if (app.width() != width)
                failures << step + QStringLiteral(": the window is held %1 pixels wide").arg(app.width());
            // What every sale needs stays in view, never below a scroll.
            for (auto *needed : app.findChildren<QWidget *>(QStringLiteral("checkoutButton"))) {
                if (needed->isVisible() && needed->visibleRegion().boundingRect() != needed->rect())
                    failures << step + QStringLiteral(": checkoutButton is partly hidden");
            }
        };
        for (const QString &location : locations) {
            app.router().go(location);
            QTRY_COMPARE(app.router().location(), location);
            check(location);
            if (location != QStringLiteral("/khata"))
                continue;
            // A customer who owes, with a history: beside the list, or a page of its own on a phone.
            auto *list = app.findChild<QAbstractItemView *>(QStringLiteral("khataCustomerList"));
            QVERIFY(list);
            QTRY_VERIFY(list->model()->rowCount() > 0);
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(0, 0)).center());
            const auto opened = [&] {
                if (auto *name = app.findChild<QWidget *>(QStringLiteral("panelName")); name && name->isVisible())
                    return true;
                // The page of its own, loaded and at rest after its slide in.
                QWidget *page = app.router().currentPage();
                auto *phone = page ? page->findChild<QWidget *>(QStringLiteral("detailPhone")) : nullptr;
                return app.router().location().startsWith(QStringLiteral("/customer/")) && phone && phone->isVisible()
                       && page->mapTo(&app, QPoint(0, 0)).x() == 0;
            };
            QTRY_VERIFY(opened());
            check(QStringLiteral("/khata/customer"));
        }
        QVERIFY2(failures.isEmpty(), qPrintable(QLatin1Char('\n') + failures.join(QLatin1Char('\n'))));
    }
};

QTEST_MAIN(TestScreensFit)
#include "tst_screens_fit.moc"
