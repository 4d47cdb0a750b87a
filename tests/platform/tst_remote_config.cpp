/*
 * Runs the remote config client against an embedded service that reads its answer from a JSON file
 * in a throw-away data folder, and checks what the client then serves. Most tests follow one path:
 * build a fixture, write the file, fetch and activate, then compare values, their source and the
 * last fetch status. Where a test needs a failing or slow server, it takes the embedded service
 * away and registers its own handler for the same host. The service, its read observer and the
 * version state are shared by the whole process, so tests that change them also put them back. The
 * last tests check text conversion and version comparison without a client.
 */
#include "backend/remote_config/remote_config_service.h"
#include "platform/async/async.h"
#include "core/config/remote_config_state.h"
#include "platform/async/run_sync.h"
#include "platform/clock/clock.h"
#include "platform/deployment/deployment_config.h"
#include "platform/http/http_client.h"
#include "platform/remote_config/remote_config.h"

#include "support/test_env.h"

#include <QFile>
#include <QSemaphore>
#include <QtTest>

using namespace std::chrono_literals;
using namespace tolvex;
using namespace tolvex::remote_config;

namespace {

// Replaces the whole file, so a second call in one test leaves nothing of the first content. The
// bytes are on disk once `file` goes out of scope, which is before the caller starts its next
// fetch.
void writeConfig(const test::TestEnv &env, const QByteArray &bytes)
{
    QFile file(env.dataDir() + QStringLiteral("/remote_config.json"));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// The three keys differ in type (bool, text, number), and "retries" is left out of the files the
// tests write, so it shows a default that survives a fetch.
const Defaults startDefaults{{QStringLiteral("maintenance_mode"), false},
                             {QStringLiteral("min_app_version"), QStringLiteral("1.0.0")},
                             {QStringLiteral("retries"), 3}};

// One client against the embedded service in a throw-away data folder, clock frozen.
struct RemoteConfigFixture {
    // The order of these members matters: they are destroyed from last to first, so `config` goes
    // before the `http` it was built on, and the data folder goes last of all.
    test::TestEnv env;
    ScopedFixedClock clock{Timestamp::fromMillis(1'700'000'000'000)};
    http::HttpClient http;
    RemoteConfig config{http};
    RemoteConfigFixture()
    {
        backend::RemoteConfigService::install();
        // The first value is how long a fetch may take, the second the least time between two
        // fetches. An hour, with the clock frozen, means a second fetch in a test is throttled
        // unless the test advances the clock or changes these settings.
        config.setConfigSettings({10s, 3600s});
        config.setDefaults(startDefaults);
    }
    // The body runs before the members are destroyed, so the service is withdrawn while the client
    // and its data folder still exist. A test may have uninstalled the service already; this call
    // then comes second.
    ~RemoteConfigFixture() { backend::RemoteConfigService::uninstall(); }
};

// Fetches with `config` and says in `ended` how the fetch ended.
QCoro::Task<> fetchOfGoneClient(RemoteConfig &config, std::shared_ptr<QString> ended)
{
    // The coroutine holds its own share of `ended`, so the text can be written after the test has
    // let go of the client. `config` is a plain reference and must not be used after the wait
    // below, as the client may be gone by then.
    try {
        co_await config.fetchAndActivate();
        *ended = QStringLiteral("fetched");
    } catch (...) {
        *ended = async::isAbandoned(std::current_exception()) ? QStringLiteral("abandoned") : QStringLiteral("failed");
    }
}

} // namespace

class TestRemoteConfig : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void defaultsBeforeAnyFetchAndStaticValuesForUnknownKeys()
    {
        RemoteConfigFixture f;
        QCOMPARE(f.config.getBool(QStringLiteral("maintenance_mode")), false);
        QCOMPARE(f.config.getString(QStringLiteral("min_app_version")), QStringLiteral("1.0.0"));
        QCOMPARE(f.config.getInt(QStringLiteral("retries")), 3);
        QCOMPARE(f.config.getValue(QStringLiteral("retries")).source(), ValueSource::Default);
        // A key with neither a default nor a fetched value reads as the empty value of the type
        // asked for, and its source tells it apart from a default that happens to be empty or
        // false.
        QCOMPARE(f.config.getString(QStringLiteral("nothing")), QString());
        QCOMPARE(f.config.getBool(QStringLiteral("nothing")), false);
        QCOMPARE(f.config.getValue(QStringLiteral("nothing")).source(), ValueSource::Static);
        QCOMPARE(f.config.lastFetchStatus(), FetchStatus::NoFetchYet);
    }

