/*
 * Checks what administrators can do with the stored error log: group it, count it by day, delete
 * old entries, and change the status of one entry or a whole fault. Tests of the service first
 * write entries through addEntry(), which signs in as the shop concerned, then sign in as
 * administrator, call the service and look at its answer or read the documents back. That order
 * matters, because the access rules judge whoever signed in last. The last two tests need no
 * stored entries and check the plain text report that an entry produces for copying.
 */
#include "core/services/error_logging_service.h"
#include "platform/async/run_sync.h"
#include "platform/clock/clock.h"
#include "platform/docdb/document_database.h"
#include "support/telemetry_fixture.h"

#include <QtTest>

using namespace tolvex;
using docdb::Map;
using docdb::Value;

namespace {

// Holds one document per logged error, under an id the database chooses.
const QString kLogs = QStringLiteral("error_logs");
// A single document with one field per error hash. The field is a map with the status of that
// fault and the time it was resolved.
const QString kHashes = QStringLiteral("error_logs_meta/resolved_hashes");

// Works in local time because the daily counts run by local calendar days. The default of noon
// keeps an entry well away from either midnight.
Timestamp at(int year, int month, int day, int hour = 12, int minute = 0, int second = 0)
{
    return Timestamp::fromLocalDate(QDate(year, month, day), QTime(hour, minute, second));
}

} // namespace

