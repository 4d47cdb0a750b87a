// The start over a damaged document file: damage found in use or at the start shows the error mode,
// the rebuild keeps every record SQLite can still read, and what can be read is exported.

#include "app.h"
#include "app_startup.h"
#include "app_window.h"
#include "backend/embedded_backend.h"
#include "backend/identity/account_store.h"
#include "backend/identity/identity_service.h"
#include "backend/remote_config/remote_config_service.h"
#include "core/config/app_version.h"
#include "core/config/merchant_upi.h"
#include "core/config/remote_config_state.h"
#include "core/services/error_logging_service.h"
#include "core/services/offline_storage_service.h"
#include "core/utils/error_handler.h"
#include "core/widgets/force_update_screen.h"
#include "core/widgets/maintenance_screen.h"
#include "core/widgets/splash_screen.h"
#include "models/bill_model.h"
#include "platform/async/async.h"
#include "platform/async/run_sync.h"
#include "platform/clock/clock.h"
#include "platform/deployment/deployment_config.h"
#include "platform/docdb/document_database.h"
#include "platform/http/http_client.h"
#include "platform/identity/identity_client.h"
#include "platform/os/folders.h"
#include "platform/prefs/prefs.h"
#include "platform/state/app_scope.h"
#include "features/auth/providers/auth_provider.h"
#include "features/billing/providers/cart_provider.h"
#include "features/billing/services/sale_completion.h"
#include "features/products/providers/products_provider.h"
#include "platform/docdb/value_codec.h"
#include "router/app_router.h"

#include "support/damaged_shop.h"
#include "support/held_refresh.h"
#include "support/test_database.h"
#include "support/test_env.h"
#include "support/waits.h"
#include "app/startup_fixture.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QSemaphore>
#include <QSignalSpy>
#include <QThreadPool>
#include <QUrl>
#include <QtTest>

#include <sqlite3.h>

#include <sys/stat.h>

using namespace tolvex;
using docdb::Map;
using namespace tolvex::test::startup;

