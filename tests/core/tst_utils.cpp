#include "core/utils/formatters.h"
#include "core/utils/id_generator.h"
#include "core/utils/json_value.h"
#include "core/utils/validators.h"
#include "platform/clock/clock.h"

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
};

QTEST_GUILESS_MAIN(TestUtils)
#include "tst_utils.moc"
