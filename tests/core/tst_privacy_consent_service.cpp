/*
 * Checks the JSON text of the user-data export: who may ask for it, which sections it holds, their
 * order and the form of its times. A test starts signed in as shop-a on a fresh fixture, stores
 * documents through write or in batches, runs the export to its end and looks at the result in two
 * ways. The raw text shows order and layout, which QJsonObject loses because it sorts its keys;
 * the parsed object gives the values.
 */
#include "core/services/privacy_consent_service.h"
#include "core/services/telemetry_context.h"
#include "platform/async/run_sync.h"
#include "platform/clock/clock.h"
#include "platform/docdb/document_database.h"
#include "support/telemetry_fixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using namespace tolvex;
using docdb::Map;
using docdb::Value;

// The user-data export against the database, as the signed-in shop.
class TestPrivacyConsentService : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        m_f = std::make_unique<test::TelemetryFixture>();
        m_f->signIn(QStringLiteral("shop-a"), QStringLiteral("asha@shop.in"));
    }
    void cleanup() { m_f.reset(); }

    void signedOutExportFails()
    {
        m_f->signOut();
        try {
            // runSync has to rethrow the task's exception; if it returns instead, QFAIL records
            // the failure and leaves the test.
            async::runSync(PrivacyConsentService::exportAllUserData());
            QFAIL("exported while signed out");
        } catch (const std::exception &e) {
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Not authenticated"));
        }
    }

    void everyBillInOrderWithLocalTimes()
    {
        // More bills than one read used to take: all of them are exported.
        const Timestamp created = Timestamp::fromLocalDate(QDate(2025, 1, 2), QTime(9, 30, 15, 250)).addMicros(7);
        docdb::DocumentDatabase &db = m_f->db();
        write(QStringLiteral("users/shop-a"), Map{{"shopName", "Asha Stores"}, {"createdAt", created}});
        const int billCount = 10'050;
        // The inner loop advances written, so the 10,050 bills go out as 20 batches of 500 and one
        // of 50.
        for (int written = 0; written < billCount;) {
            docdb::WriteBatch batch = db.batch();
            for (int i = 0; i < 500 && written < billCount; ++i, ++written) {
                Map payment{{"paidAt", created}, {"method", "cash"}};
                Map bill{{"total", 10.5}, {"createdAt", created}, {"payment", payment}};
                // Padding to five digits makes the ids sort as their numbers do; unpadded, b10049
                // would sort before b2 and the last bill would be b9999.
                batch.set(db.doc(QStringLiteral("users/shop-a/bills/b%1").arg(written, 5, 10, QLatin1Char('0'))), bill);
            }
            async::runSync(batch.commit());
        }

        const QString text = async::runSync(PrivacyConsentService::exportAllUserData());
        // The line break and two spaces before the quote match top-level keys alone; a nested key
        // is indented further.
        const int profileAt = text.indexOf(QStringLiteral("\n  \"profile\": {"));
        const int billsAt = text.indexOf(QStringLiteral("\n  \"bills\": ["));
        const int metadataAt = text.indexOf(QStringLiteral("\n  \"exportMetadata\": {"));
        QVERIFY(text.startsWith(QStringLiteral("{\n  \"profile\"")));
        // indexOf gives -1 for a missing section. Testing profileAt against 0 is enough, as the
        // chain then rules out -1 for the other two.
        QVERIFY(profileAt >= 0 && profileAt < billsAt && billsAt < metadataAt);

        const QJsonObject json = QJsonDocument::fromJson(text.toUtf8()).object();
        // Collections without documents leave no key, so profile, bills and exportMetadata are the
        // whole object.
        QCOMPARE(json.keys().size(), 3);
        const QJsonArray bills = json.value(QStringLiteral("bills")).toArray();
        QCOMPARE(bills.size(), billCount);
        QCOMPARE(bills.first().toObject().value(QStringLiteral("id")).toString(), QStringLiteral("b00000"));
        QCOMPARE(bills.last().toObject().value(QStringLiteral("id")).toString(), QStringLiteral("b10049"));
        QVERIFY(text.contains(QStringLiteral("{\n      \"id\": \"b00000\",\n      \"total\": 10.5,")));
        // 250 ms plus the 7 µs added above give .250007, so a time cut to milliseconds would fail;
        // no zone suffix follows.
        const QString local = QStringLiteral("2025-01-02T09:30:15.250007");
        QCOMPARE(bills.at(7).toObject().value(QStringLiteral("createdAt")).toString(), local);
        QCOMPARE(bills.at(7).toObject().value(QStringLiteral("payment")).toObject().value(QStringLiteral("paidAt")).toString(),
                 local);
        QCOMPARE(json.value(QStringLiteral("profile")).toObject().value(QStringLiteral("createdAt")).toString(), local);

        const QJsonObject metadata = json.value(QStringLiteral("exportMetadata")).toObject();
        // Exact equality needs a clock that gives the same time here as it gave during the export.
        QCOMPARE(metadata.value(QStringLiteral("exportedAt")).toString(), Clock::now().toIso8601Local());
        QCOMPARE(metadata.value(QStringLiteral("userId")).toString(), QStringLiteral("shop-a"));
        QCOMPARE(metadata.value(QStringLiteral("email")).toString(), QStringLiteral("asha@shop.in"));
        QCOMPARE(metadata.value(QStringLiteral("appVersion")).toString(), telemetry::appVersionText());
    }

    void collectionsInTheirOrderAndCustomerTransactions()
    {
        // No users/shop-a document and no bill is written in this test, so profile and bills must
        // be missing from the keys found below.
        write(QStringLiteral("users/shop-a/counters/bills"), Map{{"next", 4}});
        write(QStringLiteral("users/shop-a/customers/c1"), Map{{"name", "Ravi"}});
        write(QStringLiteral("users/shop-a/customers/c2"), Map{{"name", "Sita"}});
        write(QStringLiteral("users/shop-a/customers/c2/transactions/t1"), Map{{"amount", 50}});
        write(QStringLiteral("users/shop-a/products/p1"), Map{{"name", "Rice"}});
        write(QStringLiteral("users/shop-b/products/p9"), Map{{"name", "not mine"}}, QStringLiteral("shop-b"));

        const QString text = async::runSync(PrivacyConsentService::exportAllUserData());
        QStringList keys;
        // keys fills in the order of this list, not of the text, so comparing it shows just which
        // sections exist; the indexOf checks after it cover the order of three of them.
        for (const char *key : {"profile", "products", "bills", "customers", "counters", "customerTransactions",
                                   "exportMetadata"})
            if (text.contains(QStringLiteral("\n  \"%1\": ").arg(key)))
                keys << key;
        QCOMPARE(keys, QStringList({"products", "customers", "counters", "customerTransactions", "exportMetadata"}));
        QVERIFY(text.indexOf(QStringLiteral("\"products\"")) < text.indexOf(QStringLiteral("\"customers\"")));
        QVERIFY(text.indexOf(QStringLiteral("\"customers\"")) < text.indexOf(QStringLiteral("\"counters\"")));
        const QJsonObject json = QJsonDocument::fromJson(text.toUtf8()).object();
        const QJsonObject transactions = json.value(QStringLiteral("customerTransactions")).toObject();
        // c1 has no transactions and so gets no entry, not even an empty array.
        QCOMPARE(transactions.keys(), QStringList{QStringLiteral("c2")});
        QCOMPARE(transactions.value(QStringLiteral("c2")).toArray().first().toObject().value(QStringLiteral("amount")).toInt(),
                 50);
        QVERIFY(!text.contains(QStringLiteral("not mine")));
    }

private:
    // Signs in as the given shop for this one write and then back as shop-a, so that a following
    // export runs as shop-a. A test that needs to be signed out must sign out after its last
    // write.
    void write(const QString &path, const Map &data, const QString &as = QStringLiteral("shop-a"))
    {
        m_f->signIn(as, as == QLatin1String("shop-a") ? QStringLiteral("asha@shop.in") : QString());
        async::runSync(m_f->db().doc(path).set(data));
        m_f->signIn(QStringLiteral("shop-a"), QStringLiteral("asha@shop.in"));
    }

    std::unique_ptr<test::TelemetryFixture> m_f;
};

QTEST_GUILESS_MAIN(TestPrivacyConsentService)
#include "tst_privacy_consent_service.moc"
