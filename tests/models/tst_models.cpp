/*
 * Pins how the record models read stored maps, write them back and compare. The usual path is a
 * map read by fromData, a look at its getters, and a toFirestore map that must read back as an
 * equal record. Around that come defaults for missing fields, refused types, copies that change
 * some fields, and values worked out from dates. Reads that fall back to the current time ask a
 * shared Clock, so the tests that check them hold a ScopedFixedClock. Data-driven tests come in
 * pairs: the _data slot fills rows, and the slot it is named after runs once per row.
 */
#include "models/bill_model.h"
#include "models/customer_model.h"
#include "models/expense_model.h"
#include "models/product_model.h"
#include "models/record_fields.h"
#include "models/sales_summary_model.h"
#include "models/transaction_model.h"
#include "models/user_model.h"
#include "platform/clock/clock.h"
#include "platform/docdb/document_database.h"
#include "platform/docdb/value_codec.h"

#include <QtTest>

#include <cmath>
#include <variant>

using namespace tolvex;
using docdb::Map;
using docdb::Value;

namespace {
// Has digits down to the microsecond (123 ms plus 456 µs), so a form that keeps milliseconds only
// would show up as a difference. It is built from local time, which lets the export test expect
// 14:05:09 whatever the time zone.
const Timestamp kNow = Timestamp::fromLocalDate(QDate(2024, 3, 7), QTime(14, 5, 9, 123)).addMicros(456);

// Keys in the map's own order. The lists they are compared with are not alphabetical, so the tests
// pin the order of a record's fields as well as their names.
QStringList keysOf(const Map &map) { return map.keys(); }

// The amounts agree: 2 × 55.5 + 1 × 30 = 141. One line has an HSN code and the other has none, so
// both shapes of a line are covered by the tests that start from this bill.
BillModel sampleBill()
{
    return BillModel({
        .id = QStringLiteral("bill_1_0001"),
        .billNumber = 1007,
        .items = {CartItem({.productId = QStringLiteral("p1"), .name = QStringLiteral("Rice"), .price = 55.5_rs,
                            .quantity = 2, .unit = QStringLiteral("kg"), .hsnCode = QStringLiteral("1006")}),
                  CartItem({.productId = QStringLiteral("p2"), .name = QStringLiteral("Soap"), .price = 30_rs,
                            .quantity = 1, .unit = QStringLiteral("pcs")})},
        .total = 141_rs,
        .paymentMethod = PaymentMethod::upi,
        .customerId = QStringLiteral("customer_9"),
        .customerName = QStringLiteral("Asha"),
        .receivedAmount = 200.0_rs,
        .createdAt = kNow,
        .date = QStringLiteral("2024-03-07"),
    });
}
// Two products that differ in one field: each setter changes a plain product.
struct ProductPair {
    // Becomes the name of the test row, so a failure tells which pair it was.
    const char *name;
    // Plain function pointers, so the lambdas in the table cannot capture anything. Both setters
    // get a copy of the same base product, and an empty lambda leaves that copy plain.
    void (*one)(ProductModel::Fields &);
    void (*other)(ProductModel::Fields &);
};
const QString kTeaPhoto = QStringLiteral("https://img.example/tea.jpg");
// The rows set side by side cases that a compact form could fold into one: a field that is unset
// against one that is zero, an HSN code with and without a photo, and, in the last row, the same
// text "0902" once as the photo and once as the HSN code. A new optional field in the product
// deserves rows of its own here.
const ProductPair kProductPairs[] = {
    {"low-stock alert: none or 0", [](ProductModel::Fields &) {}, [](ProductModel::Fields &f) { f.lowStockAlert = 0; }},
    {"low-stock alert: 0 or 5", [](ProductModel::Fields &f) { f.lowStockAlert = 0; }, [](ProductModel::Fields &f) { f.lowStockAlert = 5; }},
    {"purchase price: none or 0", [](ProductModel::Fields &) {}, [](ProductModel::Fields &f) { f.purchasePrice = Money(); }},
    {"updated: never or now", [](ProductModel::Fields &) {}, [](ProductModel::Fields &f) { f.updatedAt = kNow; }},
    {"photo: none or one", [](ProductModel::Fields &) {}, [](ProductModel::Fields &f) { f.imageUrl = kTeaPhoto; }},
    {"HSN code without a photo: none or one", [](ProductModel::Fields &) {}, [](ProductModel::Fields &f) { f.hsnCode = QStringLiteral("0902"); }},
    {"HSN code beside a photo: none or one", [](ProductModel::Fields &f) { f.imageUrl = kTeaPhoto; },
     [](ProductModel::Fields &f) {
         // The photo is the same on both sides, so the HSN code alone has to tell the two products
         // apart.
         f.imageUrl = kTeaPhoto;
         f.hsnCode = QStringLiteral("0902");
     }},
    {"photo beside an HSN code: one or another",
     [](ProductModel::Fields &f) {
         f.imageUrl = kTeaPhoto;
         f.hsnCode = QStringLiteral("0902");
     },
     [](ProductModel::Fields &f) {
         // Here it is the other way round: the code is the same, and only the photo in front of it
         // differs.
         f.imageUrl = QStringLiteral("https://img.example/tea-2.jpg");
         f.hsnCode = QStringLiteral("0902");
     }},
    {"HSN code: one or another", [](ProductModel::Fields &f) { f.hsnCode = QStringLiteral("0902"); },
     [](ProductModel::Fields &f) { f.hsnCode = QStringLiteral("0901"); }},
    {"photo or HSN code", [](ProductModel::Fields &f) { f.imageUrl = QStringLiteral("0902"); },
     [](ProductModel::Fields &f) { f.hsnCode = QStringLiteral("0902"); }},
};
} // namespace