// The administrators' review of the error log, against the database and its access rules.
class TestErrorReview : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        m_f = std::make_unique<test::TelemetryFixture>();
        // Borrowed from the fixture and valid until cleanup(). Every test gets a new fixture, so
        // no entries carry over from one test to the next.
        m_db = &m_f->db();
    }
    void cleanup() { m_f.reset(); }

    void groupingReadsEachDocumentOnItsOwn()
    {
        addEntry(QStringLiteral("shop-a"), {{"message", "Timeout 1"}, {"errorHash", "h1"}}, at(2025, 3, 1));
        addEntry(QStringLiteral("shop-b"), {{"message", "Timeout 2"}, {"errorHash", "h1"}, {"isRecurring", true}},
                 at(2025, 3, 4));
        // Written after the entry of 4 March but dated before it, so the newest entry of the group
        // must be found by timestamp and not by the order of writing.
        addEntry(QStringLiteral("shop-a"), {{"message", "Timeout 3"}, {"errorHash", "h1"}}, at(2025, 3, 2));
        // These two have a null hash and are grouped by their message instead.
        addEntry(QStringLiteral("shop-c"), {{"message", "no hash"}}, at(2025, 3, 3));
        addEntry(QStringLiteral("shop-c"), {{"message", "no hash"}}, at(2025, 3, 5, 9));
        // Written by a faulty client: its message is a number. It must not hide the others.
        addEntry(QStringLiteral("shop-d"), {{"message", 404}}, at(2025, 3, 5, 10));

        // Has to follow the entries above, since adding them left a shop signed in.
        signInAsAdmin();
        const ErrorGrouping grouping = async::runSync(ErrorLoggingService::getGroupedErrors());
        QVERIFY(!grouping.failure);
        QCOMPARE(grouping.unreadableDocuments, 1);
        // Six documents were written: three share h1, two share a message, and the unreadable one
        // belongs to no group.
        QCOMPARE(grouping.groups.size(), std::size_t(2));

        // The group seen last comes first: 5 March at 9:00 stands before 4 March, although the
        // other group has more entries.
        const GroupedError &byMessage = grouping.groups[0];
        QCOMPARE(byMessage.count, 2);
        // Both entries come from shop-c, which counts once.
        QCOMPARE(byMessage.affectedUsers, 1);
        QCOMPARE(byMessage.lastSeen, at(2025, 3, 5, 9));

        const GroupedError &byHash = grouping.groups[1];
        QCOMPARE(byHash.count, 3);
        QCOMPARE(byHash.latestEntry.message, QStringLiteral("Timeout 2"));
        QCOMPARE(byHash.firstSeen, at(2025, 3, 1));
        QCOMPARE(byHash.lastSeen, at(2025, 3, 4));
        // shop-a logged this fault twice and shop-b once, so three entries make two users.
        QCOMPARE(byHash.affectedUsers, 2);
        // Only the newest of the three entries carries the mark.
        QVERIFY(byHash.isRecurring);
        QVERIFY(!byHash.latestDocId.isEmpty());
    }

    void aShopCannotReviewAndTheFailureIsNotAnEmptyLog()
    {
        addEntry(QStringLiteral("shop-a"), {{"message", "x"}}, at(2025, 3, 1));
        m_f->signIn(QStringLiteral("shop-a"));
        const ErrorGrouping grouping = async::runSync(ErrorLoggingService::getGroupedErrors());
        QVERIFY(grouping.groups.empty());
        // The empty list alone would look like a log without errors; the failure is what tells the
        // two apart.
        QVERIFY(grouping.failure);
        // The daily counts have no field for a failure in their result, so the error comes out as
        // an exception. The status change below reports it in its answer instead.
        QVERIFY_THROWS_EXCEPTION(docdb::DocDbError, async::runSync(ErrorLoggingService::getDailyErrorCounts()));
        const StatusChange change =
            async::runSync(ErrorLoggingService::markResolved(QStringLiteral("any"), QStringLiteral("h")));
        QVERIFY(!change.succeeded);
        QVERIFY(!change.error.isEmpty());
    }

    void dailyCountsSpanThirtyCalendarDaysOverAMonthBoundary()
    {
        // Today is 5 March 2025: the window starts on 4 February.
        addEntry(QStringLiteral("shop-a"), {{"message", "too old"}}, at(2025, 2, 3, 23, 59, 59));
        // One second after the entry above, yet on the other side of the limit: that one falls
        // outside the window and this one is the first inside it.
        addEntry(QStringLiteral("shop-a"), {{"message", "first day"}}, at(2025, 2, 4, 0, 0, 0));
        addEntry(QStringLiteral("shop-a"), {{"message", "end of February"}}, at(2025, 2, 28, 23, 59, 59));
        addEntry(QStringLiteral("shop-a"), {{"message", "start of March"}}, at(2025, 3, 1, 0, 0, 0));
        addEntry(QStringLiteral("shop-a"), {{"message", "start of March"}}, at(2025, 3, 1, 8));
        addEntry(QStringLiteral("shop-a"), {{"message", "today"}}, at(2025, 3, 5, 1));

        signInAsAdmin();
        const auto counts = async::runSync(ErrorLoggingService::getDailyErrorCounts());
        // February 2025 has 28 days, so 4 to 28 February gives 25 days and 1 to 5 March another 5.
        // Today is part of the window.
        QCOMPARE(counts.size(), std::size_t(30));
        // The keys are local midnights in ascending order, so the first is the oldest day and the
        // last is today.
        QCOMPARE(counts.begin()->first, Timestamp::fromLocalDate(QDate(2025, 2, 4)));
        QCOMPARE(counts.rbegin()->first, Timestamp::fromLocalDate(QDate(2025, 3, 5)));
        QCOMPARE(counts.at(Timestamp::fromLocalDate(QDate(2025, 2, 4))), std::int64_t(1));
        QCOMPARE(counts.at(Timestamp::fromLocalDate(QDate(2025, 2, 28))), std::int64_t(1));
        QCOMPARE(counts.at(Timestamp::fromLocalDate(QDate(2025, 3, 1))), std::int64_t(2));
        // A day without errors has an entry of zero. If it were left out, at() would throw.
        QCOMPARE(counts.at(Timestamp::fromLocalDate(QDate(2025, 3, 2))), std::int64_t(0));
        QCOMPARE(counts.at(Timestamp::fromLocalDate(QDate(2025, 3, 5))), std::int64_t(1));
    }

    void cleanUpDeletesOldEntriesPageByPage()
    {
        // 1000 entries older than 30 days take three pages (450, 450, 100); newer ones stay.
        const Timestamp old = Clock::now().addSecs(-31LL * 24 * 3600);
        m_f->signIn(QStringLiteral("shop-a"));
        // The header has no step because the inner loop advances the counter: two batches of 500
        // make the 1000 entries.
        for (int written = 0; written < 1000;) {
            docdb::WriteBatch batch = m_db->batch();
            // Each entry is one second older than the one before, so the timestamps are all
            // different. They reach from 31 days ago to 16 minutes and 39 seconds earlier still.
            for (int i = 0; i < 500; ++i, ++written)
                batch.set(m_db->collection(kLogs).doc(), entry(QStringLiteral("shop-a"), {{"message", "old"}},
                                                               old.addSecs(-written)));
            async::runSync(batch.commit());
        }
        // With the others at 31 days, this entry closes in on the 30-day limit from the near side
        // and must survive.
        addEntry(QStringLiteral("shop-a"), {{"message", "29 days"}}, Clock::now().addSecs(-29LL * 24 * 3600));
        addEntry(QStringLiteral("shop-a"), {{"message", "today"}}, Clock::now());

        signInAsAdmin();
        // The answer is the total over the three pages, not the size of the last one.
        QCOMPARE(async::runSync(ErrorLoggingService::deleteOldLogs()), 1000);
        QCOMPARE(m_f->countOf(kLogs), 2);
        // A second run finds nothing to delete and must end with zero and without an error.
        QCOMPARE(async::runSync(ErrorLoggingService::deleteOldLogs()), 0);
    }

    void resolvingOneEntryAndAWholeFault()
    {
        const QString single = addEntry(QStringLiteral("shop-a"), {{"message", "once"}, {"errorHash", "h1"}}, at(2025, 3, 1));
        addEntry(QStringLiteral("shop-a"), {{"message", "again 1"}, {"errorHash", "h2"}}, at(2025, 3, 1));
        addEntry(QStringLiteral("shop-b"), {{"message", "again 2"}, {"errorHash", "h2"}}, at(2025, 3, 2));
        addEntry(QStringLiteral("shop-b"), {{"message", "again 3"}, {"errorHash", "h2"}}, at(2025, 3, 3));

        signInAsAdmin();
        // Changes the one entry and also records its hash in the resolved map, which is read
        // further down.
        const StatusChange one = async::runSync(ErrorLoggingService::markResolved(single, QStringLiteral("h1")));
        QVERIFY(one.succeeded);
        QCOMPARE(one.changed, 1);
        const Map resolvedOne = m_f->read(kLogs + QLatin1Char('/') + single).value();
        QCOMPARE(resolvedOne.value(QStringLiteral("resolved")), Value(true));
        QCOMPARE(resolvedOne.value(QStringLiteral("resolutionStatus")), Value("resolved"));
        // The type matters: a time stored as text would fail here.
        QVERIFY(resolvedOne.value(QStringLiteral("resolvedAt")).isTimestamp());

        const StatusChange all = async::runSync(ErrorLoggingService::markAllResolvedByHash(QStringLiteral("h2")));
        QVERIFY(all.succeeded);
        // All three open entries of the fault are changed, whichever shop logged them.
        QCOMPARE(all.changed, 3);
        const Map hashes = m_f->read(kHashes).value();
        // h1 was recorded by the earlier call. Its presence beside h2 shows that the second write
        // added to the map and did not replace it.
        QCOMPARE(hashes.value(QStringLiteral("h1")).toMap().value(QStringLiteral("status")), Value("resolved"));
        QVERIFY(hashes.value(QStringLiteral("h2")).toMap().value(QStringLiteral("resolvedAt")).isTimestamp());

        // Nothing open any more: nothing is marked and the resolved map stays as it is.
        async::runSync(m_db->doc(kHashes).update(Map{{QStringLiteral("h2.status"), QStringLiteral("kept")}}));
        const StatusChange none = async::runSync(ErrorLoggingService::markAllResolvedByHash(QStringLiteral("h2")));
        // Having nothing to do is a success with zero changes, unlike the missing entry tested
        // further down.
        QVERIFY(none.succeeded);
        QCOMPARE(none.changed, 0);
        QCOMPARE(m_f->read(kHashes).value().value(QStringLiteral("h2")).toMap().value(QStringLiteral("status")),
                 Value("kept"));
    }

    void reopeningWorksBeforeTheResolvedMapExists()
    {
        // The entries are stored as already resolved, without going through the service, which is
        // why the resolved map does not exist yet.
        const Map resolved{{QStringLiteral("resolved"), true},
                           {QStringLiteral("resolutionStatus"), QStringLiteral("resolved")},
                           {QStringLiteral("resolvedAt"), at(2025, 3, 2)}};
        const QString chosen = addEntry(QStringLiteral("shop-a"), withHash(resolved, "h3"), at(2025, 3, 3));
        const QString other = addEntry(QStringLiteral("shop-a"), withHash(resolved, "h3"), at(2025, 3, 1));

        signInAsAdmin();
        // Makes sure of the starting point: reopening removes the hash from the map, and that must
        // also work with no map document there.
        QVERIFY(!m_f->read(kHashes));
        const StatusChange change = async::runSync(
            ErrorLoggingService::updateResolutionStatus(chosen, QStringLiteral("h3"), ResolutionStatus::unresolved));
        QVERIFY2(change.succeeded, qPrintable(change.error));
        // Only the chosen id was passed, but the other entry with the same hash is reopened too.
        QCOMPARE(change.changed, 2);
        for (const QString &id : {chosen, other}) {
            const Map data = m_f->read(kLogs + QLatin1Char('/') + id).value();
            QCOMPARE(data.value(QStringLiteral("resolved")), Value(false));
            QCOMPARE(data.value(QStringLiteral("resolutionStatus")), Value("unresolved"));
            // The field must be gone altogether; a null value would still count as contained.
            QVERIFY(!data.contains(QStringLiteral("resolvedAt")));
        }
        // Holds whether the document is still absent or has been created without this hash.
        QVERIFY(!m_f->read(kHashes).value_or(Map{}).contains(QStringLiteral("h3")));
    }

    void recurredAndNeverRecurred()
    {
        // This is the newer entry and still open, while the other one, two days older, is
        // resolved. The two calls below are given the id of this one.
        const QString open = addEntry(QStringLiteral("shop-a"), {{"message", "m"}, {"errorHash", "h4"}}, at(2025, 3, 3));
        const QString fixed = addEntry(QStringLiteral("shop-a"),
                                       {{"message", "m"}, {"errorHash", "h4"}, {"resolved", true},
                                        {"resolutionStatus", "resolved"}},
                                       at(2025, 3, 1));
        signInAsAdmin();

        // Confirming a fault whose newest entry is open changes only the status names.
        StatusChange change = async::runSync(
            ErrorLoggingService::updateResolutionStatus(open, QStringLiteral("h4"), ResolutionStatus::neverRecurred));
        QVERIFY(change.succeeded);
        Map data = m_f->read(kLogs + QLatin1Char('/') + open).value();
        QCOMPARE(data.value(QStringLiteral("resolutionStatus")), Value("neverRecurred"));
        // The entry was open and stays open, although its status name now says something else. The
        // two fields do not always move together.
        QCOMPARE(data.value(QStringLiteral("resolved")), Value(false));
        QCOMPARE(m_f->read(kLogs + QLatin1Char('/') + fixed).value().value(QStringLiteral("resolutionStatus")),
                 Value("neverRecurred"));
        // This step also creates the map document, which the last check of the test relies on.
        QCOMPARE(m_f->read(kHashes).value().value(QStringLiteral("h4")).toMap().value(QStringLiteral("status")),
                 Value("neverRecurred"));

        change = async::runSync(
            ErrorLoggingService::updateResolutionStatus(open, QStringLiteral("h4"), ResolutionStatus::recurred));
        QVERIFY(change.succeeded);
        // Unlike the confirmation above, this reopens both entries and marks them as recurring,
        // the older resolved one included.
        for (const QString &id : {open, fixed}) {
            data = m_f->read(kLogs + QLatin1Char('/') + id).value();
            QCOMPARE(data.value(QStringLiteral("resolutionStatus")), Value("recurred"));
            QCOMPARE(data.value(QStringLiteral("isRecurring")), Value(true));
            QCOMPARE(data.value(QStringLiteral("resolved")), Value(false));
        }
        // Reads the document without a fallback because it must still exist; only the field of
        // this hash has been removed.
        QVERIFY(!m_f->read(kHashes).value().contains(QStringLiteral("h4")));
    }

    // Neither the id nor the hash matches a stored document. Even for an administrator that counts
    // as a failure, with no entry changed.
    void aMissingEntryIsReportedAsAFailure()
    {
        signInAsAdmin();
        const StatusChange change = async::runSync(ErrorLoggingService::updateResolutionStatus(
            QStringLiteral("gone"), QStringLiteral("h5"), ResolutionStatus::unresolved));
        QVERIFY(!change.succeeded);
        QCOMPARE(change.changed, 0);
    }

    void copyTextOfAFullEntry()
    {
        ErrorLogEntry e;
        e.message = QStringLiteral("Null check operator");
        e.stackTrace = QStringLiteral("#0 main");
        e.platform = QStringLiteral("linux");
        e.userId = QStringLiteral("u1");
        e.appVersion = QStringLiteral("1.2.3");
        // Single digits on purpose: the report writes the date without leading zeros as 7/1/2026,
        // day before month, but pads the time to 09:05:03.
        e.timestamp = at(2026, 1, 7, 9, 5, 3);
        e.severity = ErrorSeverity::critical;
        e.screenName = QStringLiteral("billing");
        e.metadata = Map{{QStringLiteral("context"), QStringLiteral("x")}, {QStringLiteral("n"), 2}};
        e.route = QStringLiteral("/billing");
        e.widgetContext = QStringLiteral("Cart");
        e.library = QStringLiteral("widgets");
        e.errorType = QStringLiteral("StateError");
        e.widgetInfo = QStringLiteral("Row");
        // The screen size is cut to whole numbers, not rounded: rounding would turn 1366.7 into
        // 1367, but the report says 1366.
        e.screenWidth = 1366.7;
        e.screenHeight = 768.2;
        e.connectivity = QStringLiteral("online");
        e.lifecycleState = QStringLiteral("resumed");
        e.buildMode = QStringLiteral("release");
        e.sessionId = QStringLiteral("0905-beef");
        e.userEmail = QStringLiteral("a@b.in");
        e.shopName = QStringLiteral("Asha Stores");
        e.resolved = true;
        e.errorHash = QStringLiteral("ci8l7f");
        // Noon by default, but the report shows only the date of the resolution.
        e.resolvedAt = at(2026, 1, 8);
        e.resolutionStatus = ResolutionStatus::resolved;
        e.isRecurring = true;
        const QString rule = QString(30, QChar(0x2501));
        // Labels are padded to 15 characters so that the values line up: "Severity:" takes six
        // blanks and "Connectivity:" two.
        const QString expected = QString::fromUtf8("🔴 ERROR REPORT\n") + rule + QStringLiteral("\n")
                                 + QStringLiteral("Severity:      critical\n"
                                                  "Platform:      linux\n"
                                                  "App Version:   1.2.3\n"
                                                  "Build Mode:    release\n"
                                                  "Session:       0905-beef\n"
                                                  "Error Hash:    ci8l7f\n"
                                                  "Time:          7/1/2026 09:05:03\n"
                                                  "Connectivity:  online\n"
                                                  "Lifecycle:     resumed\n"
                                                  "Resolved:      Yes\n"
                                                  "Status:        resolved\n"
                                                  "Recurring:     Yes\n"
                                                  "Resolved At:   8/1/2026\n\n")
                                 + QString::fromUtf8("📍 LOCATION\n")
                                 + QStringLiteral("Route:         /billing\n"
                                                  "Screen:        billing\n"
                                                  "Widget:        Cart\n"
                                                  "Library:       widgets\n")
                                 + QString::fromUtf8("Screen Size:   1366×768\n\n💬 ERROR\n")
                                 + QStringLiteral("Type:          StateError\n"
                                                  "Message:       Null check operator\n\n")
                                 + QString::fromUtf8("🔧 WIDGET INFO\nRow\n\n📜 STACK TRACE\n#0 main\n\n🗂️ METADATA\n")
                                 + QStringLiteral("context: x\nn: 2\n\n") + QString::fromUtf8("👤 USER\n")
                                 + QStringLiteral("Email:         a@b.in\n"
                                                  "Shop:          Asha Stores\n"
                                                  "User ID:       u1\n")
                                 + rule + QStringLiteral("\n");
        // One comparison for the whole text, so that the order of the sections, the blank lines
        // and the closing newline are checked too.
        QCOMPARE(e.toCopyText(), expected);
    }

    void copyTextOfABareEntry()
    {
        // All fields but the severity take their defaults. The yellow mark belongs to a warning,
        // as the red one in the test above does to a critical error.
        const ErrorLogEntry e = ErrorLogEntry::fromFirestore(Map{{QStringLiteral("severity"), QStringLiteral("warning")}});
        const QString text = e.toCopyText();
        QVERIFY(text.startsWith(QString::fromUtf8("🟡 ERROR REPORT\n")));
        // These three sections appear even when the entry has little or nothing to put in them.
        for (const char *heading : {"📍 LOCATION", "💬 ERROR", "👤 USER"})
            QVERIFY(text.contains(QString::fromUtf8(heading)));
        // The first three are whole sections and the last two single lines; they are left out when
        // the entry has no value for them.
        for (const char *heading : {"WIDGET INFO", "STACK TRACE", "METADATA", "Build Mode:", "Screen Size:"})
            QVERIFY(!text.contains(QString::fromUtf8(heading)));
        QVERIFY(text.contains(QStringLiteral("Message:       Unknown error\n")));
        QVERIFY(text.endsWith(QString(30, QChar(0x2501)) + QLatin1Char('\n')));
    }

