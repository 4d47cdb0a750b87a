#include "core/utils/formatters.h"
#include "core/utils/id_generator.h"
#include "core/utils/json_value.h"
#include "core/utils/plain_failure.h"
#include "core/utils/validators.h"
#include "platform/async/async.h"
#include "platform/clock/clock.h"
#include "platform/docdb/docdb_error.h"
#include "platform/functions/functions_client.h"
#include "platform/http/http_types.h"
#include "platform/identity/identity_client.h"
#include "platform/os/folders.h"
#include "platform/storage/storage_client.h"

#include <QRegularExpression>
#include <QtTest>

using namespace tolvex;

class TestUtils : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void currency_data()
    {
        QTest::addColumn<double>("amount");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << 0.0 << "₹0";
        QTest::newRow("three digits") << 999.0 << "₹999";
        QTest::newRow("thousand") << 1000.0 << "₹1,000";
        QTest::newRow("lakh") << 100000.0 << "₹1,00,000";
        QTest::newRow("ten lakh rounds down") << 1234567.4 << "₹12,34,567";
        QTest::newRow("crore") << 123456789.0 << "₹12,34,56,789";
        QTest::newRow("rounds up") << 49.6 << "₹50";
        QTest::newRow("negative") << -250.0 << "-₹250";
        QTest::newRow("negative lakh") << -150000.0 << "-₹1,50,000";
        QTest::newRow("tiny negative is zero") << -0.4 << "₹0";
    }

    void currency()
    {
        QFETCH(double, amount);
        QFETCH(QString, text);
        QCOMPARE(Formatters::currency(Money::fromRupees(amount)), text);
    }

    // Exact: whole amounts as above, the paise kept where there are any.
    void currencyExact_data()
    {
        QTest::addColumn<qint64>("paise");
        QTest::addColumn<QString>("text");
        QTest::newRow("whole") << qint64(8900) << "₹89";
        QTest::newRow("zero") << qint64(0) << "₹0";
        QTest::newRow("half") << qint64(4450) << "₹44.50";
        QTest::newRow("one paisa") << qint64(1) << "₹0.01";
        QTest::newRow("grouped with paise") << qint64(123456705) << "₹12,34,567.05";
        QTest::newRow("negative half") << qint64(-50) << "-₹0.50";
        QTest::newRow("negative whole") << qint64(-25000) << "-₹250";
    }

    void currencyExact()
    {
        QFETCH(qint64, paise);
        QFETCH(QString, text);
        QCOMPARE(Formatters::currencyExact(Money::fromPaise(paise)), text);
    }

    void phones_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("full");
        QTest::addColumn<QString>("shortForm");
        QTest::newRow("dashed ten digits") << "98765-43210" << "+91 98765 43210" << "98765 43210";
        QTest::newRow("with country code") << "+91 98765 43210" << "+91 98765 43210" << "98765 43210";
        QTest::newRow("plain ten") << "9876543210" << "+91 98765 43210" << "98765 43210";
        QTest::newRow("short") << "12345" << "12345" << "12345";
        QTest::newRow("nine digits") << " 987654321" << " 987654321" << " 987654321";
        QTest::newRow("empty") << "" << "" << "";
    }

    void phones()
    {
        QFETCH(QString, input);
        QFETCH(QString, full);
        QFETCH(QString, shortForm);
        QCOMPARE(Formatters::phone(input), full);
        QCOMPARE(Formatters::phoneShort(input), shortForm);
    }

    void dateTime()
    {
        QCOMPARE(Formatters::dateTime(Timestamp::fromLocalDate(QDate(2025, 3, 5), QTime(15, 7))),
                 QStringLiteral("5 Mar 2025, 3:07 PM"));
        QCOMPARE(Formatters::dateTime(Timestamp::fromLocalDate(QDate(2025, 12, 25), QTime(0, 30))),
                 QStringLiteral("25 Dec 2025, 12:30 AM"));
    }

    void nameRule_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("message");
        QTest::newRow("null") << QString() << QString() << "Name is required";
        QTest::newRow("empty") << "" << QString() << "Name is required";
        QTest::newRow("blanks") << "   " << QString() << "Name is required";
        QTest::newRow("one letter padded") << " a " << QString() << "Name must be at least 2 characters";
        QTest::newRow("two letters") << "ab" << QString() << QString();
        QTest::newRow("product label") << "x" << "Product name" << "Product name must be at least 2 characters";
        QTest::newRow("product required") << "" << "Product name" << "Product name is required";
    }

    void nameRule()
    {
        QFETCH(QString, value);
        QFETCH(QString, label);
        QFETCH(QString, message);
        const auto result = label.isNull() ? Validators::name(value) : Validators::name(value, label);
        QCOMPARE(result.value_or(QString()), message);
    }

    void stockRule_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("message");
        QTest::newRow("empty") << "" << "Stock is required";
        QTest::newRow("letters") << "abc" << "Enter valid number";
        QTest::newRow("decimal") << "2.5" << "Enter valid number";
        QTest::newRow("too large") << "99999999999999999999" << "Enter valid number";
        QTest::newRow("negative") << "-1" << "Stock cannot be negative";
        QTest::newRow("zero") << "0" << QString();
        QTest::newRow("positive") << "25" << QString();
    }

    void stockRule()
    {
        QFETCH(QString, value);
        QFETCH(QString, message);
        QCOMPARE(Validators::positiveNumber(value).value_or(QString()), message);
    }

    void safeIds()
    {
        ScopedFixedClock clock(Timestamp::fromMicros(1'718'000'000'000'999));
        static const QRegularExpression shape(QStringLiteral("^bill_1718000000000_[0-9a-f]{4}$"));
        QSet<QString> seen;
        for (int i = 0; i < 2000; ++i) {
            const QString id = generateSafeId(QStringLiteral("bill"));
            QVERIFY2(shape.match(id).hasMatch(), qPrintable(id));
            QVERIFY(!id.endsWith(QLatin1String("ffff")));
            seen.insert(id);
        }
        // Same millisecond: only the random tail tells them apart, and no two share one (the
        // second record would replace the first).
        QCOMPARE(seen.size(), 2000);
        // More records than one millisecond has tails: still all different.
        for (int i = 0; i < 0xFFFF; ++i)
            seen.insert(generateSafeId(QStringLiteral("bill")));
        QCOMPARE(seen.size(), 2000 + 0xFFFF);
    }

    void billNumbersStayInRange()
    {
        for (const std::int64_t millis : {std::int64_t(0), std::int64_t(99'999), std::int64_t(1'718'000'099'999), std::int64_t(-5)}) {
            ScopedFixedClock clock(Timestamp::fromMillis(millis));
            for (int i = 0; i < 200; ++i) {
                const int number = generateBillNumber();
                QVERIFY2(number >= 0 && number <= 99'999, qPrintable(QString::number(number)));
            }
        }
    }

    // What an owner reads of a failure: a plain sentence for each kind of fault, the program's
    // own plain words as they are, and never a code, a file's path or a library's words.
    void plainFailureTexts_data()
    {
        using docdb::DocDbError;
        using Code = DocDbError::Code;
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("plain");
        const QString noSpace = QStringLiteral("There is no space left on the disk. Free some space on it and try again.");
        const QString offline = QStringLiteral("The online service could not be reached. Check the internet connection and try again.");
        const QString unknown = QStringLiteral("Something went wrong. The details are in Tolvex's log.");
        const QString slow = QStringLiteral("The online service took too long to answer. Try again.");
        const QString notAllowed = QStringLiteral("The signed-in account is not allowed to do this.");
        m_failures.clear();
        const auto row = [this](const char *name, std::exception_ptr error, const QString &plain) {
            QTest::newRow(name) << int(m_failures.size()) << plain;
            m_failures.push_back(std::move(error));
        };
        const QString file = QStringLiteral("/home/ravi/.local/share/Tolvex/documents.sqlite");
        row("the shop's file on a full disk",
            std::make_exception_ptr(DocDbError(Code::Unavailable, QStringLiteral("The database file ") + file + QStringLiteral(" cannot be used: database or disk is full"))),
            noSpace);
        row("a folder on a full disk", std::make_exception_ptr(os::FolderError("Cannot write /home/ravi/x: No space left on device")), noSpace);
        row("the shop's file unusable",
            std::make_exception_ptr(DocDbError(Code::Unavailable, QStringLiteral("The database file ") + file + QStringLiteral(" cannot be used: disk I/O error"))),
            QStringLiteral("The shop's data file could not be used. The details are in Tolvex's log."));
        row("the shop's file damaged", std::make_exception_ptr(docdb::DamagedFileError(file, QStringLiteral("The database file is damaged"))),
            QStringLiteral("The shop's data file is damaged. Start Tolvex again to rebuild it."));
        row("the hosted database out of reach", std::make_exception_ptr(DocDbError(Code::Unavailable, QStringLiteral("failed to connect to all addresses"))), offline);
        row("refused by the rules", std::make_exception_ptr(DocDbError(Code::PermissionDenied, QStringLiteral("Missing or insufficient permissions"))), notAllowed);
        row("a record gone", std::make_exception_ptr(DocDbError(Code::NotFound, QStringLiteral("No document to update: users/u1/customers/c9"))),
            QStringLiteral("It is no longer there: it may have been removed on another till."));
        row("the database's own words", std::make_exception_ptr(DocDbError(Code::Internal, QStringLiteral("Database error in x (step): constraint failed"))), unknown);
        row("a record too large to save", std::make_exception_ptr(docdb::DocumentTooLargeError(QStringLiteral("users/u1/expenses/e1"))),
            QStringLiteral("It is too large to be saved. Shorten the longest text in it and try again."));
        row("the database closing", std::make_exception_ptr(docdb::DatabaseClosedError()), QStringLiteral("Tolvex was closing, so it was not finished."));
        row("an upload that got no answer", std::make_exception_ptr(storage::StorageError(QStringLiteral("retry-limit-exceeded"), QStringLiteral("[unavailable] no route"))), offline);
        row("an upload refused", std::make_exception_ptr(storage::StorageError(QStringLiteral("unauthorized"), QStringLiteral("User does not have permission"))), notAllowed);
        row("a request with no network", std::make_exception_ptr(http::HttpError(http::HttpError::Kind::Network, QStringLiteral("Host not found"))), offline);
        row("a sign-in with no network",
            std::make_exception_ptr(identity::IdentityError(QStringLiteral("NETWORK_REQUEST_FAILED"), QStringLiteral("No embedded service answers host x.invalid"))),
            offline);
        row("a sign-in refused", std::make_exception_ptr(identity::IdentityError(QStringLiteral("USER_DISABLED"))), unknown);
        row("a request timed out", std::make_exception_ptr(http::HttpError(http::HttpError::Kind::Timeout, QStringLiteral("after 30000 ms"))), slow);
        row("a download's file not written", std::make_exception_ptr(http::HttpError(http::HttpError::Kind::File, QStringLiteral("Cannot write the file"))), unknown);
        row("a wait timed out", std::make_exception_ptr(async::TimeoutError(std::chrono::milliseconds(5000))), slow);
        row("a function out of reach", std::make_exception_ptr(functions::FunctionsError(QStringLiteral("unavailable"), QStringLiteral("UNAVAILABLE"))), offline);
        row("a function's internal failure", std::make_exception_ptr(functions::FunctionsError(QStringLiteral("internal"), QStringLiteral("INTERNAL"))), unknown);
        row("a function's own refusal", std::make_exception_ptr(functions::FunctionsError(QStringLiteral("invalid-argument"), QStringLiteral("A notification needs a title and a body."))),
            QStringLiteral("A notification needs a title and a body."));
        row("the program's own words", std::make_exception_ptr(std::runtime_error("Not authenticated")), QStringLiteral("Not authenticated"));
        row("the first line only", std::make_exception_ptr(std::runtime_error("database is locked\nwhile opening tolvex.db")), QStringLiteral("database is locked"));
        row("a path in the program's words", std::make_exception_ptr(std::runtime_error("could not write /home/ravi/Tolvex/invoices/INV-1.pdf")), unknown);
        row("a code in the program's words", std::make_exception_ptr(std::runtime_error("[unavailable] The upload stopped")), unknown);
        row("a Windows path", std::make_exception_ptr(std::runtime_error("could not write C:\\Users\\ravi\\bill.pdf")), unknown);
        row("nothing said", std::make_exception_ptr(std::runtime_error("")), unknown);
        row("more than a sentence", std::make_exception_ptr(std::runtime_error(QStringLiteral("The bill could not be saved. ").repeated(11).toStdString())), unknown);
        row("a function that took too long", std::make_exception_ptr(functions::FunctionsError(QStringLiteral("deadline-exceeded"), QStringLiteral("DEADLINE_EXCEEDED"))), slow);
        row("no exception at all", std::exception_ptr(), unknown);
    }

    void plainFailureTexts()
    {
        QFETCH(int, row);
        QFETCH(QString, plain);
        QCOMPARE(plainFailureText(m_failures.at(std::size_t(row))), plain);
    }

    // A failure that reached its page only as its text reads the same: the database's code at
    // its start sorts it, the program's own plain words stay, anything else is the general
    // sentence; the text itself goes to the log.
    void plainFailureTextsOfText_data()
    {
        using docdb::DocDbError;
        using Code = DocDbError::Code;
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("plain");
        const auto said = [](Code code, const char *words) { return QString::fromUtf8(DocDbError(code, QString::fromUtf8(words)).what()); };
        const QString unknown = QStringLiteral("Something went wrong. The details are in Tolvex's log.");
        QTest::newRow("refused by the rules") << said(Code::PermissionDenied, "Missing or insufficient permissions")
                                              << QStringLiteral("The signed-in account is not allowed to do this.");
        QTest::newRow("the hosted database out of reach") << said(Code::Unavailable, "failed to connect to all addresses")
                                                          << QStringLiteral("The online service could not be reached. Check the internet connection and try again.");
        QTest::newRow("the shop's file on a full disk")
            << said(Code::Unavailable, "The database file /home/ravi/.local/share/Tolvex/documents.sqlite cannot be used: database or disk is full")
            << QStringLiteral("There is no space left on the disk. Free some space on it and try again.");
        QTest::newRow("the shop's file unusable") << said(Code::Unavailable, "The database file /home/ravi/documents.sqlite cannot be used: disk I/O error")
                                                  << QStringLiteral("The shop's data file could not be used. The details are in Tolvex's log.");
        QTest::newRow("a record gone") << said(Code::NotFound, "No document: users/u1/bills/b9")
                                       << QStringLiteral("It is no longer there: it may have been removed on another till.");
        QTest::newRow("the database's own words") << said(Code::Internal, "Database error in x (step): constraint failed") << unknown;
        QTest::newRow("an index missing") << said(Code::FailedPrecondition, "The query requires an index") << unknown;
        QTest::newRow("the program's own words") << "Not authenticated" << "Not authenticated";
        QTest::newRow("the first line only") << "database is locked\nwhile opening /tmp/x.db" << "database is locked";
        QTest::newRow("a path") << "could not read /home/ravi/Tolvex/bills" << unknown;
        QTest::newRow("a code the database never writes") << "[offline] no route" << unknown;
        QTest::newRow("a code word alone") << "UNAVAILABLE" << unknown;
        QTest::newRow("nothing said") << "" << unknown;
    }

    void plainFailureTextsOfText()
    {
        QFETCH(QString, text);
        QFETCH(QString, plain);
        QCOMPARE(plainFailureText(text), plain);
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("Bills read failed: ") + QRegularExpression::escape(text)));
        QCOMPARE(plainFailureText(text, QStringLiteral("Bills read")), plain);
    }

    void jsonKeepsKeyOrderAndTypes()
    {
        const docdb::Map map{{QStringLiteral("z"), 1}, {QStringLiteral("a"), 2.5}, {QStringLiteral("m"), docdb::Map{{QStringLiteral("t"), true}}}};
        const QString text = jsonValue::toJsonText(map);
        QCOMPARE(text, QStringLiteral("{\"z\":1,\"a\":2.5,\"m\":{\"t\":true}}"));
        const auto back = jsonValue::fromJsonText(text);
        QVERIFY(back && back->isMap());
        QCOMPARE(back->toMap().keys(), QStringList({"z", "a", "m"}));
        QVERIFY(back->toMap().value("z").isInteger());
        QVERIFY(!jsonValue::fromJsonText(QStringLiteral("abc")));
        // Beyond the bounds is malformed, not a stack overflow.
        QVERIFY(!jsonValue::fromJsonText(QString(20000, QLatin1Char('[')) + QString(20000, QLatin1Char(']'))));
        QVERIFY(jsonValue::fromJsonText(QString(50, QLatin1Char('[')) + QString(50, QLatin1Char(']'))));
        QVERIFY(!jsonValue::fromJsonText(QStringLiteral("\"x\""), json::Limits{2, 100, 100}));
    }

private:
    // The failures of plainFailureTexts' rows, by row.
    std::vector<std::exception_ptr> m_failures;
};

QTEST_GUILESS_MAIN(TestUtils)
#include "tst_utils.moc"