namespace {

// A shop's document file as the program leaves it: bills, customers and ledger entries
// delivered, and a few sales still queued (the network held back).
struct WrittenShop {
    QStringList paths; // every document written
    QStringList queued;
};

// A sale of bill number `number`, a line with a long name to spread the bills over many pages.
Map billData(int number)
{
    const Timestamp when = Timestamp::fromMillis(1'690'000'000'000 + std::int64_t(number) * 60'000);
    const CartItem line({.productId = QStringLiteral("p1"), .name = QString(300, QLatin1Char('a' + number % 26)), .price = 30_rs});
    return BillModel({.billNumber = number, .items = {line}, .total = 30_rs, .createdAt = when, .date = when.localDateKey()})
        .toFirestore();
}

WrittenShop writeShop()
{
    WrittenShop shop;
    state::AppScope scope;
    docdb::DocumentDatabase &db = test::installTestDatabase(scope);
    test::signInForRules(db, QStringLiteral("u1"));
    const std::pair<const char *, int> collections[] = {{"bills", 400}, {"customers", 60}, {"ledger", 120}};
    for (const auto &[name, count] : collections) {
        docdb::WriteBatch batch = db.batch();
        for (int i = 0; i < count; ++i) {
            const QString path = QStringLiteral("users/u1/") + QLatin1String(name) + QStringLiteral("/d") + QString::number(i);
            batch.set(db.doc(path), QLatin1String(name) == QLatin1String("bills")
                                        ? billData(i)
                                        : Map{{"n", i}, {"note", QString(300, QLatin1Char('a' + i % 26))}});
            shop.paths << path;
        }
        async::runSync(batch.commit());
    }
    async::runSync(db.waitForPendingWrites());
    async::runSync(db.disableNetwork());
    for (int i = 0; i < 3; ++i) {
        const QString path = QStringLiteral("users/u1/bills/queued") + QString::number(i);
        async::runSync(db.doc(path).set(billData(1000 + i)));
        shop.queued << path;
    }
    async::runSync(db.whenIdle());
    return shop;
}

// The documents of `paths` that SQLite itself reads of the file as it stands, one look-up each.
QStringList readableByPlainSql(const QString &file, const QStringList &paths)
{
    QStringList readable;
    sqlite3 *raw = nullptr;
    const QByteArray uri = QUrl::fromLocalFile(file).toEncoded() + "?mode=ro";
    if (sqlite3_open_v2(uri.constData(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) == SQLITE_OK) {
        sqlite3_stmt *read = nullptr;
        sqlite3_prepare_v2(raw, "SELECT d.data FROM documents d JOIN collections c ON c.id = d.collection WHERE c.path = ?1 AND d.id = ?2",
                           -1, &read, nullptr);
        for (const QString &path : paths) {
            if (!read)
                break;
            const QByteArray collection = path.section(QLatin1Char('/'), 0, -2).toUtf8();
            const QByteArray id = path.section(QLatin1Char('/'), -1).toUtf8();
            sqlite3_bind_text(read, 1, collection.constData(), int(collection.size()), SQLITE_TRANSIENT);
            sqlite3_bind_text(read, 2, id.constData(), int(id.size()), SQLITE_TRANSIENT);
            if (sqlite3_step(read) == SQLITE_ROW && sqlite3_column_bytes(read, 0) > 0)
                readable << path;
            sqlite3_reset(read);
        }
        sqlite3_finalize(read);
    }
    sqlite3_close(raw);
    return readable;
}

enum class Damage { CutShort, ZeroedPage, FlippedHeader, FlippedPage, Emptied };

void damageFile(const QString &path, Damage damage)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    const qint64 pages = file.size() / 4096;
    const auto rewrite = [&file](qint64 at, qint64 length, const std::function<char(char)> &change) {
        QVERIFY(file.seek(at));
        QByteArray bytes = file.read(length);
        for (char &c : bytes)
            c = change(c);
        QVERIFY(file.seek(at));
        QCOMPARE(file.write(bytes), bytes.size());
    };
    switch (damage) {
    case Damage::CutShort: QVERIFY(file.resize(pages * 3 / 5 * 4096 + 1000)); break;
    case Damage::ZeroedPage: rewrite(pages / 2 * 4096, 4096, [](char) { return '\0'; }); break;
    case Damage::FlippedHeader: rewrite(0, 16, [](char c) { return char(~c); }); break;
    case Damage::FlippedPage: rewrite((pages / 2 + 3) * 4096, 4096, [](char c) { return char(~c); }); break;
    case Damage::Emptied: QVERIFY(file.resize(0)); break;
    }
}

// One sale of one line at the point of sale, as its checkout makes it: the bill's number.
int sellOne(state::AppScope &scope)
{
    cartProvider(scope).addProduct(ProductModel({.id = QStringLiteral("tea"), .name = QStringLiteral("Masala tea ") + QString(200, QLatin1Char('t')),
                                                 .price = Money::fromPaise(1500), .stock = 1'000'000}));
    SaleRequest request;
    request.sendLowStockNotices = false;
    const SaleOutcome outcome = async::runSync(saleCompletion(scope).complete(std::move(request)));
    [&] { QVERIFY2(outcome.kind == SaleOutcome::Kind::saved && outcome.bill, qPrintable(outcome.message)); }();
    return outcome.bill ? outcome.bill->billNumber() : 0;
}

// The program as main() starts it (its application and its remembered session), but for its
// restart, which the test records.
void startTheProgram(StartupFixture &f, bool *restarted = nullptr)
{
    f.services = StartupServices::standard(f.scope);
    f.services.background.clear();
    f.services.restartProgram = [restarted] {
        if (restarted)
            *restarted = true;
    };
}

// The bill numbers of a shop's saved bills, in the closed file at `file`.
QList<int> savedBillNumbers(const QString &file, const QString &uid)
{
    QList<int> numbers;
    for (const auto &[path, data] : test::damagedShop::storedDocuments(file))
        if (path.startsWith(QStringLiteral("users/") + uid + QStringLiteral("/bills/")))
            numbers << int(docdb::codec::decodeMap(data).value(QStringLiteral("billNumber")).toInt());
    return numbers;
}

// What a rebuild makes beside the document file.
QStringList rebuildScratch(const QString &dataDir)
{
    return QDir(dataDir).entryList({QStringLiteral("*rebuild*"), QStringLiteral("*damaged*")},
                                   QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
}

} // namespace

class TestStartupDamagedFile : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void damageFoundInUseShowsTheErrorMode()
    {
        StartupFixture f;
        QCOMPARE(f.run(), AppStartup::Outcome::Application);
        auto *db = f.scope.find<docdb::DocumentDatabase>();
        QVERIFY(db);
        QSignalSpy done(f.startup.get(), &AppStartup::finished);
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^❌ App stopped: The database file")));
        // As the engine reports it once SQLite finds the file damaged while in use.
        Q_EMIT db->damaged(QStringLiteral("The database file %1 is damaged (database disk image is malformed); it has been "
                                          "left as it is").arg(db->filePath()));
        QCOMPARE(done.size(), 1);
        QCOMPARE(done.first().first().value<AppStartup::Outcome>(), AppStartup::Outcome::Error);
        auto *splash = qobject_cast<SplashScreen *>(f.window.content());
        QVERIFY(splash && splash->isError());
        QVERIFY2(splash->shownText().contains(QStringLiteral("is damaged")), qPrintable(splash->shownText()));
        QVERIFY(splash->findChild<QPushButton *>(QStringLiteral("splashRebuild")));
    }

    // The whole file is checked beside the start: damage inside it still ends on the error page,
    // whether the verdict comes before the window's services are up or after.
    void damageInsideTheFileAtStartShowsTheErrorMode_data()
    {
        QTest::addColumn<bool>("verdictFirst");
        QTest::newRow("verdict as it comes") << false;
        QTest::newRow("verdict before the services are up") << true;
    }

    void damageInsideTheFileAtStartShowsTheErrorMode()
    {
        QFETCH(bool, verdictFirst);
        StartupFixture f;
        bool verdictBeforeServices = false;
        if (verdictFirst) {
            f.services.startHostedServices = [&f, &verdictBeforeServices, standard = f.services.startHostedServices]() -> QCoro::Task<> {
                co_await standard();
                auto *db = f.scope.find<docdb::DocumentDatabase>();
                verdictBeforeServices = QTest::qWaitFor([db] { return !db->damage().isEmpty(); }, test::kWaitMs);
                co_await db->whenIdle(); // the signal too has gone out, before anyone listens
            };
        }
        const QString path = test::testDatabasePath();
        {
            state::AppScope scope;
            docdb::DocumentDatabase &db = test::installTestDatabase(scope);
            test::signInForRules(db, QStringLiteral("u1"));
            const docdb::CollectionRef bills = db.collection(QStringLiteral("users/u1/bills"));
            for (int b = 0; b < 4; ++b) {
                docdb::WriteBatch batch = db.batch();
                for (int i = 0; i < 500; ++i)
                    batch.set(bills.doc(QStringLiteral("b%1-%2").arg(b).arg(i)), docdb::Map{{"note", QString(200, QLatin1Char('a'))}});
                async::runSync(batch.commit());
            }
        }
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.seek(file.size() / 2));
            file.write(QByteArray(64 * 1024, '\x5a'));
        }
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^❌ App stopped: The database file")));
        f.run();
        QVERIFY2(verdictBeforeServices || !verdictFirst, "the damage was not found before the services were up");
        QTRY_VERIFY(qobject_cast<SplashScreen *>(f.window.content())
                    && qobject_cast<SplashScreen *>(f.window.content())->isError());
        const auto *splash = qobject_cast<SplashScreen *>(f.window.content());
        QVERIFY2(splash->shownText().contains(QStringLiteral("is damaged")), qPrintable(splash->shownText()));
        QVERIFY(splash->findChild<QPushButton *>(QStringLiteral("splashRebuild")));
    }

    void damagedDocumentFileIsRebuiltFromWhatCanBeRead_data()
    {
        QTest::addColumn<int>("damageKind");
        QTest::newRow("cut short") << int(Damage::CutShort);
        QTest::newRow("zeroed page") << int(Damage::ZeroedPage);
        QTest::newRow("flipped header") << int(Damage::FlippedHeader);
        QTest::newRow("flipped page in the middle") << int(Damage::FlippedPage);
        QTest::newRow("emptied, the shop known") << int(Damage::Emptied);
    }

    // A damaged document file no longer ends on a page with Retry alone: the start says what
    // happened and offers the rebuild, which keeps every record SQLite can still read (and the
    // damaged file, untouched, under a dated name); the next start works on the new file and
    // delivers what was queued. An emptied file of a shop that had records is said to be so
    // before anything is set up.
    void damagedDocumentFileIsRebuiltFromWhatCanBeRead()
    {
        QFETCH(int, damageKind);
        const auto damage = Damage(damageKind);
        test::TestEnv env;
        const QString path = test::testDatabasePath();
        const WrittenShop shop = writeShop();
        damageFile(path, damage);
        const QStringList all = shop.paths + shop.queued;
        const QStringList readable = readableByPlainSql(path, all);
        const QByteArray damagedBytes = test::fileBytes(path);

        QStringList expected = readable;
        {
            StartupFixture f(&env);
            bool restarted = false;
            f.services.restartProgram = [&restarted] { restarted = true; };
            if (damage == Damage::Emptied) // the file's path is for the log, never for the page
                QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("App initialization failed: .*") + QRegularExpression::escape(path)));
            QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^❌ ")));
            f.run();
            const char *offer = damage == Damage::Emptied ? "splashStartEmpty" : "splashRebuild";
            QTRY_VERIFY_WITH_TIMEOUT(f.window.content() && f.window.content()->findChild<QPushButton *>(QLatin1String(offer)),
                                     test::kWaitMs);
            const QString said = qobject_cast<SplashScreen *>(f.window.content())->shownText();
            if (damage == Damage::Emptied) {
                QVERIFY2(said.contains(QStringLiteral("is missing or empty, although this data folder held a shop with records")),
                         qPrintable(said));
                QVERIFY2(!said.contains(env.dataDir()) && !said.contains(QLatin1Char('/')), qPrintable(said));
                QCOMPARE(f.press("splashStartEmpty"), AppStartup::Outcome::Application);
                return;
            }
            QVERIFY2(said.contains(QStringLiteral("is damaged")) && said.contains(QStringLiteral("Nothing has been changed in it")),
                     qPrintable(said));
            screenshots(f.window, QStringLiteral("startup-damaged-file"));
            QCOMPARE(f.press("splashRebuild"), AppStartup::Outcome::Error);
            auto *result = qobject_cast<SplashScreen *>(f.window.content());
            QVERIFY(result && result->findChild<QPushButton *>(QStringLiteral("splashStartRebuilt")));
            const QRegularExpression counts(QStringLiteral("rebuilt: (\\d+) records saved \\((\\d+) documents, (\\d+) changes"));
            const QRegularExpressionMatch found = counts.match(result->shownText());
            QVERIFY2(found.hasMatch(), qPrintable(result->shownText()));
            QVERIFY2(found.captured(2).toInt() >= readable.size(),
                     qPrintable(found.captured(2) + QStringLiteral(" saved, SQLite reads ") + QString::number(readable.size())));

            const QStringList kept = QDir(env.dataDir()).entryList({QStringLiteral("documents-damaged-*.sqlite")});
            QCOMPARE(kept.size(), 1);
            QVERIFY(result->shownText().contains(kept.first()));
            QVERIFY(test::fileBytes(QDir(env.dataDir()).filePath(kept.first())) == damagedBytes);

            const bool openDamaged = f.scope.find<docdb::DocumentDatabase>() != nullptr;
            if (!openDamaged)
                QCOMPARE(f.press("splashStartRebuilt"), AppStartup::Outcome::Application);
            else {
                f.window.content()->findChild<QPushButton *>(QStringLiteral("splashStartRebuilt"))->click();
                QVERIFY(restarted);
            }
        }
        // The program's next start, on the rebuilt file.
        StartupFixture f(&env);
        QCOMPARE(f.run(), AppStartup::Outcome::Application);
        auto *db = f.scope.find<docdb::DocumentDatabase>();
        QVERIFY(db && db->damage().isEmpty());
        test::signInForRules(*db, QStringLiteral("u1"));
        async::runSync(db->waitForPendingWrites());
        QCOMPARE(db->pendingWriteCount(), std::int64_t(0));
        for (const QString &each : expected)
            QVERIFY2(async::runSync(db->doc(each).get()).exists(), qPrintable(each));
        async::runSync(db->doc(QStringLiteral("users/u1/bills/after")).set(Map{{"n", 1}}));
        QCOMPARE(async::runSync(db->doc(QStringLiteral("users/u1/bills/after")).get()).get("n").toInt(), 1);
    }

    // A shop that sells through the program, its file then cut before the page that holds its
    // bill counter (which every sale rewrites, so that it lies among the newest pages): the
    // rebuild says where numbering goes on from, and after the program's next start the owner's
    // next sale gets that number, above every number the shop handed out, the lost bills' too.
    void aRebuiltShopNumbersItsNextSaleAboveEverySavedBill()
    {
        test::TestEnv env;
        const QString path = test::testDatabasePath();
        QString uid;
        {
            StartupFixture f(&env);
            startTheProgram(f);
            QCOMPARE(f.run(), AppStartup::Outcome::Application);
            auto &backend = *f.scope.find<backend::EmbeddedBackend>();
            const auto account = backend.identity().accounts().create(QStringLiteral("asha@shop.in"), QString(), QStringLiteral("Asha"), true);
            QVERIFY(account);
            const QString token = backend.identity().createCustomToken(account->uid, std::chrono::hours(1));
            uid = async::runSync(f.scope.get<identity::IdentityClient>().signInWithCustomToken(token)).uid;
            auto &db = *f.scope.find<docdb::DocumentDatabase>();
            async::runSync(db.doc(QStringLiteral("users/") + uid)
                               .set(test::registeredProfile({{"shopName", "Asha Stores"}, {"isShopSetupComplete", true}})));
            for (int i = 0; i < 60; ++i)
                QCOMPARE(sellOne(f.scope), 1001 + i);
            async::runSync(db.waitForPendingWrites());
        }
        // The file up to the page that holds the counter.
        const QByteArray bytes = test::fileBytes(path);
        const std::vector<test::damagedShop::Leaf> leaves = test::damagedShop::leavesOf(path, "documents");
        qint64 counterPage = 0;
        const QString counter = QStringLiteral("users/") + uid + QStringLiteral("/counters/billing");
        for (const qint64 page : test::damagedShop::pagesHolding(bytes, test::damagedShop::storedDocuments(path).at(counter)))
            if (std::any_of(leaves.begin(), leaves.end(), [page](const test::damagedShop::Leaf &leaf) { return leaf.page == page; }))
                counterPage = page;
        QVERIFY(counterPage > 0);
        QVERIFY(QFile::resize(path, (counterPage - 1) * test::damagedShop::kPageSize));

        int next = 0;
        {
            StartupFixture f(&env);
            bool restarted = false;
            startTheProgram(f, &restarted);
            QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^❌ ")));
            f.run();
            QTRY_VERIFY_WITH_TIMEOUT(f.window.content() && f.window.content()->findChild<QPushButton *>(QStringLiteral("splashRebuild")),
                                     test::kWaitMs);
            QCOMPARE(f.press("splashRebuild"), AppStartup::Outcome::Error);
            const QString said = qobject_cast<SplashScreen *>(f.window.content())->shownText();
            const QRegularExpressionMatch numbering = QRegularExpression(QStringLiteral("New bills are numbered from #(\\d+) on")).match(said);
            QVERIFY2(numbering.hasMatch(), qPrintable(said));
            next = numbering.captured(1).toInt();
            const QList<int> saved = savedBillNumbers(path, uid);
            QVERIFY(!saved.isEmpty() && saved.size() < 60); // the cut cost bills, the newest among them
            // Past every number handed out (#1060 last), though the file lost them: past the
            // block of numbers the till recorded last, beside the file.
            QCOMPARE(next, 1000 + 2 * OfflineStorageService::kBillNumberBlock + 1);
            QVERIFY2(said.contains(QLatin1String("may have been skipped")), qPrintable(said));
            f.window.content()->findChild<QPushButton *>(QStringLiteral("splashStartRebuilt"))->click();
            QVERIFY(restarted || f.scope.find<docdb::DocumentDatabase>() == nullptr);
        }
        // The next start, the owner's session remembered, and a sale.
        StartupFixture f(&env);
        startTheProgram(f);
        QCOMPARE(f.run(), AppStartup::Outcome::Application);
        auto &session = f.scope.get<FirebaseAuthNotifier>();
        QTRY_VERIFY_WITH_TIMEOUT(session.state().isLoggedIn && !session.state().isLoading, test::kWaitMs);
        const int sold = sellOne(f.scope);
        QCOMPARE(sold, next);
        auto &db = *f.scope.find<docdb::DocumentDatabase>();
        const auto bills = async::runSync(db.collection(QStringLiteral("users/") + uid + QStringLiteral("/bills")).get());
        int sameNumber = 0;
        for (const auto &bill : bills.docs())
            sameNumber += bill.get("billNumber").toInt() == sold ? 1 : 0;
        QCOMPARE(sameNumber, 1);
    }

    // Closing the program while a rebuild waits for its turn or runs ends it: the damaged file
    // is as it was, no new file is put in its place, and nothing of the rebuild stays behind.
    void closingTheProgramEndsARebuildWithNothingChanged()
    {
        test::TestEnv env;
        const QString path = test::testDatabasePath();
        writeShop();
        damageFile(path, Damage::ZeroedPage);
        const QByteArray damagedBytes = test::fileBytes(path);

        // Every worker of the pool held, so that the rebuild waits until the window has closed.
        QThreadPool &pool = *QThreadPool::globalInstance();
        QSemaphore held;
        QSemaphore holding;
        for (int i = 0; i < pool.maxThreadCount(); ++i)
            pool.start([&held, &holding] {
                holding.release();
                held.acquire();
            });
        bool released = false;
        const auto release = [&] {
            if (!std::exchange(released, true))
                held.release(pool.maxThreadCount());
        };
        const auto releaseAtEnd = qScopeGuard(release);
        QVERIFY(holding.tryAcquire(pool.maxThreadCount(), test::kWaitMs));
        {
            StartupFixture f(&env);
            QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^❌ ")));
            f.run();
            QTRY_VERIFY_WITH_TIMEOUT(f.window.content() && f.window.content()->findChild<QPushButton *>(QStringLiteral("splashRebuild")),
                                     test::kWaitMs);
            f.window.content()->findChild<QPushButton *>(QStringLiteral("splashRebuild"))->click();
            QCOMPARE(async::runningTasks(QStringLiteral("Rebuild")), 1);
            f.window.show();
            QVERIFY(f.window.close());
            release();
            QTRY_COMPARE_WITH_TIMEOUT(async::runningTasks(QStringLiteral("Rebuild")), 0, test::kWaitMs);
        }
        QVERIFY(test::fileBytes(path) == damagedBytes);
        QCOMPARE(rebuildScratch(env.dataDir()), QStringList());
    }

    // What a rebuild stopped short (the program killed during it) left beside the shop's file is
    // gone after the next start.
    void theNextStartRemovesWhatAKilledRebuildLeft()
    {
        test::TestEnv env;
        writeShop();
        const QDir data(env.dataDir());
        QVERIFY(data.mkpath(QStringLiteral("rebuild-k1LLed")));
        for (const QString &name : {QStringLiteral("rebuild-k1LLed/readable.sqlite"), QStringLiteral("rebuild-k1LLed/fresh.sqlite"),
                                    QStringLiteral("documents.sqlite.rebuilding")}) {
            QFile file(data.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(4096, 'x'));
        }
        StartupFixture f(&env);
        QCOMPARE(f.run(), AppStartup::Outcome::Application);
        QCOMPARE(rebuildScratch(env.dataDir()), QStringList());
    }

    void whatCanBeReadOfADamagedFileIsExported_data()
    {
        QTest::addColumn<int>("damageKind");
        QTest::addColumn<QString>("format");
        QTest::newRow("cut short, CSV") << int(Damage::CutShort) << QStringLiteral("csv");
        QTest::newRow("zeroed page, JSON") << int(Damage::ZeroedPage) << QStringLiteral("json");
        QTest::newRow("flipped header, CSV") << int(Damage::FlippedHeader) << QStringLiteral("csv");
        QTest::newRow("flipped page in the middle, JSON") << int(Damage::FlippedPage) << QStringLiteral("json");
    }

    // Beside the rebuild, the damaged-file page exports the bills that can still be read in the
    // bills export's form, to the file the owner picks, and leaves the damaged file as it is: the
    // page stays, with what was written said on it.
    void whatCanBeReadOfADamagedFileIsExported()
    {
        QFETCH(int, damageKind);
        QFETCH(QString, format);
        test::TestEnv env;
        const QString path = test::testDatabasePath();
        const WrittenShop shop = writeShop();
        damageFile(path, Damage(damageKind));
        QStringList bills;
        for (const QString &each : shop.paths + shop.queued)
            if (each.startsWith(QLatin1String("users/u1/bills/")))
                bills << each;
        // Nothing, for a file cut short or with a damaged header: SQLite refuses it whole.
        const QStringList readable = readableByPlainSql(path, bills);
        const QByteArray damagedBytes = test::fileBytes(path);

        StartupFixture f(&env);
        QTemporaryDir exports;
        const QString target = exports.filePath(QStringLiteral("readable.") + format);
        QString suggested;
        f.services.chooseExportFile = [&](const QString &name) {
            suggested = name;
            return std::optional<QString>(target);
        };
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^❌ ")));
        f.run();
        QTRY_VERIFY_WITH_TIMEOUT(f.window.content() && f.window.content()->findChild<QPushButton *>(QStringLiteral("splashExportReadable")),
                                 test::kWaitMs);
        QCOMPARE(f.press("splashExportReadable"), AppStartup::Outcome::Error);
        QVERIFY(suggested.endsWith(QLatin1String(".csv")));
        auto *page = qobject_cast<SplashScreen *>(f.window.content());
        QVERIFY(page && page->findChild<QPushButton *>(QStringLiteral("splashRebuild")));
        const QRegularExpression said(QStringLiteral("(\\d+) bills that could still be read were exported to "));
        const QRegularExpressionMatch found = said.match(page->shownText());
        QVERIFY2(found.hasMatch() && page->shownText().contains(target), qPrintable(page->shownText()));

        // Every bill SQLite reads of the file is in the export, in the bills export's form.
        QFile written(target);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(int(written.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther)), 0);
        const QByteArray content = written.readAll();
        QList<int> numbers;
        if (format == QLatin1String("csv")) {
            const QList<QByteArray> lines = content.trimmed().split('\n');
            QVERIFY(lines.first().startsWith("Bill Number,Date,Time,Items,Total"));
            for (qsizetype i = 1; i < lines.size(); ++i)
                numbers << lines[i].left(lines[i].indexOf(',')).toInt();
        } else {
            const QJsonDocument json = QJsonDocument::fromJson(content);
            QVERIFY(json.isArray());
            for (const QJsonValue &each : json.array())
                numbers << each.toObject().value(QStringLiteral("billNumber")).toInt();
        }
        QCOMPARE(numbers.size(), found.captured(1).toInt());
        QVERIFY(!numbers.isEmpty());
        for (const QString &each : readable) {
            const int number = each.contains(QLatin1String("queued")) ? 1000 + each.right(1).toInt() : each.section(QLatin1Char('d'), -1).toInt();
            QVERIFY2(numbers.contains(number), qPrintable(each));
        }

        // The damaged file is as it was, and nothing was kept aside.
        QVERIFY(test::fileBytes(path) == damagedBytes);
        QVERIFY(QDir(env.dataDir()).entryList({QStringLiteral("documents-damaged-*")}).isEmpty());
    }
};

QTEST_MAIN(TestStartupDamagedFile)
#include "tst_startup_damaged_file.moc"
