// The khata as exact money. Credits of 1.10 and 2.20 and a payment of 3.30 leave a stored
// balance that binary increments make 4.4e-16: the customer is settled on every surface that
// shows a balance. Then random histories of credits, payments, edits of the opening balance and
// deletions, after which every balance is exactly its opening balance and entries, to the paisa.

#include "app_routes.h"
#include "core/theme/app_theme.h"
#include "core/utils/formatters.h"
#include "features/khata/screens/customer_detail_screen.h"
#include "features/khata/screens/khata_web_screen.h"
#include "features/khata/widgets/add_customer_modal.h"
#include "features/khata/widgets/customer_list.h"
#include "models/theme_settings_model.h"
#include "router/app_router.h"
#include "router/route_table.h"
#include "router/session_gate.h"
#include "shared/widgets/app_text_field.h"

#include "features/khata/khata_fixture.h"
#include "support/painted_texts.h"
#include "support/test_env.h"

#include <QCheckBox>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QRandomGenerator>
#include <QtTest>

#include <map>

using namespace tolvex;
using namespace tolvex::test;

namespace {

const Timestamp kLedgerMoneyNow = Timestamp::fromLocalDate(QDate(2026, 3, 5), QTime(9, 30));

// The ledger's screens over a signed-in shop.
struct Khata {
    ScopedFixedClock clock{kLedgerMoneyNow};
    KhataFixture shop;
    AppRouter *router = nullptr;

    explicit Khata(int width = 1280)
    {
        state::AppScope &scope = shop.scope();
        auto &gate = scope.install(appSessionGate(scope));
        router = &scope.install(std::make_unique<AppRouter>(appRouteTable(&scope), gate, [] { return nullptr; }));
        router->view()->resize(width, 860);
        router->view()->show();
    }
    template<typename T = QWidget>
    T *find(const char *name) { return findNamed<T>(router->view()->window(), name); }
    bool shown(const char *name)
    {
        auto *w = router->view()->findChild<QWidget *>(QLatin1String(name));
        return w && w->isVisible();
    }
    KhataWebScreen *openLedger()
    {
        router->go(QStringLiteral("/khata"));
        if (!QTest::qWaitFor([&] { return router->view()->findChild<KhataWebScreen *>() != nullptr; }, 3000))
            qFatal("no ledger");
        return router->view()->findChild<KhataWebScreen *>();
    }
    QString summary(const char *card, const char *part = "summaryValue")
    {
        return find(card)->findChild<QLabel *>(QLatin1String(part))->text();
    }
    // The texts painted on the customer list's cards.
    QStringList listTexts()
    {
        return paintedTexts([&](QPainter &p) { find<QListView>("khataCustomerList")->viewport()->render(&p); }, QSize(1280, 860));
    }
    qint64 storedBalancePaise(const QString &id) { return shop.read(id)->balance().paise(); }
    double rawStoredBalance(const QString &id)
    {
        return async::runSync(shop.fx.db().doc(QStringLiteral("users/") + shop.uid + QStringLiteral("/customers/") + id).get())
            .data()
            .value(QStringLiteral("balance"))
            .toDouble();
    }
    // Credits less payments, from the stored entries.
    qint64 entriesPaise(const QString &id)
    {
        qint64 sum = 0;
        for (const auto &doc : shop.entriesOf(id)) {
            const TransactionModel entry = TransactionModel::fromFirestore(doc);
            sum += entry.type().increasesBalance() ? entry.amount().paise() : -entry.amount().paise();
        }
        return sum;
    }
};

quint32 ledgerSeed()
{
    bool ok = false;
    const quint32 seed = qEnvironmentVariable("TOLVEX_MONEY_SEED").toUInt(&ok);
    return ok ? seed : 35u;
}

// A random amount of two decimals, from 0.01 up to `most` paise.
Money randomAmount(QRandomGenerator &random, qint64 most)
{
    return Money::fromPaise(1 + qint64(random.bounded(quint64(most))));
}

} // namespace

