/*
 * Checks the service that stamps a shop's profile with its last activity, the app version and the
 * platform. Each test signs a user in or out through a fresh fixture, calls the service, and reads
 * back the profile under users/ or the error entries waiting in the preferences. The service is
 * reached through static calls that return asynchronous results, so runSync waits for each one
 * before anything is read.
 */
#include "core/config/app_version.h"
#include "core/services/user_metrics_service.h"
#include "platform/async/run_sync.h"
#include "platform/docdb/document_database.h"
#include "platform/prefs/prefs.h"
#include "platform/state/app_scope.h"
#include "support/test_database.h"
#include "support/telemetry_fixture.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using namespace tolvex;
using docdb::Map;
using docdb::Value;

class TestUserMetricsService : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs before each test. The two plain pointers are borrowed from the fixture and are valid
    // only until cleanup releases it.
    void init()
    {
        m_f = std::make_unique<test::TelemetryFixture>();
        m_prefs = &m_f->prefs();
        m_db = &m_f->db();
    }
    void cleanup() { m_f.reset(); }

    void versionTextCarriesTheBuildNumber()
    {
        // No version is set by this test, so the expected text comes from the constants compiled
        // into the program.
        async::runSync(UserMetricsService::initialize());
        QCOMPARE(UserMetricsService::appVersion(),
                 QStringLiteral(TOLVEX_VERSION) + QLatin1Char('+') + QString::number(TOLVEX_BUILD_NUMBER));
    }

    void versionFromTheStartUp()
    {
        // A version set at start-up takes the place of the compiled one. The number and the build
        // are joined by a plus sign: 2.3.4 and 56 give 2.3.4+56.
        AppVersion::set(QStringLiteral("2.3.4"), 56);
        async::runSync(UserMetricsService::initialize());
        QCOMPARE(UserMetricsService::appVersion(), QStringLiteral("2.3.4+56"));
    }

    void stampLeavesTheRestOfTheProfileAlone()
    {
        m_f->signIn(QStringLiteral("shop-a"));
        Map activity{{QStringLiteral("firstSeenAt"), QStringLiteral("2024-01-01")}};
        Map profile{{QStringLiteral("shopName"), QStringLiteral("Asha Stores")}, {QStringLiteral("activity"), activity}};
        async::runSync(m_db->doc(QStringLiteral("users/shop-a")).set(test::registeredProfile(profile)));

        // The version text is prepared first, as the stamp written by the next call carries it.
        async::runSync(UserMetricsService::initialize());
        async::runSync(UserMetricsService::trackActivity());
        const Map stored = async::runSync(m_db->doc(QStringLiteral("users/shop-a")).get()).data();
        QCOMPARE(stored.value(QStringLiteral("shopName")), Value("Asha Stores"));
        const Map stamped = stored.value(QStringLiteral("activity")).toMap();
        // The old firstSeenAt comes first and the three stamped keys follow it. The stamp is thus
        // merged into the activity map and does not replace it.
        QCOMPARE(stamped.keys(), (QStringList{"firstSeenAt", "lastActiveAt", "appVersion", "platform"}));
        QVERIFY(stamped.value(QStringLiteral("lastActiveAt")).isTimestamp());
        QCOMPARE(stamped.value(QStringLiteral("appVersion")), Value(UserMetricsService::appVersion()));
        QCOMPARE(stamped.value(QStringLiteral("platform")), Value(QSysInfo::kernelType()));
    }

    void nobodyToStamp()
    {
        async::runSync(UserMetricsService::trackActivity());
        // The first call ran with nobody signed in. The account with the admin flag signs in only
        // now, to count the profiles of all shops.
        m_f->signIn(QStringLiteral("owner"), {}, true);
        QCOMPARE(async::runSync(m_db->collection(QStringLiteral("users")).count()), 0);
        // Having no user to stamp is no failure, so no error entry may be waiting either.
        QVERIFY(!m_prefs->containsKey(QStringLiteral("pending_error_logs")));
    }

    // A shop without a profile (not set up yet) gets none from the stamp: a profile is created with
    // its registration time, which the console lists and counts shops by. Nothing is logged, and
    // the stamp of a later session goes in once the profile exists.
    void stampCreatesNoProfile()
    {
        m_f->signIn(QStringLiteral("shop-b"));
        const docdb::DocumentRef profile = m_db->doc(QStringLiteral("users/shop-b"));
        async::runSync(UserMetricsService::trackActivity());
        QVERIFY(!async::runSync(profile.get()).exists());
        async::runSync(profile.set(test::registeredProfile(Map{{QStringLiteral("shopName"), QStringLiteral("Bina Stores")}})));
        // The start of a session stamps too, and this time it finds a profile to write to.
        async::runSync(UserMetricsService::trackSessionStart(QStringLiteral("shop-b"), std::nullopt, false));
        // The dotted name reaches into the nested activity map.
        QVERIFY(async::runSync(profile.get()).get(QStringLiteral("activity.lastActiveAt")).isTimestamp());
        m_f->signIn(QStringLiteral("owner"), {}, true);
        QCOMPARE(async::runSync(m_db->collection(QStringLiteral("error_logs")).count()), 0);
        QVERIFY(!m_prefs->containsKey(QStringLiteral("pending_error_logs")));
    }

    void failedStampGoesToTheErrorLog()
    {
        m_f->signIn(QStringLiteral("shop-a"));
        // The profile exists, so the refusal further down cannot come from a missing document.
        async::runSync(m_db->doc(QStringLiteral("users/shop-a")).set(test::registeredProfile({})));
        m_f->signOut();
        // Signed out, but a remembered user id: the write is refused.
        m_prefs->setString(QStringLiteral("user_id"), QStringLiteral("shop-a"));
        async::runSync(UserMetricsService::trackActivity());
        // The error entry may be stored only after trackActivity has finished, so this waits for
        // it.
        QTRY_VERIFY(m_prefs->getStringList(QStringLiteral("pending_error_logs")).has_value());
        // Each waiting entry is one JSON text in a list of strings.
        const QJsonObject entry =
            QJsonDocument::fromJson(m_prefs->getStringList(QStringLiteral("pending_error_logs"))->first().toUtf8()).object();
        QCOMPARE(entry.value(QStringLiteral("severity")).toString(), QStringLiteral("warning"));
        QCOMPARE(entry.value(QStringLiteral("metadata")).toObject().value(QStringLiteral("context")).toString(),
                 QStringLiteral("trackActivity"));
    }

private:
    // Owns the preferences and the database that the two pointers below refer to.
    std::unique_ptr<test::TelemetryFixture> m_f;
    Prefs *m_prefs = nullptr;
    docdb::DocumentDatabase *m_db = nullptr;
};

// No widgets are involved, so a core application without a display is enough.
QTEST_GUILESS_MAIN(TestUserMetricsService)
#include "tst_user_metrics_service.moc"