    void fetchedValuesApplyOnlyAfterActivation()
    {
        RemoteConfigFixture f;
        writeConfig(f.env, "{\"maintenance_mode\": true, \"min_app_version\": \"2.1.0\", \"rate\": 4.5,"
                               "\"limits\": {\"bills\": 450}, \"announcement\": null}");
        async::runSync(f.config.fetch());
        QCOMPARE(f.config.lastFetchStatus(), FetchStatus::Success);
        QCOMPARE(f.config.getBool(QStringLiteral("maintenance_mode")), false); // not active yet
        // The result says whether anything new was put in use: true here, false for the second
        // call at the end, as no fetch came between them.
        QVERIFY(async::runSync(f.config.activate()));
        QCOMPARE(f.config.getBool(QStringLiteral("maintenance_mode")), true);
        QCOMPARE(f.config.getValue(QStringLiteral("maintenance_mode")).source(), ValueSource::Remote);
        QCOMPARE(f.config.getString(QStringLiteral("min_app_version")), QStringLiteral("2.1.0"));
        QCOMPARE(f.config.getDouble(QStringLiteral("rate")), 4.5);
        // A nested object is served as compact JSON text, so the space after the colon in the file
        // is gone.
        QCOMPARE(f.config.getString(QStringLiteral("limits")), QStringLiteral("{\"bills\":450}"));
        QCOMPARE(f.config.getInt(QStringLiteral("retries")), 3); // not in the file: default
        // A null in the file counts as no value at all. This key has no default either, so its
        // source is Static and not Remote.
        QCOMPARE(f.config.getValue(QStringLiteral("announcement")).source(), ValueSource::Static);
        QVERIFY(!async::runSync(f.config.activate())); // nothing new
    }