class TestLedgerMoney : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { AppTheme::apply(AppTheme::build(ThemeSettingsModel(), Brightness::light)); }

    void settledCustomerIsSettledEverywhere()
    {
        Khata k;
        const QString ravi = k.shop.addCustomer(QStringLiteral("Ravi"), 0, QStringLiteral("9876543210"));
        k.shop.fx.run(k.shop.service().giveCredit(ravi, std::nullopt, 1.10_rs));
        k.shop.fx.run(k.shop.service().giveCredit(ravi, std::nullopt, 2.20_rs));
        k.shop.fx.run(k.shop.service().recordPayment(ravi, std::nullopt, QStringLiteral("cash"), 3.30_rs));
        // The stored number drifts as binary increments do; the balance is nothing all the same.
        qInfo("stored balance after the sequence: %g", k.rawStoredBalance(ravi));
        QCOMPARE(k.storedBalancePaise(ravi), 0);
        QCOMPARE(k.entriesPaise(ravi), 0);
        // A document from before, holding the drifted number itself.
        const QString old = k.shop.addCustomer(QStringLiteral("Sunita"), 0, QStringLiteral("9123456780"));
        async::runSync(k.shop.fx.db()
                           .doc(QStringLiteral("users/") + k.shop.uid + QStringLiteral("/customers/") + old)
                           .update(docdb::Map{{QStringLiteral("balance"), 4.4e-16}}));
        QCOMPARE(k.rawStoredBalance(old), 4.4e-16);

        for (const QString &id : {ravi, old}) {
            const CustomerModel c = *k.shop.read(id);
            QVERIFY(c.balance().isZero());
            // The ledger's figures and report.
            const KhataStats stats = computeKhataStats({c}, Money());
            QCOMPARE(stats.customersWithDue, 0);
            QCOMPARE(stats.totalOutstanding, Money());
            QVERIFY(!KhataWebScreen::reportText({c}, stats, kLedgerMoneyNow).contains(QStringLiteral("PENDING BALANCE")));
        }

        KhataWebScreen *ledger = k.openLedger();
        QTRY_COMPARE(ledger->listModel()->rowCount(), 2);
        QTRY_COMPARE(k.summary("summaryOutstanding"), QStringLiteral("₹0"));
        QCOMPARE(k.summary("summaryOutstanding", "summarySubtitle"), QStringLiteral("0 customers with due"));
        const QStringList cards = k.listTexts();
        QCOMPARE(cards.count(QStringLiteral("Settled")), 2);
        QVERIFY2(!cards.join(QLatin1Char('|')).contains(QStringLiteral("Last:")), qPrintable(cards.join(QLatin1Char('|'))));

        // Each customer's page: settled, nothing to remind of or link to.
        for (const QString &id : {ravi, old}) {
            k.router->go(QStringLiteral("/customer/") + id);
            QTRY_VERIFY(k.shown("detailPayButton"));
            QTRY_COMPARE(k.find<QLabel>("detailDue")->text(), QStringLiteral("₹0"));
            QVERIFY(k.shown("detailFullyPaid"));
            QVERIFY(!k.shown("detailLinkButton") && !k.shown("detailRemindButton"));
        }

        // The edit form starts from nothing owed and saving it changes nothing.
        AddCustomerModal form(k.shop.scope(), *k.shop.read(old));
        QCOMPARE(form.findChild<AppTextField *>(QStringLiteral("customerBalanceField"))->text(), QStringLiteral("0.0"));
        QVERIFY(form.findChild<QCheckBox *>(QStringLiteral("customerOwesCheck"))->isChecked());
        QVERIFY(form.enteredBalance().isZero());
    }

    // Random histories over a few customers: each balance is exactly its opening balance (as last
    // edited) and its entries, to the paisa; the ledger's figures and cards follow.
    void randomHistoriesAddUp()
    {
        const quint32 seed = ledgerSeed();
        QRandomGenerator random(seed);
        int step = 0;
        const auto report = qScopeGuard([&] {
            if (QTest::currentTestFailed())
                qWarning("random ledger: seed %u (TOLVEX_MONEY_SEED), step %d", seed, step);
        });
        constexpr int kSteps = 500;

        Khata k;
        KhataService service = k.shop.service();
        struct Expected {
            qint64 opening = 0; // the opening balance, as last edited
            qint64 entries = 0; // credits less payments
        };
        std::map<QString, Expected> expected;
        int named = 0;
        const auto addCustomer = [&] {
            const Money opening = random.bounded(3) == 0 ? Money() : randomAmount(random, 500000) * (random.bounded(4) == 0 ? -1 : 1);
            const QString id = k.shop.fx.run(service.addCustomer(
                CustomerModel({.name = QStringLiteral("Customer %1").arg(++named), .phone = QString::number(9000000000LL + named),
                               .balance = opening})));
            expected[id] = Expected{opening.paise(), 0};
        };
        for (int i = 0; i < 4; ++i)
            addCustomer();

        for (step = 1; step <= kSteps; ++step) {
            auto it = expected.begin();
            std::advance(it, random.bounded(int(expected.size())));
            const QString id = it->first;
            Expected &e = it->second;
            const qint64 balance = e.opening + e.entries;
            switch (random.bounded(10)) {
            case 0: case 1: case 2: case 3: {
                const Money credit = randomAmount(random, 300000);
                k.shop.fx.run(service.giveCredit(id, std::nullopt, credit));
                e.entries += credit.paise();
                break;
            }
            case 4: case 5: case 6: {
                // A payment of at most what is owed (the sheet refuses more): often all of it.
                if (balance <= 0)
                    break;
                const Money paid = random.bounded(2) ? Money::fromPaise(balance) : randomAmount(random, balance);
                k.shop.fx.run(service.recordPayment(id, std::nullopt, QStringLiteral("cash"), paid));
                e.entries -= paid.paise();
                break;
            }
            case 7: case 8: {
                // The edit form moves the balance by what its opening balance field changed.
                const CustomerModel opened = *k.shop.read(id);
                const Money typed = random.bounded(3) == 0 ? Money() : randomAmount(random, 500000);
                CustomerModel::Fields edited = opened.fields();
                edited.balance = typed;
                k.shop.fx.run(service.updateCustomer(CustomerModel(edited), opened.balance()));
                e.opening += typed.paise() - opened.balance().paise();
                break;
            }
            default:
                if (expected.size() > 2) {
                    k.shop.fx.run(service.deleteCustomer(id));
                    expected.erase(it);
                }
                addCustomer();
                break;
            }
            if (step % 25 != 0 && step != kSteps)
                continue;
            std::vector<CustomerModel> customers;
            qint64 outstanding = 0;
            int due = 0;
            for (const auto &[customerId, sums] : expected) {
                const CustomerModel stored = *k.shop.read(customerId);
                QCOMPARE(stored.balance().paise(), sums.opening + sums.entries);
                QCOMPARE(k.entriesPaise(customerId), sums.entries);
                customers.push_back(stored);
                outstanding += std::max<qint64>(0, sums.opening + sums.entries);
                due += sums.opening + sums.entries > 0 ? 1 : 0;
            }
            const KhataStats stats = computeKhataStats(customers, Money());
            QCOMPARE(stats.totalOutstanding.paise(), outstanding);
            QCOMPARE(stats.customersWithDue, due);
        }

        // The ledger's screen shows the same figures: the outstanding sum, the count of those who
        // owe, and on each card either the due or "Settled".
        qint64 outstanding = 0;
        int due = 0;
        QStringList dues;
        for (const auto &[customerId, sums] : expected) {
            const qint64 balance = sums.opening + sums.entries;
            outstanding += std::max<qint64>(0, balance);
            due += balance > 0 ? 1 : 0;
            if (balance > 0)
                dues << Formatters::currencyExact(Money::fromPaise(balance));
        }
        KhataWebScreen *ledger = k.openLedger();
        QTRY_COMPARE(ledger->listModel()->rowCount(), int(expected.size()));
        QTRY_COMPARE(k.summary("summaryOutstanding"), Formatters::currencyExact(Money::fromPaise(outstanding)));
        QCOMPARE(k.summary("summaryOutstanding", "summarySubtitle"),
                 due == 1 ? QStringLiteral("1 customer with due") : QStringLiteral("%1 customers with due").arg(due));
        const QStringList cards = k.listTexts();
        QCOMPARE(cards.count(QStringLiteral("Settled")), int(expected.size()) - due);
        for (const QString &text : dues)
            QVERIFY2(cards.contains(text), qPrintable(text + QStringLiteral(" not in ") + cards.join(QLatin1Char('|'))));
    }
};

QTEST_MAIN(TestLedgerMoney)
#include "tst_ledger_money.moc"
