#pragma once

// What the start-up's tests share: one start against a throw-away data folder, with the program's
// steps except where a test replaces them, and the window saved at desktop and phone sizes.

#include "app_startup.h"
#include "app_window.h"
#include "backend/remote_config/remote_config_service.h"
#include "core/config/remote_config_state.h"
#include "core/services/error_logging_service.h"
#include "core/widgets/splash_screen.h"
#include "platform/async/run_sync.h"
#include "platform/clock/clock.h"
#include "platform/docdb/document_database.h"
#include "platform/state/app_scope.h"

#include "support/test_database.h"
#include "support/test_env.h"
#include "support/waits.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include <memory>
#include <vector>

namespace tolvex::test::startup {

// Saves the window at desktop and phone sizes when TOLVEX_SCREENSHOTS names a folder.
inline void screenshots(QWidget &window, const QString &name)
{
    const QString folder = qEnvironmentVariable("TOLVEX_SCREENSHOTS");
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    window.show();
    for (const QSize size : {QSize(1280, 800), QSize(400, 800)}) {
        window.resize(size);
        QCoreApplication::processEvents();
        window.grab().save(QStringLiteral("%1/%2-%3.png").arg(folder, name, QString::number(size.width())));
    }
}

// One start against a throw-away data folder, with the program's steps except where a test
// replaces them; the application proper is a plain label unless the test asks for the real one.
struct StartupFixture {
    // A data folder of its own, or one that outlives the fixture (a start after another).
    std::unique_ptr<test::TestEnv> ownEnv;
    test::TestEnv &env;
    ScopedFixedClock clock{Timestamp::fromMillis(1'700'000'000'000)};
    state::AppScope scope;
    AppWindow window;
    StartupServices services = StartupServices::standard(scope);
    std::unique_ptr<AppStartup> startup;
    QStringList ran;

    explicit StartupFixture(test::TestEnv *sharedEnv = nullptr)
        : ownEnv(sharedEnv ? nullptr : std::make_unique<test::TestEnv>()), env(sharedEnv ? *sharedEnv : *ownEnv)
    {
        QCoreApplication::setApplicationVersion(QStringLiteral("1.2.0"));
        RemoteConfigState::reset();
        services.buildApplication = [] {
            auto *app = new QLabel(QStringLiteral("application"));
            app->setObjectName(QStringLiteral("application"));
            return app;
        };
        services.background.clear();
        window.resize(800, 600);
    }
    ~StartupFixture() { backend::RemoteConfigService::uninstall(); }

    void writeRemoteConfig(const QByteArray &json)
    {
        QFile file(env.dataDir() + QStringLiteral("/remote_config.json"));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(json);
    }

    // The error log as an administrator reads it, once a shop has signed in: nobody is signed
    // in during the start, so the entries wait in the device's queue until then. Whether at least
    // `atLeast` entries came; `found` holds what was read last.
    [[nodiscard]] bool errorLogs(std::vector<docdb::Map> &found, std::size_t atLeast = 1)
    {
        auto *db = scope.find<docdb::DocumentDatabase>();
        found.clear();
        if (!db)
            return false;
        return QTest::qWaitFor([&] {
            test::signInForRules(*db, QStringLiteral("shop-a"));
            async::runSync(ErrorLoggingService::flushOfflineQueue());
            test::signInForRules(*db, QStringLiteral("owner"), {}, true);
            const auto snapshot = async::runSync(db->collection(QStringLiteral("error_logs")).get());
            test::signOutForRules(*db);
            found.clear();
            for (const auto &doc : snapshot.docs())
                found.push_back(doc.data());
            return found.size() >= atLeast;
        }, test::kWaitMs);
    }

    AppStartup::Outcome run()
    {
        if (!startup)
            startup = std::make_unique<AppStartup>(scope, window, services);
        QSignalSpy done(startup.get(), &AppStartup::finished);
        startup->start();
        [&] { QVERIFY(!done.isEmpty() || done.wait(test::kWaitMs)); }();
        return done.isEmpty() ? AppStartup::Outcome::Error : done.first().first().value<AppStartup::Outcome>();
    }

    // Presses a button of the shown screen and waits for the next outcome.
    AppStartup::Outcome press(const char *button, QString *splashMessage = nullptr)
    {
        QSignalSpy done(startup.get(), &AppStartup::finished);
        auto *b = window.content()->findChild<QPushButton *>(QLatin1String(button));
        [&] { QVERIFY(b); }();
        b->click();
        if (splashMessage) {
            auto *splash = qobject_cast<SplashScreen *>(window.content());
            *splashMessage = splash ? splash->shownText() : QString();
        }
        [&] { QVERIFY(!done.isEmpty() || done.wait(test::kWaitMs)); }();
        return done.first().first().value<AppStartup::Outcome>();
    }
};

} // namespace tolvex::test::startup