    void missingOrMalformedFileServesTheDefaults_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("reported");
        // Empty content stands for no file: the test skips writing it. That case is not reported
        // as a problem, unlike the others.
        QTest::newRow("missing") << QByteArray() << false;
        QTest::newRow("broken JSON") << QByteArray("{\n \"maintenance_mode\": tru\n}") << true;
        QTest::newRow("not an object") << QByteArray("[1, 2]") << true;
        // The brackets balance, so the text is well-formed JSON and it is the depth alone that
        // gets it refused.
        QTest::newRow("nested 20,000 deep") << QByteArray("{\"announcement\":") + QByteArray(20000, '[') + QByteArray(20000, ']') + "}"
                                            << true;
        // Builds {"k0":1,"k1":1, and so on up to k19999, with no comma before the first key. This
        // too is well-formed, and is refused for its number of keys.
        QByteArray keys = "{";
        for (int i = 0; i < 20000; ++i)
            keys += (i ? ",\"k" : "\"k") + QByteArray::number(i) + "\":1";
        QTest::newRow("20,000 keys") << keys + "}" << true;
    }
    void missingOrMalformedFileServesTheDefaults()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, reported);
        RemoteConfigFixture f;
        if (!content.isEmpty())
            writeConfig(f.env, content);
        // The expected message has to be announced before the fetch that logs it. Qt Test also
        // fails the test if the message does not come, so this checks that the problem is logged
        // with its line number.
        if (reported)
            QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("remote_config.json: line \\d+: .*in-app defaults")));
        async::runSync(f.config.fetchAndActivate());
        // A file that cannot be used is still a successful fetch with no values in it: nothing is
        // thrown and the defaults show through.
        QCOMPARE(f.config.lastFetchStatus(), FetchStatus::Success);
        QCOMPARE(f.config.getBool(QStringLiteral("maintenance_mode")), false);
        QCOMPARE(f.config.getString(QStringLiteral("min_app_version")), QStringLiteral("1.0.0"));
        const auto read = backend::RemoteConfigService::readTemplate(f.env.dataDir() + QStringLiteral("/remote_config.json"));
        QCOMPARE(!read.problem.isEmpty(), reported);
        if (reported)
            QVERIFY(read.problem.contains(QStringLiteral("line ")));
    }

    // A huge announcement (5 MB) is read on a worker, not on the window's thread that waits for
    // the answer, and served cut to its bound, whole characters only.
    void aHugeAnnouncementIsReadOffTheWindowAndCut()
    {
        RemoteConfigFixture f;
        const QString smile = QStringLiteral("\U0001F600");
        // The smile takes two UTF-16 units. After bound - 1 letters, its first unit is the last
        // one that fits and its second is over, so the whole character must go and bound - 1
        // letters remain.
        const QByteArray text = QByteArray(backend::RemoteConfigService::kMaxAnnouncementChars - 1, 'a') + smile.toUtf8()
                                + QByteArray(5 * 1024 * 1024, 'b');
        writeConfig(f.env, "{\"announcement\": \"" + text + "\", \"maintenance_mode\": true}");
        QThread *readOn = nullptr;
        backend::RemoteConfigService::setReadObserverForTesting([&readOn] { readOn = QThread::currentThread(); });
        // The observer refers to the local `readOn`, so it has to be removed on every way out of
        // the test, a failed check included.
        const auto forget = qScopeGuard([] { backend::RemoteConfigService::setReadObserverForTesting({}); });
        async::runSync(f.config.fetchAndActivate());
        QVERIFY(readOn);
        QVERIFY(readOn != QCoreApplication::instance()->thread());
        QCOMPARE(f.config.getString(QStringLiteral("announcement")),
                 QString(backend::RemoteConfigService::kMaxAnnouncementChars - 1, QLatin1Char('a')));
        QCOMPARE(f.config.getBool(QStringLiteral("maintenance_mode")), true);
        // A character that ends right at the bound stays.
        writeConfig(f.env, "{\"announcement\": \"" + text.mid(1, backend::RemoteConfigService::kMaxAnnouncementChars + 4) + "\"}");
        // Skipping one letter leaves bound - 2 letters, the four UTF-8 bytes of the smile and two
        // letters b. The letters and the smile make bound - 2 + 2 units, exactly the bound, so
        // just the b's are cut.
        QCOMPARE(backend::RemoteConfigService::readTemplate(f.env.dataDir() + QStringLiteral("/remote_config.json"))
                     .entries.at(QStringLiteral("announcement")),
                 QString(backend::RemoteConfigService::kMaxAnnouncementChars - 2, QLatin1Char('a')) + smile);
        // A flag across the bound goes whole, beside Telugu too.
        const QString offer = QStringLiteral("ఆఫర్ ").repeated(399) + QStringLiteral("ab"); // 1,997 units
        // The flag is two code points of two units each, ending at 1,997 + 4 = 2,001 units.
        // Keeping surrogate pairs whole is not enough here: a cut between the two code points
        // would leave half a flag.
        QCOMPARE(backend::RemoteConfigService::cutAnnouncement(offer + QStringLiteral("🇮🇳 and more")), offer);
    }

    // A client destroyed while the service still reads its file: the answer, when it comes, ends
    // the fetch as abandoned and touches nothing of the client.
    void aClientGoneBeforeTheAnswerIsLeftAlone()
    {
        auto f = std::make_unique<RemoteConfigFixture>();
        writeConfig(f->env, "{\"maintenance_mode\": true}");
        const auto reading = std::make_shared<QSemaphore>();
        const auto release = std::make_shared<QSemaphore>();
        // Runs on the thread that reads the file: it reports that the read has begun, then holds
        // it until the test gives `release` a permit. The semaphores are captured as shared
        // pointers, so they last as long as the observer does.
        backend::RemoteConfigService::setReadObserverForTesting([reading, release] {
            reading->release();
            release->acquire();
        });
        // Made after `f`, so it runs before the fixture is destroyed if a check fails early, and
        // the held thread is let go first. On the normal path its permit is one more than needed.
        const auto forget = qScopeGuard([release] {
            release->release();
            backend::RemoteConfigService::setReadObserverForTesting({});
        });
        const auto ended = std::make_shared<QString>();
        const QString context = QStringLiteral("Fetch of a gone client");
        async::fireAndForget(fetchOfGoneClient(f->config, ended), context);
        // The client must not be destroyed before the read has begun, or the test would not cover
        // an answer that is still on its way.
        QTRY_VERIFY(reading->available() > 0);
        f.reset(); // the client and its HTTP client go while the read is held
        release->release();
        // No running task under this context means the coroutine has ended, so `ended` has its
        // final text when it is read next.
        QTRY_COMPARE(async::runningTasks(context), 0);
        QCOMPARE(*ended, QStringLiteral("abandoned"));
    }

    void fetchWithinTheMinimumIntervalKeepsTheLastValues()
    {
        RemoteConfigFixture f;
        writeConfig(f.env, "{\"announcement\": \"first\"}");
        async::runSync(f.config.fetchAndActivate());
        writeConfig(f.env, "{\"announcement\": \"second\"}");
        // 3,599 of the 3,600 seconds have passed, so this fetch is throttled: it does not throw,
        // and "first" stays. One more second reaches the interval exactly, which is enough for a
        // new fetch.
        Clock::advance(3599s);
        async::runSync(f.config.fetchAndActivate());
        QCOMPARE(f.config.lastFetchStatus(), FetchStatus::Throttled);
        QCOMPARE(f.config.getString(QStringLiteral("announcement")), QStringLiteral("first"));
        Clock::advance(1s);
        async::runSync(f.config.fetchAndActivate());
        QCOMPARE(f.config.lastFetchStatus(), FetchStatus::Success);
        QCOMPARE(f.config.getString(QStringLiteral("announcement")), QStringLiteral("second"));
    }

    void failuresThrowAndKeepTheActiveValues_data()
    {
        QTest::addColumn<int>("failure");
        QTest::addColumn<int>("kind");
        QTest::newRow("unreachable") << 0 << int(RemoteConfigError::Kind::Unreachable);
        QTest::newRow("too slow") << 1 << int(RemoteConfigError::Kind::Timeout);
        QTest::newRow("server error") << 2 << int(RemoteConfigError::Kind::Server);
        QTest::newRow("unreadable answer") << 3 << int(RemoteConfigError::Kind::Malformed);
    }
    void failuresThrowAndKeepTheActiveValues()
    {
        QFETCH(int, failure);
        QFETCH(int, kind);
        RemoteConfigFixture f;
        // No minimum interval, so the second fetch is really made although the clock stands still.
        // The 50 ms limit is far below the 2 s the slow handler takes.
        f.config.setConfigSettings({50ms, 0s});
        writeConfig(f.env, "{\"merchant_upi_id\": \"shop@upi\"}");
        async::runSync(f.config.fetchAndActivate());

        const QString host = QUrl(DeploymentConfig::current().remoteConfigUrl).host();
        // Frees the host for the handlers below. For failure 0 none is registered, so nobody
        // answers and the fetch ends as unreachable.
        backend::RemoteConfigService::uninstall();
        if (failure == 1) {
            http::HttpClient::registerHost(host, [](http::HttpRequest) -> QCoro::Task<http::HttpResponse> {
                co_await async::delay(2s);
                co_return http::HttpResponse::fromJson(200, {});
            });
        } else if (failure >= 2) {
            // Both cases send the same HTML body. With 503 the status decides and the error is
            // Server; with 200 the body is read, is not JSON, and the error is Malformed.
            const int status = failure == 2 ? 503 : 200;
            http::HttpClient::registerHost(host, [status](http::HttpRequest) -> QCoro::Task<http::HttpResponse> {
                co_return http::HttpResponse::fromBytes(status, "<html>", "text/html");
            });
        }
        try {
            async::runSync(f.config.fetchAndActivate());
            QFAIL("expected the fetch to fail");
        } catch (const RemoteConfigError &e) {
            QCOMPARE(int(e.kind()), kind);
        }
        http::HttpClient::unregisterHost(host);
        QCOMPARE(f.config.lastFetchStatus(), FetchStatus::Failure);
        QCOMPARE(f.config.getString(QStringLiteral("merchant_upi_id")), QStringLiteral("shop@upi"));
    }

    void typedReadsOfTexts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("asBool");
        QTest::addColumn<qint64>("asInt");
        QTest::newRow("true") << "true" << true << qint64(0);
        QTest::newRow("YES") << "YES" << true << qint64(0);
        QTest::newRow("one") << "1" << true << qint64(1);
        QTest::newRow("zero") << "0" << false << qint64(0);
        // A number other than 1 does not read as true, although it converts to a non-zero integer.
        QTest::newRow("number") << "42" << false << qint64(42);
        QTest::newRow("empty") << "" << false << qint64(0);
        QTest::newRow("word") << "maybe" << false << qint64(0);
    }
    void typedReadsOfTexts()
    {
        QFETCH(QString, text);
        QFETCH(bool, asBool);
        QFETCH(qint64, asInt);
        const RemoteValue value(text, ValueSource::Remote);
        QCOMPARE(value.asBool(), asBool);
        QCOMPARE(value.asInt(), asInt);
    }

    void versionComparison_data()
    {
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("other");
        QTest::addColumn<bool>("lower");
        QTest::newRow("equal") << "1.4.2" << "1.4.2" << false;
        QTest::newRow("missing piece is 0") << "1.2" << "1.2.0" << false;
        QTest::newRow("fourth piece ignored") << "1.2.3.9" << "1.2.4" << true;
        // As numbers 2 is below 10, so the answer is true; compared as text, "10" would sort
        // before "2" and turn it round.
        QTest::newRow("integers, not text") << "1.2.0" << "1.10.0" << true;
        QTest::newRow("higher") << "2.0.0" << "1.9.9" << false;
        QTest::newRow("empty minimum") << "1.0.0" << "" << false;
        // 1.2 is below 1.3, yet a piece that is not a plain number makes the answer false, as an
        // empty version on either side does.
        QTest::newRow("not a number") << "1.2.0" << "1.3-beta" << false;
        QTest::newRow("unknown current") << "" << "1.0.0" << false;
    }
    void versionComparison()
    {
        QFETCH(QString, current);
        QFETCH(QString, other);
        QFETCH(bool, lower);
        QCOMPARE(RemoteConfigState::isVersionLower(current, other), lower);
    }

    void newerVersionNeedsALatestVersion()
    {
        // The state is static and outlives a test, so it is cleared before use and again at the
        // end.
        RemoteConfigState::reset();
        RemoteConfigState::setCurrentVersion(QStringLiteral("1.2.0"));
        QVERIFY(!RemoteConfigState::hasNewerVersion());
        RemoteConfigState::setLatestVersion(QStringLiteral("1.10.0"));
        QVERIFY(RemoteConfigState::hasNewerVersion());
        RemoteConfigState::reset();
    }
};

// No window is needed, but the application object is: its event loop drives the waits, and its
// thread is the one the huge announcement must not be read on.
QTEST_GUILESS_MAIN(TestRemoteConfig)
#include "tst_remote_config.moc"