class TestModels : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void enumerationsReadByName_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("expected");
        QTest::newRow("payment exact") << "payment" << "udhar" << "PaymentMethod.udhar";
        // Names match by exact case. A name that does not match reads as unknown, which is not the
        // same as a missing one: a bill without a payment method reads as cash.
        QTest::newRow("payment capitalised") << "payment" << "Cash" << "PaymentMethod.unknown";
        QTest::newRow("payment foreign") << "payment" << "card" << "PaymentMethod.unknown";
        QTest::newRow("category exact") << "category" << "transport" << "ExpenseCategory.transport";
        // A foreign category lands in other, a regular category, whereas payments, units and
        // transaction types have an unknown for it.
        QTest::newRow("category foreign") << "category" << "food" << "ExpenseCategory.other";
        QTest::newRow("unit by name") << "unit" << "liter" << "ProductUnit.liter";
        // Units are found by their short label as well as by name, so "dz" gives dozen and "pcs"
        // gives piece. The display name is not accepted: "Dozen" below reads as unknown.
        QTest::newRow("unit by short label") << "unit" << "dz" << "ProductUnit.dozen";
        QTest::newRow("unit pcs") << "unit" << "pcs" << "ProductUnit.piece";
        QTest::newRow("unit display name") << "unit" << "Dozen" << "ProductUnit.unknown";
        QTest::newRow("type exact") << "type" << "payment" << "TransactionType.payment";
        QTest::newRow("type foreign") << "type" << "refund" << "TransactionType.unknown";
    }

    void enumerationsReadByName()
    {
        QFETCH(QString, type);
        QFETCH(QString, stored);
        QFETCH(QString, expected);
        QString actual;
        // The type column picks the reader, and toString() puts the type in front of the name, so
        // one text column can hold the expected values of all four types. The last branch takes
        // whatever the others did not, so a misspelt type in a row would be read as a transaction
        // type.
        if (type == QLatin1String("payment"))
            actual = PaymentMethod::fromString(stored).toString();
        else if (type == QLatin1String("category"))
            actual = ExpenseCategory::fromString(stored).toString();
        else if (type == QLatin1String("unit"))
            actual = ProductUnit::fromString(stored).toString();
        else
            actual = TransactionType::fromString(stored).toString();
        QCOMPARE(actual, expected);
    }

    void enumerationLabels()
    {
        QCOMPARE(PaymentMethod(PaymentMethod::udhar).displayName(), QStringLiteral("Credit"));
        QCOMPARE(PaymentMethod(PaymentMethod::cash).emoji(), QStringLiteral("💵"));
        QCOMPARE(PaymentMethod::values().size(), std::size_t(4));
        // Pins the order of values() too, so a method added in front of udhar fails here.
        QCOMPARE(PaymentMethod::values()[2].name(), QStringLiteral("udhar"));
        QCOMPARE(ExpenseCategory(ExpenseCategory::maintenance).emoji(), QStringLiteral("🔧"));
        QCOMPARE(ProductUnit(ProductUnit::ml).displayName(), QStringLiteral("Milliliter"));
        QCOMPARE(ProductUnit(ProductUnit::unknown).shortLabel(), QStringLiteral("?"));
        QVERIFY(TransactionType(TransactionType::purchase).increasesBalance());
        QVERIFY(!TransactionType(TransactionType::payment).increasesBalance());
        QCOMPARE(ReportPeriod(ReportPeriod::week).hindiLabel(), QStringLiteral("इस सप्ताह"));
    }

    void billReadingDefaults()
    {
        // The map has no createdAt, so the read falls back to the clock. It has to stand still for
        // the comparison with kNow below to hold.
        ScopedFixedClock clock(kNow);
        // The number is stored as a real and must still read as the whole number 1005.
        const auto bill = BillModel::fromData(QStringLiteral("b1"), Map{{QStringLiteral("billNumber"), 1005.0}});
        QCOMPARE(bill.id(), QStringLiteral("b1"));
        QCOMPARE(bill.billNumber(), 1005);
        QVERIFY(bill.items().empty());
        QCOMPARE(bill.total(), 0.0_rs);
        QCOMPARE(bill.paymentMethod(), PaymentMethod::cash);
        // Missing optional fields read as unset, not as empty texts or zero amounts. A missing
        // date is an empty text and is not worked out from createdAt.
        QVERIFY(!bill.customerId() && !bill.customerName() && !bill.receivedAmount());
        QCOMPARE(bill.date(), QString());
        QCOMPARE(bill.createdAt(), kNow);

        const auto item = CartItem::fromMap(Map{{QStringLiteral("productId"), "p"}, {QStringLiteral("price"), 12}});
        // A line without a quantity counts as one piece, not as zero. The price was stored as a
        // whole number and reads as an amount all the same.
        QCOMPARE(item.quantity(), 1);
        QCOMPARE(item.unit(), QStringLiteral("pcs"));
        QCOMPARE(item.price(), 12.0_rs);
        QVERIFY(!item.hsnCode());
        QCOMPARE(item.copyWith(5).quantity(), 5);
        QCOMPARE(item.copyWith(5).productId(), QStringLiteral("p"));
    }

    void billStoredAndExportForms()
    {
        const BillModel bill = sampleBill();
        const Map stored = bill.toFirestore();
        QCOMPARE(keysOf(stored), QStringList({"billNumber", "items", "total", "paymentMethod", "customerId",
                                              "customerName", "receivedAmount", "createdAt", "date"}));
        QCOMPARE(stored.value("paymentMethod").toString(), QStringLiteral("upi"));
        // Stored numbers have a kind. The bill number goes out as an integer and the total as a
        // real, even though 141 is whole.
        QVERIFY(stored.value("billNumber").isInteger());
        QVERIFY(stored.value("total").isDouble());
        const auto &items = stored.value("items").toArray();
        QCOMPARE(keysOf(items[0].toMap()), QStringList({"productId", "name", "price", "quantity", "unit", "hsnCode"}));
        // A line without an HSN code leaves the key out altogether. The bill's own optional fields
        // behave differently: unset, they are stored as nulls, as the next test checks.
        QCOMPARE(keysOf(items[1].toMap()), QStringList({"productId", "name", "price", "quantity", "unit"}));

        // Round trip keeps the instant to the microsecond.
        QCOMPARE(BillModel::fromData(bill.id(), stored), bill);
        // Compares the raw stored time, so the microseconds are pinned in the map itself and not
        // just after reading it back.
        QCOMPARE(stored.value("createdAt").toTimestamp().micros(), kNow.micros());

        // The export differs from the stored form in two ways: it carries the id, which the stored
        // map lacks, and its time is a text instead of a timestamp.
        const Map exported = bill.toMap();
        QCOMPARE(keysOf(exported), QStringList({"id", "billNumber", "items", "total", "paymentMethod", "customerId",
                                                "customerName", "receivedAmount", "createdAt", "date"}));
        QCOMPARE(exported.value("createdAt").toString(), QStringLiteral("2024-03-07T14:05:09.123456"));

        auto f = bill.fields();
        // Without microseconds the fraction is three digits long and keeps its trailing zero: 120
        // ms gives .120, not .12 and not .120000.
        f.createdAt = Timestamp::fromLocalDate(QDate(2024, 3, 7), QTime(14, 5, 9, 120));
        QCOMPARE(BillModel(f).toMap().value("createdAt").toString(), QStringLiteral("2024-03-07T14:05:09.120"));
    }

    void billWithoutCustomerStoresExplicitNulls()
    {
        auto f = sampleBill().fields();
        f.customerId.reset();
        f.customerName.reset();
        f.receivedAmount.reset();
        const Map stored = BillModel(f).toFirestore();
        for (const char *key : {"customerId", "customerName", "receivedAmount"}) {
            // Asked before the value, so that a key left out fails as such and is not taken for a
            // stored null.
            QVERIFY2(stored.contains(key), key);
            QVERIFY2(stored.value(key).isNull(), key);
        }
    }

    void wrongTypesNameTheDocument_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("key");
        QTest::addColumn<Value>("stored");
        QTest::newRow("bill number as text") << "bill" << "billNumber" << Value("1005");
        QTest::newRow("bill items not a list") << "bill" << "items" << Value("x");
        // The list itself has the right type, so the refusal has to come from looking at what is
        // in it.
        QTest::newRow("bill item not a map") << "bill" << "items" << Value(docdb::Array{Value(3)});
        QTest::newRow("bill time as text") << "bill" << "createdAt" << Value("2024-01-01");
        QTest::newRow("expense amount as text") << "expense" << "amount" << Value("12");
        QTest::newRow("customer balance as flag") << "customer" << "balance" << Value(true);
        QTest::newRow("product stock as text") << "product" << "stock" << Value("4");
        QTest::newRow("transaction note as number") << "transaction" << "note" << Value(4);
    }

    void wrongTypesNameTheDocument()
    {
        QFETCH(QString, kind);
        QFETCH(QString, key);
        QFETCH(Value, stored);
        // The map holds the bad field alone, so no other stored value can be the one refused.
        const Map data{{key, stored}};
        const QString id = QStringLiteral("doc_42");
        try {
            if (kind == QLatin1String("bill"))
                BillModel::fromData(id, data);
            else if (kind == QLatin1String("expense"))
                ExpenseModel::fromData(id, data);
            else if (kind == QLatin1String("customer"))
                CustomerModel::fromData(id, data);
            else if (kind == QLatin1String("product"))
                ProductModel::fromData(id, data);
            else
                TransactionModel::fromData(id, data);
            // Reached only when the read let the wrong type through.
            QFAIL("no error");
        } catch (const RecordTypeError &e) {
            // The message has to carry the document's id, so that the record at fault can be found
            // among many. An exception of another type is not caught here and fails the test as
            // well.
            QVERIFY2(QString::fromUtf8(e.what()).contains(id), e.what());
        }
    }

    // The lists that show no lines read bills without them, but refuse exactly the bills that
    // the full read refuses, with its message.
    void billWithoutLinesReadsAsTheFullRead_data()
    {
        QTest::addColumn<Value>("items");
        QTest::addColumn<Value>("total");
        QTest::addColumn<bool>("leftOut"); // the stored lines all read, so a lean read leaves them out
        const Map line{{QStringLiteral("productId"), "p1"}, {QStringLiteral("name"), "Tea"}, {QStringLiteral("price"), 12.5},
                       {QStringLiteral("quantity"), 2},     {QStringLiteral("unit"), "pcs"},  {QStringLiteral("hsnCode"), "0902"}};
        // Gives the good line with one field put in. insert() replaces a key that is there, such
        // as "price", and adds one that is not, such as "note", so each changed line departs from
        // the good one in a single field.
        const auto changed = [&line](const char *key, Value value) {
            Map copy = line;
            copy.insert(QString::fromUtf8(key), std::move(value));
            return Value(copy);
        };
        // An empty map counts as a readable line, since the fields of a line may be missing.
        QTest::newRow("readable lines") << Value(docdb::Array{Value(line), Value(Map{})}) << Value(25.0) << true;
        // A null is no list, so there is nothing to leave out and the key stays in the lean map.
        QTest::newRow("no lines") << Value() << Value(0) << false;
        QTest::newRow("lines not a list") << Value("x") << Value(25.0) << false;
        QTest::newRow("line not a map") << Value(docdb::Array{Value(line), Value(3)}) << Value(25.0) << false;
        QTest::newRow("price as text") << Value(docdb::Array{changed("price", "12")}) << Value(25.0) << false;
        QTest::newRow("quantity as text") << Value(docdb::Array{changed("quantity", "2")}) << Value(25.0) << false;
        QTest::newRow("name as number") << Value(docdb::Array{changed("name", 4)}) << Value(25.0) << false;
        QTest::newRow("hsn code as number") << Value(docdb::Array{Value(line), changed("hsnCode", 902)}) << Value(25.0) << false;
        // The trouble lies outside the lines. They are left out, and the lean read must still end
        // exactly as the full one does over the total.
        QTest::newRow("readable lines, total as text") << Value(docdb::Array{Value(line)}) << Value("25") << true;
        // A null field, a whole price and a quantity of 2.9 do not stand in the way of reading a
        // line, so all four lines here are left out.
        QTest::newRow("fields null, whole price, real quantity")
            << Value(docdb::Array{changed("name", Value()), changed("price", 12), changed("quantity", 2.9), changed("unit", Value())})
            << Value(25.0) << true;
        QTest::newRow("an unread field of any kind") << Value(docdb::Array{changed("note", 4), changed("seen", true)}) << Value(25.0) << true;
        // The nested value keeps the lines in the lean map. leftOut says no more than that;
        // whether the bill is accepted or refused comes from the full read, which the others are
        // compared with.
        QTest::newRow("an unread nested field") << Value(docdb::Array{changed("note", Map{{QStringLiteral("a"), 1}})}) << Value(25.0) << false;
        // 3,000,000,000 is more than the 2,147,483,647 that a 32-bit int can hold. The next rows
        // try the same size as a real, then values with no whole number at all. In each of them
        // the lines have to stay, so that the read without lines can judge them as the full read
        // would.
        QTest::newRow("quantity past the largest") << Value(docdb::Array{changed("quantity", 3'000'000'000LL)}) << Value(25.0) << false;
        QTest::newRow("quantity a huge real") << Value(docdb::Array{changed("quantity", 3e9)}) << Value(25.0) << false;
        QTest::newRow("quantity not a number") << Value(docdb::Array{changed("quantity", std::nan(""))}) << Value(25.0) << false;
        QTest::newRow("quantity infinite") << Value(docdb::Array{changed("quantity", -INFINITY)}) << Value(25.0) << false;
        QTest::newRow("quantity a flag") << Value(docdb::Array{changed("quantity", true)}) << Value(25.0) << false;
        QTest::newRow("product id as a time") << Value(docdb::Array{changed("productId", Timestamp::fromMicros(5))}) << Value(25.0) << false;
        QTest::newRow("price as bytes") << Value(docdb::Array{changed("price", Value::bytes("12"))}) << Value(25.0) << false;
    }

    void billWithoutLinesReadsAsTheFullRead()
    {
        QFETCH(Value, items);
        QFETCH(Value, total);
        QFETCH(bool, leftOut);
        const Map data{{QStringLiteral("billNumber"), 7},  {QStringLiteral("items"), items},          {QStringLiteral("total"), total},
                       {QStringLiteral("paymentMethod"), "upi"}, {QStringLiteral("customerName"), "Asha"},
                       {QStringLiteral("createdAt"), Timestamp::fromMicros(1'700'000'000'000'000)}};
        // Turns a thrown error into a value, so that a refusal can be compared like a result:
        // index 0 is a bill, index 1 the message. The reader comes in as a function pointer, which
        // lets both static functions run on the same data.
        const auto outcome = [&data](BillModel (*read)(const QString &, const Map &)) -> std::variant<BillModel, QString> {
            try {
                return read(QStringLiteral("doc_42"), data);
            } catch (const std::exception &error) {
                return QString::fromUtf8(error.what());
            }
        };
        const auto full = outcome(&BillModel::fromData);
        const auto slim = outcome(&BillModel::withoutLinesFromData);
        // The same from the stored form read without the lines where they all read.
        const Map leanData = docdb::codec::decodeMap(docdb::codec::encodeMap(data), &BillModel::readableLines());
        // Cannot go through outcome(), which is tied to data; this read has to start from
        // leanData. The lambda is called on the spot, so lean can be const.
        const auto lean = [&] () -> std::variant<BillModel, QString> {
            try {
                return BillModel::withoutLinesFromData(QStringLiteral("doc_42"), leanData);
            } catch (const std::exception &error) {
                return QString::fromUtf8(error.what());
            }
        }();
        QCOMPARE(slim.index(), full.index());
        QCOMPARE(lean.index(), full.index());
        // Checks the decoding by itself. Without this line a decoder that never left the lines out
        // would pass, because both reads would then see the same map.
        QCOMPARE(!leanData.contains(QStringLiteral("items")), leftOut);
        // The full read refused the bill, so the other two must give the same words, and there is
        // no bill left to compare.
        if (const QString *message = std::get_if<QString>(&full)) {
            QCOMPARE(std::get<QString>(slim), *message);
            QCOMPARE(std::get<QString>(lean), *message);
            return;
        }
        BillModel::Fields expected = std::get<BillModel>(full).fields();
        // The full bill with its lines taken out is the expected result. Nothing else may change:
        // the total stays the stored 25 and does not drop to zero along with the lines.
        expected.items.clear();
        QVERIFY(std::get<BillModel>(slim) == BillModel(expected));
        QVERIFY(std::get<BillModel>(lean) == BillModel(expected));
    }

    void expenseForms()
    {
        ScopedFixedClock clock(kNow);
        const ExpenseModel expense({.id = QStringLiteral("exp_1"), .amount = 250_rs, .category = ExpenseCategory::rent,
                                    .paymentMethod = PaymentMethod::upi, .createdAt = kNow, .date = QStringLiteral("2024-03-07")});
        const Map stored = expense.toFirestore();
        QCOMPARE(keysOf(stored), QStringList({"amount", "category", "description", "paymentMethod", "createdAt", "date"}));
        // An unset description is stored as a null, with its key in place.
        QVERIFY(stored.value("description").isNull());
        QCOMPARE(ExpenseModel::fromData(expense.id(), stored), expense);

        // Three cases in one read: a foreign category turns into other, a missing payment method
        // into cash, and a missing time into the fixed clock's.
        const auto empty = ExpenseModel::fromData(QStringLiteral("e"), Map{{QStringLiteral("category"), "food"}});
        QCOMPARE(empty.category(), ExpenseCategory::other);
        QCOMPARE(empty.paymentMethod(), PaymentMethod::cash);
        QCOMPARE(empty.createdAt(), kNow);
    }

    void productForms()
    {
        ScopedFixedClock clock(kNow);
        const auto product = ProductModel::fromData(QStringLiteral("product_1"), Map{{QStringLiteral("name"), "Tea"},
                                                                                     {QStringLiteral("stock"), 7.9}});
        QCOMPARE(product.unit(), ProductUnit::piece);
        // A fractional stock is cut off, not rounded: 7.9 gives 7, not 8.
        QCOMPARE(product.stock(), 7);
        const Map stored = product.toFirestore();
        QCOMPARE(keysOf(stored), QStringList({"name", "price", "purchasePrice", "stock", "lowStockAlert", "barcode",
                                              "imageUrl", "category", "hsnCode", "unit", "createdAt", "updatedAt"}));
        QVERIFY(stored.contains("updatedAt") && stored.value("updatedAt").isNull());
        // The unit is written by name, "piece", and not by the short label "pcs", although both
        // can be read back.
        QCOMPARE(stored.value("unit").toString(), QStringLiteral("piece"));

        // Moves the clock on before the copy. Without the three minutes, updatedAt would equal
        // kNow even if copyWith had merely taken over createdAt.
        Clock::advance(std::chrono::minutes(3));
        const ProductModel adjusted = product.copyWith(12);
        QCOMPARE(adjusted.stock(), 12);
        QCOMPARE(adjusted.updatedAt(), std::optional<Timestamp>(Clock::now()));
        QCOMPARE(adjusted.name(), product.name());
        QCOMPARE(adjusted.createdAt(), product.createdAt());
    }

    // Copies share their fields: each stays the value it was made as, and equality is by fields.
    void productCopiesAreValues()
    {
        ScopedFixedClock clock(kNow);
        const Map data{{QStringLiteral("name"), "Tea"}, {QStringLiteral("stock"), 7}, {QStringLiteral("barcode"), "890"}};
        const auto product = ProductModel::fromData(QStringLiteral("product_1"), data);
        ProductModel copy = product;
        const ProductModel adjusted = copy.copyWith(3);
        // copyWith changes neither the copy it was called on nor the product behind that copy: the
        // stock stays 7 and updatedAt stays unset.
        QCOMPARE(copy.stock(), 7);
        QCOMPARE(product.updatedAt(), std::optional<Timestamp>());
        QCOMPARE(adjusted.stock(), 3);
        QVERIFY(copy == product);
        QVERIFY(!(adjusted == product));

        // Made apart from the same fields: equal; one field apart: not.
        QVERIFY(ProductModel::fromData(QStringLiteral("product_1"), data) == product);
        ProductModel::Fields fields = product.fields();
        // The barcode goes from 890 to 891 and back. Equality has to go with that one field and
        // return with it, although the product is built anew each time.
        fields.barcode = QStringLiteral("891");
        QVERIFY(!(ProductModel(fields) == product));
        fields.barcode = QStringLiteral("890");
        QVERIFY(ProductModel(fields) == product);

        // Assigning over a copy leaves the product it was copied from as it was.
        copy = adjusted;
        QCOMPARE(copy.stock(), 3);
        QCOMPARE(product.stock(), 7);

        // A product made from nothing has to answer its getters like any other and equal one made
        // from default fields.
        const ProductModel empty;
        QVERIFY(empty == ProductModel(ProductModel::Fields{}));
        QVERIFY(empty.id().isEmpty() && !empty.barcode());
        QCOMPARE(empty.unit(), ProductUnit::piece);
    }

    // Every optional field in the compact form a catalogue keeps, each row two products that
    // differ in that field alone: each comes back whole from its fields and from its stored form
    // (a low-stock alert of 0 is an alert, not none; an HSN code needs no photo beside it), and
    // the two are never equal.
    void productsDifferingInOneFieldStayApart_data()
    {
        // The column carries an index into the table, so the pairs themselves need not pass
        // through the test data.
        QTest::addColumn<int>("row");
        for (int row = 0; row < int(std::size(kProductPairs)); ++row)
            QTest::newRow(kProductPairs[row].name) << row;
    }
    void productsDifferingInOneFieldStayApart()
    {
        QFETCH(int, row);
        const ProductPair &pair = kProductPairs[row];
        const ProductModel::Fields base{.id = QStringLiteral("p1"), .name = QStringLiteral("Tea"), .price = 120_rs, .stock = 4,
                                        .createdAt = kNow};
        // Both sides start from the same base, so the setters are the only source of a difference.
        ProductModel::Fields one = base;
        pair.one(one);
        ProductModel::Fields other = base;
        pair.other(other);
        for (const ProductModel::Fields &fields : {one, other}) {
            const ProductModel product(fields);
            // Checks the fields as the product keeps them. The next line does the same after a
            // trip through the stored form, so a failure tells which of the two lost something.
            QVERIFY(product.fields() == fields);
            QVERIFY(ProductModel::fromData(fields.id, product.toFirestore()).fields() == fields);
        }
        // Asked in both orders, because a comparison that looked only at the fields set on its
        // left side would miss the difference one way round.
        QVERIFY(!(ProductModel(one) == ProductModel(other)));
        QVERIFY(!(ProductModel(other) == ProductModel(one)));
    }

    // The customer list's records take their ids from the documents' paths without a copy of
    // each (the list keeps its documents); a product's id is a text of its own, since the
    // catalogue keeps no documents and a shared id would keep each whole path alive.
    void listRecordsShareTheirIdsWithThePath()
    {
        const QString path = QStringLiteral("users/u1/products/") + QStringLiteral("p42");
        const docdb::DocumentSnapshot product(docdb::DocumentRef(nullptr, path), Map{{QStringLiteral("name"), "Tea"}}, {});
        const ProductModel read = ProductModel::fromFirestore(product);
        QCOMPARE(read.id(), QStringLiteral("p42"));
        // An id that shared the path's text would begin three characters before its end, where
        // "p42" stands. The product's id must begin somewhere else in memory.
        QVERIFY(read.id().constData() != product.reference().path().constData() + path.size() - 3);

        const QString customerPath = QStringLiteral("users/u1/customers/") + QStringLiteral("c7");
        const docdb::DocumentSnapshot customer(docdb::DocumentRef(nullptr, customerPath), Map{{QStringLiteral("name"), "Asha"}}, {});
        const CustomerModel person = CustomerModel::fromFirestore(customer);
        QCOMPARE(person.id(), QStringLiteral("c7"));
        // Here the addresses must be equal: "c7" is the last two characters of the path, and the
        // id points straight at them. Such an id is a view into the document's path, so it relies
        // on that text staying alive.
        QVERIFY(person.id().constData() == customer.reference().path().constData() + customerPath.size() - 2);
    }

    void customerOverdue_data()
    {
        QTest::addColumn<qint64>("agoMinutes");
        QTest::addColumn<bool>("hasEntry");
        QTest::addColumn<int>("days");
        QTest::addColumn<bool>("overdue");
        QTest::addColumn<double>("balance");
        // One hour short of 31 days. Only full days count, which makes it 30, and 30 days are not
        // yet overdue. The next row, exactly 31 days, is the first that is.
        QTest::newRow("30 days 23 hours") << qint64((30 * 24 + 23) * 60) << true << 30 << false << 100.0;
        QTest::newRow("31 days") << qint64(31 * 24 * 60) << true << 31 << true << 100.0;
        QTest::newRow("today") << qint64(5) << true << 0 << false << 100.0;
        // The -1 stands for no entry at all; the minutes are not used in this row.
        QTest::newRow("never") << qint64(0) << false << -1 << false << 100.0;
        // Overdue needs a balance due.
        QTest::newRow("31 days, settled") << qint64(31 * 24 * 60) << true << 31 << false << 0.0;
        QTest::newRow("31 days, an advance") << qint64(31 * 24 * 60) << true << 31 << false << -50.0;
        // A remainder this small is what floating-point sums leave behind and counts as settled.
        // One paisa, in the next row, is a real debt.
        QTest::newRow("31 days, settled with drift") << qint64(31 * 24 * 60) << true << 31 << false << 4.4e-16;
        QTest::newRow("31 days, one paisa due") << qint64(31 * 24 * 60) << true << 31 << true << 0.01;
    }

    void customerOverdue()
    {
        QFETCH(qint64, agoMinutes);
        QFETCH(bool, hasEntry);
        QFETCH(int, days);
        QFETCH(bool, overdue);
        QFETCH(double, balance);
        ScopedFixedClock clock(kNow);
        CustomerModel::Fields f{.id = QStringLiteral("c"), .name = QStringLiteral("Asha"), .balance = Money::fromRupees(balance)};
        // Stays unset for a customer without entries, which is a different case from an entry made
        // just now.
        if (hasEntry)
            f.lastTransactionAt = kNow.addSecs(-agoMinutes * 60);
        const CustomerModel customer(f);
        // The day count is empty when there is no entry; value_or turns that into the -1 of the
        // row.
        QCOMPARE(customer.daysSinceLastTransaction().value_or(-1), qint64(days));
        // Called without an argument, so the limit is the default one, which the rows place
        // between 30 and 31 days.
        QCOMPARE(customer.isOverdueAfter(), overdue);
    }

    void customerAndTransactionForms()
    {
        const CustomerModel customer({.id = QStringLiteral("customer_1"), .name = QStringLiteral("Asha"),
                                      .phone = QStringLiteral("9876543210"), .balance = -20.5_rs, .createdAt = kNow});
        const Map stored = customer.toFirestore();
        // Address, updatedAt and lastTransactionAt were never set, yet their keys are in the
        // stored map.
        QCOMPARE(keysOf(stored), QStringList({"name", "phone", "address", "balance", "createdAt", "updatedAt", "lastTransactionAt"}));
        QCOMPARE(CustomerModel::fromData(customer.id(), stored), customer);

        const TransactionModel entry({.id = QStringLiteral("txn_1"), .customerId = QStringLiteral("customer_1"),
                                      .type = TransactionType::payment, .amount = 500_rs,
                                      .note = QStringLiteral("cash: thanks"), .paymentMode = QStringLiteral("cash"),
                                      .createdAt = kNow});
        const Map entryMap = entry.toFirestore();
        QCOMPARE(keysOf(entryMap), QStringList({"customerId", "type", "amount", "billId", "note", "paymentMode", "createdAt"}));
        QVERIFY(entryMap.value("billId").isNull());
        QCOMPARE(TransactionModel::fromData(entry.id(), entryMap), entry);

        ScopedFixedClock clock(kNow);
        // A missing type reads as a purchase, while a foreign name such as "refund" reads as
        // unknown. The two cases must be kept apart.
        QCOMPARE(TransactionModel::fromData(QStringLiteral("t"), Map{}).type(), TransactionType::purchase);
    }

    void userSettingsDefaults()
    {
        const UserSettings fresh;
        QCOMPARE(fresh.language(), QStringLiteral("hi"));
        QCOMPARE(fresh.receiptFooter(), QStringLiteral("Thank you for shopping!"));
        QVERIFY(fresh.gstEnabled() && fresh.printPreview() && !fresh.autoPrint());

        // A stored false has to win over the default, which is true. The whole number 18 reads as
        // a real, and a null address reads as unset.
        const auto read = UserSettings::fromMap(Map{{QStringLiteral("taxRate"), 18}, {QStringLiteral("gstEnabled"), false},
                                                    {QStringLiteral("printerAddress"), nullptr}});
        QCOMPARE(read.taxRate(), 18.0);
        QCOMPARE(read.billSize(), QStringLiteral("58mm"));
        QVERIFY(!read.gstEnabled());
        QVERIFY(!read.printerAddress());

        const auto changed = read.copyWith({.receiptFooter = QStringLiteral("Visit again")});
        QCOMPARE(changed.receiptFooter(), QStringLiteral("Visit again"));
        // Only the footer is named in the change, so the flag must keep its false and not fall
        // back to the default of true.
        QVERIFY(!changed.gstEnabled());
        // A text is not accepted for a flag, not even "yes".
        QVERIFY_THROWS_EXCEPTION(RecordTypeError, UserSettings::fromMap(Map{{QStringLiteral("darkMode"), "yes"}}));
    }

    void userCopyWithKeepsWhatIsNotGiven()
    {
        const UserModel user({.id = QStringLiteral("u1"), .shopName = QStringLiteral("Old"), .upiId = QStringLiteral("shop@upi"),
                              .emailVerified = true, .createdAt = kNow});
        // The settings are replaced as a whole while the fields not named here keep their values,
        // so the checks below look at both kinds.
        const UserModel renamed = user.copyWith({.settings = UserSettings().copyWith({.gstEnabled = false}), .shopName = QStringLiteral("New")});
        QCOMPARE(renamed.shopName(), QStringLiteral("New"));
        QCOMPARE(renamed.upiId(), std::optional<QString>(QStringLiteral("shop@upi")));
        QVERIFY(!renamed.settings().gstEnabled());
        QCOMPARE(renamed.id(), user.id());
        QCOMPARE(renamed.createdAt(), user.createdAt());
        QVERIFY(renamed.emailVerified());
        QCOMPARE(renamed.currency(), QStringLiteral("INR"));
    }

    void reportPeriods_data()
    {
        QTest::addColumn<QDate>("today");
        QTest::addColumn<int>("period");
        QTest::addColumn<int>("offset");
        QTest::addColumn<QDate>("first");
        QTest::addColumn<QDate>("last");
        QTest::newRow("yesterday") << QDate(2024, 3, 7) << int(ReportPeriod::today) << -1 << QDate(2024, 3, 6) << QDate(2024, 3, 6);
        // Weeks run from Monday to Sunday. 10 March is a Sunday and still belongs to the week that
        // began on the 4th. The next row starts from that Monday and gets the same seven days, so
        // a week also takes in days still to come.
        QTest::newRow("week on a Sunday") << QDate(2024, 3, 10) << int(ReportPeriod::week) << 0 << QDate(2024, 3, 4) << QDate(2024, 3, 10);
        QTest::newRow("week on a Monday") << QDate(2024, 3, 4) << int(ReportPeriod::week) << 0 << QDate(2024, 3, 4) << QDate(2024, 3, 10);
        // 2 March 2024 is a Saturday in the week that began on 26 February. One week back
        // therefore gives 19 to 25 February.
        QTest::newRow("last week across months") << QDate(2024, 3, 2) << int(ReportPeriod::week) << -1 << QDate(2024, 2, 19) << QDate(2024, 2, 25);
        QTest::newRow("December from January") << QDate(2024, 1, 15) << int(ReportPeriod::month) << -1 << QDate(2023, 12, 1) << QDate(2023, 12, 31);
        // Going back from the 31st must not run over: February has no such day, and in 2024 it
        // ends on the 29th.
        QTest::newRow("leap February from March") << QDate(2024, 3, 31) << int(ReportPeriod::month) << -1 << QDate(2024, 2, 1) << QDate(2024, 2, 29);
        QTest::newRow("January from December") << QDate(2023, 12, 5) << int(ReportPeriod::month) << 1 << QDate(2024, 1, 1) << QDate(2024, 1, 31);
        // A custom period has no step to move by, so the offset of 4 changes nothing and the range
        // is today.
        QTest::newRow("custom answers today") << QDate(2024, 3, 7) << int(ReportPeriod::custom) << 4 << QDate(2024, 3, 7) << QDate(2024, 3, 7);
    }

    void reportPeriods()
    {
        QFETCH(QDate, today);
        QFETCH(int, period);
        QFETCH(int, offset);
        QFETCH(QDate, first);
        QFETCH(QDate, last);
        // The time of day is set to half past six in the evening so that the range has to drop it
        // by itself to begin at midnight.
        ScopedFixedClock clock(Timestamp::fromLocalDate(today, QTime(18, 30)));
        const DateRange range = ReportPeriod(ReportPeriod::Kind(period)).getDateRange(offset);
        QCOMPARE(range.start(), Timestamp::fromLocalDate(first));
        // The end is the last microsecond of the last day, 23:59:59.999999, and not the midnight
        // after it.
        QCOMPARE(range.end(), Timestamp::fromLocalDate(last, QTime(23, 59, 59, 999)).addMicros(999));
    }

    void rangesKeepTheLastSecondOfTheDay()
    {
        // Both ends are widened to full days: 17:45 on the 5th goes back to midnight, and 8:10 on
        // the 7th goes on to the end of that day.
        const DateRange range = DateRange::custom(Timestamp::fromLocalDate(QDate(2024, 3, 5), QTime(17, 45)),
                                                  Timestamp::fromLocalDate(QDate(2024, 3, 7), QTime(8, 10)));
        QCOMPARE(range.start(), Timestamp::fromLocalDate(QDate(2024, 3, 5)));
        // Falls after the last whole second has begun and still belongs to the day. An end without
        // a fraction, 23:59:59, would lose it. The midnight that follows is already outside.
        QVERIFY(range.contains(Timestamp::fromLocalDate(QDate(2024, 3, 7), QTime(23, 59, 59, 500))));
        QVERIFY(!range.contains(Timestamp::fromLocalDate(QDate(2024, 3, 8))));
        ScopedFixedClock clock(Timestamp::fromLocalDate(QDate(2024, 3, 7), QTime(0, 0, 1)));
        // One second after midnight both must still give the whole of the 7th, even when start and
        // end are the same instant.
        QCOMPARE(DateRange::today(), DateRange::custom(Clock::now(), Clock::now()));
    }
};

// The models need no window system, so an application object without a GUI is enough and the test
// can run without a display.
QTEST_GUILESS_MAIN(TestModels)
#include "tst_models.moc"