private:
    // Call this after the last addEntry(), which would otherwise leave a shop signed in for the
    // review.
    void signInAsAdmin() { m_f->signIn(QStringLiteral("owner"), QStringLiteral("owner@tolvex.app"), true); }

    // Takes the map by value, so one set of fields can serve several entries without being
    // changed.
    static Map withHash(Map data, const char *hash)
    {
        data.insert(QStringLiteral("errorHash"), QString::fromLatin1(hash));
        return data;
    }

    // A stored entry: the written form of a logged error with `fields` over it.
    static Map entry(const QString &uid, std::initializer_list<std::pair<const char *, Value>> fields,
                     std::optional<Timestamp> time)
    {
        // Turns the short literal keys into QString and hands over to the overload that takes a
        // Map.
        Map extra;
        for (const auto &[key, value] : fields)
            extra.insert(QString::fromLatin1(key), value);
        return entry(uid, extra, time);
    }
    static Map entry(const QString &uid, const Map &fields, std::optional<Timestamp> time)
    {
        ErrorLogEntry base;
        base.message = QStringLiteral("error");
        base.platform = QStringLiteral("linux");
        base.appVersion = QStringLiteral("1.0.0");
        base.userId = uid;
        // Without a time the entry keeps the timestamp a new ErrorLogEntry starts with.
        if (time)
            base.timestamp = *time;
        Map data = base.toFirestore();
        // Sets the hash to null so that an entry has none unless the test names one. This must
        // come before the loop, which would otherwise have its hash overwritten.
        data.insert(QStringLiteral("errorHash"), Value());
        for (const auto &[key, value] : fields)
            data.insert(key, value);
        return data;
    }

    // Writes the entry as its shop would; answers its document id.
    QString addEntry(const QString &uid, std::initializer_list<std::pair<const char *, Value>> fields,
                     std::optional<Timestamp> time)
    {
        Map extra;
        for (const auto &[key, value] : fields)
            extra.insert(QString::fromLatin1(key), value);
        return addEntry(uid, extra, time);
    }
    // Leaves the shop signed in after the write.
    QString addEntry(const QString &uid, const Map &fields, std::optional<Timestamp> time)
    {
        // The access rules apply to this write too, so the signed-in user has to be the one named
        // in the entry.
        m_f->signIn(uid);
        const docdb::DocumentRef ref = async::runSync(m_db->collection(kLogs).add(entry(uid, fields, time)));
        return ref.id();
    }

    std::unique_ptr<test::TelemetryFixture> m_f;
    // Points into the fixture, which owns the database, so it must not be used once cleanup() has
    // run.
    docdb::DocumentDatabase *m_db = nullptr;
};

QTEST_GUILESS_MAIN(TestErrorReview)
#include "tst_error_review.moc"
