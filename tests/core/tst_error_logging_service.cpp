/*
 * Checks how error reports are built, hashed, queued offline and carried over from one run of the
 * program to the next. Most tests log through serviceLog() and then read the JSON text of the
 * report back from a string list in the preferences. Tests that span several runs add a newer
 * AppScope whose preferences are read from the same file, because the file is what one run hands
 * to the next. The expected timestamps rest on a clock that stands at 2025-03-05T14:07:09.123 when
 * a test begins and moves only when a test advances it.
 */
#include "core/services/error_logging_service.h"
#include "platform/async/run_sync.h"
#include "platform/clock/clock.h"
#include "platform/prefs/prefs.h"
#include "platform/state/app_scope.h"
#include "support/telemetry_fixture.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using namespace tolvex;
using docdb::Map;
using docdb::Value;

namespace {

// New entries go to the end of this list and surplus ones are dropped from the front, so first()
// is the oldest report and last() the newest.
const QString kLoggingQueue = QStringLiteral("pending_error_logs");
// Reports saved by savePreFirebaseCrash() wait here, apart from the ordinary queue, until
// flushPreFirebaseCrashes() logs them and empties the list.
const QString kEarly = QStringLiteral("pre_firebase_crash");

// Text that is not a JSON object, the empty string included, gives an empty object. A field read
// from it is then an empty string or false, so a check on real content fails instead of crashing.
QJsonObject object(const QString &json) { return QJsonDocument::fromJson(json.toUtf8()).object(); }

// Blocks until the logging has run to its end, so a test may read the queue on its next line.
void serviceLog(const QString &message, Map context = {}, ErrorSeverity severity = ErrorSeverity::error)
{
    async::runSync(ErrorLoggingService::logError(LoggedError(message), std::move(context), severity));
}

} // namespace

