/*
 * Checks an amount type that counts whole paise, from reading it out of doubles and typed text,
 * through arithmetic and clamping, to whole-rupee rounding and display. Tests with a table come in
 * pairs: Qt Test calls the slot ending in _data first, then runs its partner once per row, which
 * fetches the columns by name. The other tests run once with their cases inline. No test leaves
 * state for another, so each can be run alone. A half is rounded away from zero throughout, so
 * results for negative amounts mirror those for positive ones.
 */
#include "core/utils/formatters.h"
#include "models/money.h"

#include <QRandomGenerator>
#include <QtTest>

#include <limits>

using namespace tolvex;

class TestMoney : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void readsRupeesToTheNearestPaisa_data()
    {
        QTest::addColumn<double>("rupees");
        // Expected values are wrapped in qint64 since Qt Test requires a row's values to have
        // exactly the column's type, and a bare literal would be an int.
        QTest::addColumn<qint64>("paise");
        QTest::newRow("two decimals") << 62.60 << qint64(6260);
        QTest::newRow("whole") << 123.0 << qint64(12300);
        // Cutting instead of rounding would give 21499 here.
        QTest::newRow("a sum a hair below") << 214.99999999999997 << qint64(21500);
        QTest::newRow("another a hair below") << 156.49999999999997 << qint64(15650);
        QTest::newRow("a sum a hair above") << 0.1 + 0.2 << qint64(30);
        QTest::newRow("drifted settled balance") << 4.4e-16 << qint64(0);
        QTest::newRow("drifted negative balance") << -4.4e-16 << qint64(0);
        // The nearest double to 0.285 lies slightly below it, so multiplying by 100 and rounding
        // plainly could give 28; the half counts as it is written in decimal.
        QTest::newRow("written half rounds up") << 0.285 << qint64(29);
        QTest::newRow("written half of a negative rounds down") << -0.285 << qint64(-29);
        QTest::newRow("half paisa") << 0.005 << qint64(1);
        QTest::newRow("below half a paisa") << 0.0049 << qint64(0);
        QTest::newRow("three decimals up") << 170.499 << qint64(17050);
        QTest::newRow("three decimals down") << 170.494 << qint64(17049);
        QTest::newRow("ten crore and a paisa") << 100000000.01 << qint64(10000000001);
        // Not a number becomes zero, while values beyond the range, infinities included, stop at
        // the largest amount of their sign.
        QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << qint64(0);
        QTest::newRow("too large") << 1e300 << qint64(Money::kMaxPaise);
        QTest::newRow("too small") << -std::numeric_limits<double>::infinity() << qint64(-Money::kMaxPaise);
    }

    void readsRupeesToTheNearestPaisa()
    {
        QFETCH(double, rupees);
        QFETCH(qint64, paise);
        QCOMPARE(Money::fromRupees(rupees).paise(), paise);
    }

    // What a user types into an amount field: a plain number to the nearest paisa, or nothing.
    // Texts that read as an endless or an unreadable number are no amount (else they would pass
    // as the largest one); "nan" is not zero either.
    void parsesTypedAmounts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("isAmount");
        QTest::addColumn<qint64>("paise");
        QTest::newRow("plain") << "62.6" << true << qint64(6260);
        QTest::newRow("blanks around") << " 100 " << true << qint64(10000);
        QTest::newRow("negative") << "-0.5" << true << qint64(-50);
        QTest::newRow("empty") << "" << false << qint64(0);
        QTest::newRow("words") << "ten" << false << qint64(0);
        // Each text doubles as its row's name. 1e400 and 1e999 exceed what a double can hold, so
        // they count as endless.
        for (const char *text : {"inf", "-inf", "+inf", "INF", "infinity", "Infinity", "nan", "NaN", "-nan", "1e999", "-1e999",
                                 "1e400", " inf "})
            QTest::newRow(text) << QString::fromLatin1(text) << false << qint64(0);
    }

    void parsesTypedAmounts()
    {
        QFETCH(QString, text);
        QFETCH(bool, isAmount);
        QFETCH(qint64, paise);
        const std::optional<Money> parsed = Money::parse(text);
        QCOMPARE(parsed.has_value(), isAmount);
        // An empty optional must not be dereferenced, so the value is compared only for rows that
        // are amounts.
        if (isAmount)
            QCOMPARE(parsed->paise(), paise);
        // Runs for rejected texts too: there fromText gives zero, where parse gives nothing.
        QCOMPARE(Money::fromText(text).paise(), paise);
    }

    void storedNumberReadsBackTheSamePaise()
    {
        // The fixed seed repeats the same amounts on every run, so a failure can be reproduced.
        QRandomGenerator random(35);
        for (int i = 0; i < 100000; ++i) {
            // The shift by 0 to 47 bits spreads the samples over all magnitudes; without it nearly
            // all would lie close to the maximum.
            const qint64 paise = qint64(random.bounded(qint64(Money::kMaxPaise))) >> random.bounded(48);
            const qint64 signedPaise = random.bounded(2) ? paise : -paise;
            QCOMPARE(Money::fromRupees(Money::fromPaise(signedPaise).toRupees()).paise(), signedPaise);
        }
    }

    void addsAndMultipliesExactly()
    {
        // The carts that used to lose a paisa in binary sums.
        QCOMPARE(62.60_rs + 50.80_rs * 3, 215_rs);
        QCOMPARE(17.90_rs * 2 + 29.90_rs + 59.30_rs, 125_rs);
        QCOMPARE(47.55_rs * 3 + 13.85_rs, 156.50_rs);
        // In doubles 1.1 + 2.2 - 3.3 leaves about 4.4e-16, so a settled balance would not compare
        // equal to zero.
        QCOMPARE(1.10_rs + 2.20_rs - 3.30_rs, Money());
        QVERIFY((1.10_rs + 2.20_rs - 3.30_rs).isZero());
        QVERIFY(0.01_rs > Money() && (-0.01_rs).isNegative() && (0.01_rs).isPositive());
        QCOMPARE((-5.25_rs).abs(), 5.25_rs);
        Money running;
        running += 10_rs;
        running -= 2.5_rs;
        QCOMPARE(running.paise(), 750);
    }

    void saturatesInsteadOfWrapping()
    {
        const Money most = Money::fromPaise(Money::kMaxPaise);
        QCOMPARE(most + Money::fromPaise(1), most);
        QCOMPARE(-most - Money::fromPaise(1), -most);
        QCOMPARE(most * 9999, most);
        QCOMPARE(most * -2, -most);
        // The range is symmetric: the lowest 64-bit integer has no positive counterpart, so it is
        // clamped to -kMaxPaise, which can be negated.
        QCOMPARE(Money::fromPaise(std::numeric_limits<std::int64_t>::min()), -most);
        // Multiplying this count by 100 would overflow 64 bits, so the limit has to apply before
        // the product can wrap.
        QCOMPARE(Money::fromWholeRupees(std::numeric_limits<std::int64_t>::max()), most);
    }

    void cutsAndRoundsToWholeRupeesOnce_data()
    {
        QTest::addColumn<qint64>("paise");
        QTest::addColumn<qint64>("cut");
        QTest::addColumn<qint64>("rounded");
        QTest::newRow("exact") << qint64(21500) << qint64(215) << qint64(215);
        QTest::newRow("a paisa short") << qint64(21499) << qint64(214) << qint64(215);
        QTest::newRow("exact half") << qint64(17050) << qint64(170) << qint64(171);
        // Rounding must happen in one step: 170.49 taken first to 170.5 would end at 171.
        QTest::newRow("below half") << qint64(17049) << qint64(170) << qint64(170);
        // Cutting goes toward zero, so -0.50 gives 0 where a floor would give -1.
        QTest::newRow("negative half") << qint64(-50) << qint64(0) << qint64(-1);
        QTest::newRow("negative below half") << qint64(-49) << qint64(0) << qint64(0);
        QTest::newRow("negative") << qint64(-15075) << qint64(-150) << qint64(-151);
    }

    void cutsAndRoundsToWholeRupeesOnce()
    {
        QFETCH(qint64, paise);
        QFETCH(qint64, cut);
        QFETCH(qint64, rounded);
        QCOMPARE(Money::fromPaise(paise).wholeRupeesCut(), cut);
        QCOMPARE(Money::fromPaise(paise).wholeRupeesRounded(), rounded);
    }

    void sharesAndAverages()
    {
        // The tax is taken out of a price that already includes it: amount * rate / (100 + rate),
        // here 105 * 5 / 105 = 5.
        QCOMPARE((105_rs).gstContained(5), 5_rs);
        QCOMPARE((215_rs).gstContained(5), 10.24_rs); // 10.238...
        QCOMPARE((100_rs).gstContained(18), 15.25_rs); // 15.254...
        QCOMPARE((0.21_rs).gstContained(5), 0.01_rs); // exactly 1 paisa
        QCOMPARE((0.63_rs).gstContained(5), 0.03_rs); // 3 paise
        QCOMPARE((112.5_rs).gstContained(12.5), 12.5_rs);
        QCOMPARE((100_rs).gstContained(0), Money());
        QCOMPARE((-105_rs).gstContained(5), -5_rs);
        // Each quotient is rounded by itself, so shares need not add up to the whole: three times
        // 33.33 is 99.99.
        QCOMPARE((100_rs).dividedBy(3), 33.33_rs);
        QCOMPARE((200_rs).dividedBy(3), 66.67_rs);
        QCOMPARE(Money::fromPaise(1).dividedBy(2), Money::fromPaise(1)); // a half, away from zero
        QCOMPARE(Money::fromPaise(-1).dividedBy(2), Money::fromPaise(-1));
        // Dividing by zero gives a zero amount.
        QCOMPARE((100_rs).dividedBy(0), Money());
    }

    void formatsWholeRupees_data()
    {
        QTest::addColumn<qint64>("paise");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << "₹0";
        QTest::newRow("cart of 215") << qint64(21500) << "₹215";
        QTest::newRow("half rounds up") << qint64(15650) << "₹157";
        QTest::newRow("below half") << qint64(15649) << "₹156";
        QTest::newRow("lakh") << qint64(10000000) << "₹1,00,000";
        // 1234567.40 rupees round to 1234567, grouped as the last three digits and then pairs.
        QTest::newRow("ten lakh rounds down") << qint64(123456740) << "₹12,34,567";
        QTest::newRow("negative") << qint64(-25000) << "-₹250";
        // The sign follows the rounded value: -0.40 becomes 0 and shows no minus.
        QTest::newRow("tiny negative is zero") << qint64(-40) << "₹0";
        QTest::newRow("negative half") << qint64(-50) << "-₹1";
    }

    void formatsWholeRupees()
    {
        QFETCH(qint64, paise);
        QFETCH(QString, text);
        QCOMPARE(Formatters::currency(Money::fromPaise(paise)), text);
    }
};

QTEST_MAIN(TestMoney)
#include "tst_money.moc"