// Signed out, every entry is refused by the database and lands in the offline queue, which shows
// exactly what was built.
class TestErrorLoggingService : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        m_f = std::make_unique<test::TelemetryFixture>();
        m_prefs = &m_f->prefs();
    }
    // Qt calls this after a failed check too, so scopes left by a test that returned early are
    // dropped here as well.
    void cleanup()
    {
        // The scopes made by restart() are newer than the fixture, so they go first. After the
        // reset m_prefs points at nothing until init() sets it again.
        m_restarts.clear();
        m_f.reset();
    }

    void stringHashValues()
    {
        // The numbers are pinned because reports are grouped by the stored hash: another result
        // for the same text would put new reports of a known error into a new group.
        QCOMPARE(stringHash(QStringLiteral("abc")), 756227931u);
        // The base 36 digits c, i, 8, l, 7, f stand for 12, 18, 8, 21, 7 and 15. Multiplied by the
        // powers of 36 from the fifth down to the zeroth, they add up to 756227931.
        QCOMPARE(QString::number(stringHash(QStringLiteral("abc")), 36), QStringLiteral("ci8l7f"));
        QCOMPARE(stringHash(QString()), 1u);
        // Characters outside the basic plane count as their two surrogate units.
        QCOMPARE(stringHash(QString::fromUtf8("\xF0\x9F\x98\x80")),
                 stringHash(QString(QChar(0xD83D)) + QChar(0xDE00)));
    }

    // Each row holds two messages and says whether they must share a hash. Qt runs init() and
    // cleanup() around every row, so the queue starts empty each time.
    void normalisedHash_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<bool>("same");
        QTest::newRow("numbers") << "Error 404" << "Error 500" << true;
        // A decimal counts as one number. If 1.5 were taken as two numbers around a point, the
        // first text would no longer match the second.
        QTest::newRow("decimal point") << "took 1.5s" << "took 20s" << true;
        // The colour has to be recognised before plain numbers are replaced. Otherwise #123 would
        // end as #N while #abc became #XXX, and the hashes would differ.
        QTest::newRow("colour code") << "Bad colour #abc" << "Bad colour #123" << true;
        QTest::newRow("white space runs") << "a  b\t\n c" << "a b c" << true;
        QTest::newRow("outer white space") << "  x  " << "x" << true;
        QTest::newRow("no-break space") << QString::fromUtf8("x\u00A0y") << "x y" << true;
        QTest::newRow("NEL trimmed at the ends") << QString::fromUtf8("x\u0085") << "x" << true;
        // Together with the row above this fixes two different sets of white space: U+0085 is
        // trimmed at the ends of a message but is not folded into a blank inside it.
        QTest::newRow("NEL inside is no space") << QString::fromUtf8("x\u0085y") << "x y" << false;
        // U+0663 is the Arabic-Indic digit three. A pattern that took all Unicode digits as
        // numbers would make both messages equal.
        QTest::newRow("only ASCII digits") << QString::fromUtf8("value \u0663") << "value 3" << false;
        QTest::newRow("different words") << "Error A" << "Error B" << false;
    }

    void normalisedHash()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(bool, same);
        serviceLog(first);
        serviceLog(second);
        const QStringList queue = m_prefs->getStringList(kLoggingQueue).value_or(QStringList());
        // This also guards the two index accesses below.
        QCOMPARE(queue.size(), 2);
        const QString a = object(queue[0]).value(QStringLiteral("errorHash")).toString();
        const QString b = object(queue[1]).value(QStringLiteral("errorHash")).toString();
        // Without this check two reports that both lack a hash would compare as equal empty
        // strings, and the rows that expect the same hash would pass for nothing.
        QVERIFY(!a.isEmpty());
        QCOMPARE(a == b, same);
    }

    void hashIsTheStringHashOfTheNormalisedMessageInBase36()
    {
        // The outer blanks go, 404 becomes N, and the six-digit colour becomes the same
        // three-letter #XXX that a three-digit colour gets.
        serviceLog(QStringLiteral("  Error 404 at #ff00aa  "));
        const QJsonObject entry = object(m_prefs->getStringList(kLoggingQueue)->first());
        QCOMPARE(entry.value(QStringLiteral("errorHash")).toString(),
                 QString::number(stringHash(QStringLiteral("Error N at #XXX")), 36));
    }

    void queuedEntryHasEveryKeyInOrder()
    {
        // The screen name is state of the service, not part of the call. With no route in the
        // context it fills both screenName and route, as checked below.
        ErrorLoggingService::setCurrentScreen(QStringLiteral("billing"));
        ErrorLoggingService::setSessionId(QStringLiteral("1407-00af"));
        // The context passed below has no shopName, so the report takes it from this preference.
        m_prefs->setString(QStringLiteral("shop_name"), QStringLiteral("Asha Stores"));
        serviceLog(QStringLiteral("boom"), Map{{QStringLiteral("context"), QStringLiteral("Auto-cleanup")}},
            ErrorSeverity::warning);
        const QString text = m_prefs->getStringList(kLoggingQueue)->first();
        const QJsonObject entry = object(text);
        const QStringList expectedKeys{
            "message", "stackTrace", "platform", "userId", "appVersion", "timestamp", "severity",
            "screenName", "metadata", "route", "widgetContext", "library", "errorType", "widgetInfo",
            "screenWidth", "screenHeight", "connectivity", "lifecycleState", "buildMode", "sessionId",
            "userEmail", "shopName", "resolved", "errorHash", "resolvedAt", "resolutionStatus",
            "isRecurring", "previouslyResolvedAt"};
        // Key order as written (QJsonObject sorts, so read the text).
        qsizetype at = 0;
        // Each search starts where the previous key was found, so a key written too early is not
        // found and gives -1. The quotes and colon belong to the pattern, which keeps "resolved"
        // from matching "resolvedAt" and a key from matching a value of the same text.
        for (const QString &key : expectedKeys) {
            const qsizetype found = text.indexOf(QLatin1Char('"') + key + QStringLiteral("\":"), at);
            QVERIFY2(found >= 0, qPrintable(key));
            at = found;
        }
        // The loop has shown that the 28 expected keys are there; the size shows that there are no
        // others.
        QCOMPARE(entry.size(), 28);
        QCOMPARE(entry.value(QStringLiteral("message")).toString(), QStringLiteral("boom"));
        // A missing key would read as undefined, for which isNull() is false. The check therefore
        // demands that the key is written with a null value.
        QVERIFY(entry.value(QStringLiteral("stackTrace")).isNull());
        QCOMPARE(entry.value(QStringLiteral("platform")).toString(), QSysInfo::kernelType());
        QCOMPARE(entry.value(QStringLiteral("appVersion")).toString(), QStringLiteral(TOLVEX_VERSION));
        // The text has milliseconds but no zone mark or offset.
        QCOMPARE(entry.value(QStringLiteral("timestamp")).toString(), QStringLiteral("2025-03-05T14:07:09.123"));
        QCOMPARE(entry.value(QStringLiteral("severity")).toString(), QStringLiteral("warning"));
        QCOMPARE(entry.value(QStringLiteral("screenName")).toString(), QStringLiteral("billing"));
        QCOMPARE(entry.value(QStringLiteral("route")).toString(), QStringLiteral("billing"));
        QCOMPARE(entry.value(QStringLiteral("metadata")).toObject().value(QStringLiteral("context")).toString(),
                 QStringLiteral("Auto-cleanup"));
        // The report is queued because the database refused it, not for lack of a network, so it
        // still says online.
        QCOMPARE(entry.value(QStringLiteral("connectivity")).toString(), QStringLiteral("online"));
        // The mode this build was made in (the tests run a debugging build).
#ifdef NDEBUG
        QCOMPARE(entry.value(QStringLiteral("buildMode")).toString(), QStringLiteral("release"));
#else
        QCOMPARE(entry.value(QStringLiteral("buildMode")).toString(), QStringLiteral("debug"));
#endif
        QCOMPARE(entry.value(QStringLiteral("sessionId")).toString(), QStringLiteral("1407-00af"));
        QCOMPARE(entry.value(QStringLiteral("shopName")).toString(), QStringLiteral("Asha Stores"));
        QCOMPARE(entry.value(QStringLiteral("resolved")).toBool(), false);
        QCOMPARE(entry.value(QStringLiteral("resolutionStatus")).toString(), QStringLiteral("unresolved"));
        QCOMPARE(entry.value(QStringLiteral("isRecurring")).toBool(), false);
        QVERIFY(entry.value(QStringLiteral("previouslyResolvedAt")).isNull());
    }

    void contextValuesOfAnyTypeAreKept()
    {
        Map widget{{QStringLiteral("name"), QStringLiteral("Cart")}};
        // Each value has a type its field does not hold, or needs converting: numbers, maps,
        // booleans and timestamps become text for the text fields, and the text 800 becomes a
        // number for the width.
        serviceLog(QStringLiteral("layout"), Map{{QStringLiteral("route"), 5},
                                         {QStringLiteral("widgetInfo"), widget},
                                         {QStringLiteral("errorType"), true},
                                         {QStringLiteral("screenWidth"), QStringLiteral("800")},
                                         {QStringLiteral("screenHeight"), 600},
                                         {QStringLiteral("lifecycleState"), Timestamp::fromMillis(0)},
                                         {QStringLiteral("shopName"), QStringLiteral("From context")}});
        const QJsonObject entry = object(m_prefs->getStringList(kLoggingQueue)->first());
        QCOMPARE(entry.value(QStringLiteral("route")).toString(), QStringLiteral("5"));
        // The map is stored as a string that itself contains compact JSON, so toObject() would
        // give nothing here.
        QCOMPARE(entry.value(QStringLiteral("widgetInfo")).toString(), QStringLiteral("{\"name\":\"Cart\"}"));
        QCOMPARE(entry.value(QStringLiteral("errorType")).toString(), QStringLiteral("true"));
        QCOMPARE(entry.value(QStringLiteral("screenWidth")).toDouble(), 800.0);
        QCOMPARE(entry.value(QStringLiteral("screenHeight")).toDouble(), 600.0);
        // Local time depends on the machine's zone, so the expected text is computed instead of
        // being written out.
        QCOMPARE(entry.value(QStringLiteral("lifecycleState")).toString(), Timestamp::fromMillis(0).toIso8601Local());
        QCOMPARE(entry.value(QStringLiteral("shopName")).toString(), QStringLiteral("From context"));
        // The context is also kept whole under metadata, beside the fields taken from it.
        QCOMPARE(entry.value(QStringLiteral("metadata")).toObject().value(QStringLiteral("screenHeight")).toInt(), 600);
    }

    void queueKeepsTheNewest200()
    {
        QStringList old;
        for (int i = 0; i < ErrorLoggingService::maxQueuedErrors; ++i)
            old << QStringLiteral("{\"message\":\"old %1\"}").arg(i);
        // The list is now exactly full with old 0 to old 199. One more report must push out old 0,
        // which leaves old 1 first and the new one last. The filling uses the constant but the
        // check a plain 200, so a changed limit fails here.
        m_prefs->setStringList(kLoggingQueue, old);
        serviceLog(QStringLiteral("newest"));
        const QStringList queue = m_prefs->getStringList(kLoggingQueue).value_or(QStringList());
        QCOMPARE(queue.size(), 200);
        QCOMPARE(queue.first(), old.at(1));
        QCOMPARE(object(queue.last()).value(QStringLiteral("message")).toString(), QStringLiteral("newest"));
    }

    void withoutPreferencesNothingIsKept()
    {
        state::AppScope bare; // the newest scope, without preferences
        serviceLog(QStringLiteral("lost quietly"));
        // An exception thrown inside the task would come out of runSync() and fail the test, so
        // these calls also show that the service copes without preferences.
        async::runSync(ErrorLoggingService::savePreFirebaseCrash(LoggedError("early"), QStringLiteral("#0 main")));
        async::runSync(ErrorLoggingService::markAppStarted());
        // A second object on the same file shows what reached the disk, whatever m_prefs holds in
        // memory.
        Prefs reopened(m_prefs->filePath());
        QVERIFY(reopened.keys().isEmpty());
    }

    void earlyCrashIsKeptWithItsFiveKeys()
    {
        // The message is the what() text of the exception, without its type.
        async::runSync(ErrorLoggingService::savePreFirebaseCrash(LoggedError(std::runtime_error("bad alloc")),
                                                                 QStringLiteral("#0 main")));
        const QStringList list = m_prefs->getStringList(kEarly).value_or(QStringList());
        QCOMPARE(list.size(), 1);
        // The comparison is by text, so it fixes the order of the keys and the form without blanks
        // as well as the values.
        QCOMPARE(list.first(), QStringLiteral("{\"message\":\"bad alloc\",\"stackTrace\":\"#0 main\","
                                              "\"timestamp\":\"2025-03-05T14:07:09.123\",\"platform\":\"%1\","
                                              "\"context\":\"pre_firebase_init\"}")
                                   .arg(QSysInfo::kernelType()));
    }

    void earlyCrashesAreLoggedAsCriticalOldestFirst()
    {
        async::runSync(ErrorLoggingService::savePreFirebaseCrash(LoggedError("first"), QStringLiteral("s1")));
        // The gap separates the time of the first crash from the time it is logged: 14:07:09 plus
        // 5 seconds gives the 14:07:14 checked at the end.
        Clock::advance(std::chrono::seconds(5));
        async::runSync(ErrorLoggingService::savePreFirebaseCrash(LoggedError("second"), QStringLiteral("s2")));
        QStringList list = m_prefs->getStringList(kEarly).value();
        list << QStringLiteral("{\"stackTrace\":\"s3\"}"); // kept without a message
        m_prefs->setStringList(kEarly, list);

        async::runSync(ErrorLoggingService::flushPreFirebaseCrashes());
        // The key stays, holding an empty list; value() would throw if it had been removed.
        QVERIFY(m_prefs->getStringList(kEarly).value().isEmpty());
        const QStringList queue = m_prefs->getStringList(kLoggingQueue).value();
        QCOMPARE(queue.size(), 3);
        const QStringList messages{object(queue[0]).value(QStringLiteral("message")).toString(),
                                   object(queue[1]).value(QStringLiteral("message")).toString(),
                                   object(queue[2]).value(QStringLiteral("message")).toString()};
        // The third record has no message and gets the fallback text, so a damaged record is
        // reported and not dropped.
        QCOMPARE(messages, (QStringList{"first", "second", "Pre-Firebase crash"}));
        const QJsonObject first = object(queue[0]);
        QCOMPARE(first.value(QStringLiteral("severity")).toString(), QStringLiteral("critical"));
        // The trace of the early crash is not passed on as the report's own. It travels in the
        // metadata, as does the time of the crash.
        QVERIFY(first.value(QStringLiteral("stackTrace")).isNull());
        const QJsonObject metadata = first.value(QStringLiteral("metadata")).toObject();
        QCOMPARE(metadata.value(QStringLiteral("context")).toString(), QStringLiteral("pre_firebase_init"));
        QCOMPARE(metadata.value(QStringLiteral("originalTimestamp")).toString(), QStringLiteral("2025-03-05T14:07:09.123"));
        QCOMPARE(metadata.value(QStringLiteral("originalStackTrace")).toString(), QStringLiteral("s1"));
        QCOMPARE(first.value(QStringLiteral("timestamp")).toString(), QStringLiteral("2025-03-05T14:07:14.123"));
    }

    void uncleanExitIsDetectedAtTheNextStart()
    {
        // There is no flag from an earlier run yet, which must not count as an unclean end.
        async::runSync(ErrorLoggingService::markAppStarted()); // first start on this machine
        QVERIFY(!m_prefs->getStringList(kLoggingQueue));
        // The flag is false for as long as a run is open. Only a run that reaches markCleanExit()
        // leaves something else behind for the next start to find.
        QCOMPARE(m_prefs->getBool(QStringLiteral("app_clean_exit")), std::optional<bool>(false));
        QCOMPARE(m_prefs->getString(QStringLiteral("app_clean_exit_ts")), QStringLiteral("2025-03-05T14:07:09.123"));

        {
            // Killed; the next start reads the flag back from the file.
            Clock::advance(std::chrono::hours(1));
            Prefs &prefs = restart();
            async::runSync(ErrorLoggingService::markAppStarted());
            const QStringList queue = prefs.getStringList(kLoggingQueue).value();
            QCOMPARE(queue.size(), 1);
            const QJsonObject entry = object(queue.first());
            QCOMPARE(entry.value(QStringLiteral("message")).toString(),
                     QStringLiteral("Ungraceful shutdown detected (app was killed or crashed)"));
            QCOMPARE(entry.value(QStringLiteral("severity")).toString(), QStringLiteral("warning"));
            const QJsonObject metadata = entry.value(QStringLiteral("metadata")).toObject();
            QCOMPARE(metadata.value(QStringLiteral("context")).toString(), QStringLiteral("crash_detection"));
            // This is the time the killed run had stored, an hour before the present start. It has
            // to be read before markAppStarted() writes its own time over it, which the next check
            // shows.
            QCOMPARE(metadata.value(QStringLiteral("lastHeartbeat")).toString(), QStringLiteral("2025-03-05T14:07:09.123"));
            QCOMPARE(prefs.getString(QStringLiteral("app_clean_exit_ts")), QStringLiteral("2025-03-05T15:07:09.123"));
            // This must come before the scope is dropped, since the service writes through the
            // preferences of the newest scope.
            async::runSync(ErrorLoggingService::markCleanExit()); // this run closes normally
            m_restarts.clear();
        }

        Prefs &prefs = restart();
        async::runSync(ErrorLoggingService::markAppStarted());
        // The one report left is that of the killed run; the clean end has added none.
        QCOMPARE(prefs.getStringList(kLoggingQueue)->size(), 1); // nothing new
        QCOMPARE(prefs.getBool(QStringLiteral("app_clean_exit")), std::optional<bool>(false));
    }

    // An unclean end is the record of the shop signed in at that end, not of whoever is signed
    // in at the next start; with nobody signed in at the end, the report says so.
    void anUncleanEndIsTheRecordOfTheShopSignedInAtTheEnd_data()
    {
        QTest::addColumn<QStringList>("sessions"); // the run's sign-ins, in order ("": a sign-out)
        QTest::addColumn<QString>("owner"); // whose record the report is ("": nobody's)
        QTest::newRow("signed in at the end") << QStringList{"shop-a"} << "shop-a";
        // The last sign-in counts, not the first and not the sign-out between them.
        QTest::newRow("another shop signed in later") << QStringList{"shop-a", "", "shop-b"} << "shop-b";
        QTest::newRow("signed out before the end") << QStringList{"shop-a", ""} << "";
        QTest::newRow("never signed in") << QStringList{} << "";
    }
    void anUncleanEndIsTheRecordOfTheShopSignedInAtTheEnd()
    {
        QFETCH(QStringList, sessions);
        QFETCH(QString, owner);
        // An empty id stands for a sign-out and becomes an empty optional.
        const auto user = [](const QString &uid) {
            return uid.isEmpty() ? std::nullopt : std::optional(telemetry::CurrentUser{uid, uid + QStringLiteral("@shop.in")});
        };
        // The run has to be marked as started, or the next start would find no open run to report.
        async::runSync(ErrorLoggingService::markAppStarted());
        for (const QString &uid : sessions)
            ErrorLoggingService::recordSessionUser(user(uid));

        // If nothing was queued, value(0) gives an empty string and so an empty object, and the
        // check of the message fails without an index error.
        const auto reportOfTheNextStart = [this, &user](const QString &signedInNow) {
            Prefs &prefs = restart();
            // The start hears of its remembered session before it reports the last run's end.
            ErrorLoggingService::recordSessionUser(user(signedInNow));
            async::runSync(ErrorLoggingService::markAppStarted());
            return object(prefs.getStringList(kLoggingQueue).value_or(QStringList()).value(0));
        };
        // shop-c owns none of the rows' reports, so a report that wrongly took the present user
        // would show up at once.
        QJsonObject report = reportOfTheNextStart(QStringLiteral("shop-c"));
        QCOMPARE(report.value(QStringLiteral("message")).toString(),
                 QStringLiteral("Ungraceful shutdown detected (app was killed or crashed)"));
        QCOMPARE(report.value(QStringLiteral("userId")).toString(), owner);
        QCOMPARE(report.value(QStringLiteral("userEmail")).toString(), owner.isEmpty() ? QString() : owner + QStringLiteral("@shop.in"));
        QCOMPARE(report.value(QStringLiteral("metadata")).toObject().value(QStringLiteral("loggedSignedOut")).toBool(), owner.isEmpty());

        // That start was signed in when it was killed in turn.
        m_restarts.clear();
        // The restarted run wrote to the file through its own Prefs object, so m_prefs reads it
        // again before changing it.
        m_prefs->reload();
        // The helper returns the first entry of the queue. With the earlier report still in place
        // it would return that one again.
        m_prefs->remove(kLoggingQueue);
        // Now the roles are reversed: nobody is signed in at this start, yet the report belongs to
        // shop-c.
        report = reportOfTheNextStart(QString());
        QCOMPARE(report.value(QStringLiteral("userId")).toString(), QStringLiteral("shop-c"));
    }

    void entryReadsWithDefaults()
    {
        const ErrorLogEntry empty = ErrorLogEntry::fromFirestore(Map{});
        QCOMPARE(empty.message, QStringLiteral("Unknown error"));
        QCOMPARE(empty.platform, QStringLiteral("unknown"));
        QCOMPARE(empty.appVersion, QStringLiteral("0.0.0"));
        QCOMPARE(empty.severity, ErrorSeverity::error);
        QCOMPARE(empty.resolutionStatus, ResolutionStatus::unresolved);
        // Neither "fatal" nor "gone" is a known name. The severity falls back to error, while the
        // status follows the resolved flag, which is why it differs from that of the empty entry.
        const ErrorLogEntry odd = ErrorLogEntry::fromFirestore(Map{{QStringLiteral("severity"), QStringLiteral("fatal")},
                                                                   {QStringLiteral("resolved"), true},
                                                                   {QStringLiteral("resolutionStatus"), QStringLiteral("gone")},
                                                                   {QStringLiteral("screenWidth"), 1024}});
        QCOMPARE(odd.severity, ErrorSeverity::error);
        QCOMPARE(odd.resolutionStatus, ResolutionStatus::resolved);
        // The width was stored as an integer and must still be read as a number with a fraction.
        QCOMPARE(odd.screenWidth, std::optional<double>(1024.0));
    }

private:
    // A new run of the program: a new scope with the preferences read again from their file.
    Prefs &restart()
    {
        // The scope must exist before the preferences are installed in it. The returned reference
        // is good until m_restarts is cleared.
        m_restarts.push_back(std::make_unique<state::AppScope>());
        return m_restarts.back()->install(std::make_unique<Prefs>(m_prefs->filePath()));
    }

    // Members are destroyed in reverse order, which would take the fixture before these scopes, so
    // cleanup() empties both in the right order beforehand.
    std::vector<std::unique_ptr<state::AppScope>> m_restarts;
    std::unique_ptr<test::TelemetryFixture> m_f;
    Prefs *m_prefs = nullptr;
};

// Runs the tests with a QCoreApplication and no display. The include below is needed because a
// class with Q_OBJECT is defined in a source file.
QTEST_GUILESS_MAIN(TestErrorLoggingService)
#include "tst_error_logging_service.moc"
