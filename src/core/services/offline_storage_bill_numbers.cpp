// The bill counter: numbers unique across the shop's tills, online and offline.
//
// Where the shop's documents live on this machine alone, the counter "counters/billing" is bumped
// by one for each bill in a transaction. Where they are hosted and several tills share them, a
// number handed out here cannot wait for the network, and a counter bumped offline would meet
// another till's bump later: so each till claims a block of numbers at a time, in a transaction
// that commits at the hosted database or not at all, keeps its unused numbers in its own
// preferences, and hands them out one by one, online or not. The counter then holds the last
// number claimed by any till. A block left unused (another account signs in here, the
// preferences are cleared) is never handed out: numbers can be skipped, never repeated, and a
// number once handed out is never changed.

#include "core/services/offline_storage_internal.h"
#include "core/services/offline_storage_service.h"
#include "core/utils/id_generator.h"
#include "models/record_fields.h"
#include "platform/async/async.h"
#include "platform/log/debug_log.h"
#include "platform/prefs/prefs.h"
#include "platform/state/app_scope.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <climits>
#include <coroutine>
#include <exception>
#include <memory>
#include <vector>

namespace tolvex {

namespace {

const QString kBlocksKey = QStringLiteral("bill_number_blocks");

// Whole numbers from `next` to `last`, both included, not handed out yet.
struct NumberBlock {
    int next = 0;
    int last = 0;
};
using NumberBlocks = std::vector<NumberBlock>;

int remaining(const NumberBlocks &blocks)
{
    int count = 0;
    for (const NumberBlock &block : blocks)
        count += block.last - block.next + 1;
    return count;
}

Prefs &blocksPrefs()
{
    auto *scope = state::AppScope::current();
    if (!scope)
        throw std::logic_error("No application scope");
    if (auto *prefs = scope->find<Prefs>())
        return *prefs;
    throw std::logic_error("The preferences are not open");
}

// The stored blocks of every account that billed on this till, by user id.
QJsonObject storedBlocks()
{
    const std::optional<QString> text = blocksPrefs().getString(kBlocksKey);
    return text ? QJsonDocument::fromJson(text->toUtf8()).object() : QJsonObject();
}

NumberBlocks blocksOf(const QString &uid)
{
    NumberBlocks blocks;
    for (const QJsonValue &entry : storedBlocks().value(uid).toArray()) {
        const QJsonArray pair = entry.toArray();
        const int next = pair.at(0).toInt(0);
        const int last = pair.at(1).toInt(0);
        if (next > 0 && next <= last)
            blocks.push_back({next, last});
    }
    return blocks;
}

// Recorded before a number of them is used: a number handed out is never handed out again.
void storeBlocks(const QString &uid, const NumberBlocks &blocks)
{
    QJsonObject all = storedBlocks();
    QJsonArray list;
    for (const NumberBlock &block : blocks)
        list.append(QJsonArray{block.next, block.last});
    all.insert(uid, list);
    if (!blocksPrefs().setString(kBlocksKey, QString::fromUtf8(QJsonDocument(all).toJson(QJsonDocument::Compact))))
        throw BillNumberError(QStringLiteral("the numbers reserved for this till could not be recorded"));
}

// The first of the counter's next `count` numbers, from what `snapshot` holds, and the counter
// moved on past them in `writes` (a transaction of either kind).
template<typename Writes>
int takeFromCounter(const docdb::DocumentSnapshot &snapshot, Writes &writes, const docdb::DocumentRef &counter, int count)
{
    const RecordReader read(snapshot.data(), QStringLiteral("bill counter ") + counter.path());
    const int last = read.whole(QStringLiteral("billNumber"), 1000);
    if (last > INT_MAX - count)
        throw std::overflow_error("the bill counter is at its largest value");
    docdb::Map fields{{QStringLiteral("billNumber"), last + count}};
    writes.set(counter, std::move(fields), docdb::SetOptions{.merge = true});
    return last + 1;
}

// Reads the counter, moves it on by `count` and writes it back, inside the caller's
// transaction; `first` is the first number of those.
QCoro::Task<> readAndBump(docdb::Transaction &transaction, docdb::DocumentRef counter, int count, std::shared_ptr<int> first)
{
    const docdb::DocumentSnapshot snapshot = co_await transaction.get(counter);
    *first = takeFromCounter(snapshot, transaction, counter, count);
}

docdb::DocumentRef counterOf(const QString &base) { return store::database().doc(base + QStringLiteral("/counters/billing")); }

QCoro::Task<int> allocateBillNumber(docdb::DocumentRef counter)
{
    auto first = std::make_shared<int>(0);
    std::function<QCoro::Task<>(docdb::Transaction &)> body = [counter, first](docdb::Transaction &transaction) {
        return readAndBump(transaction, counter, 1, first);
    };
    co_await store::database().runTransaction(std::move(body));
    store::countReads(1);
    store::countWrites(1);
    co_return *first;
}

// Claims the next block at the hosted database and adds it to this till's numbers, waiting as
// long as a slow link needs. Throws DocDbError (unavailable) when the database cannot be reached.
QCoro::Task<> claimBlock(QString uid, QString base)
{
    auto first = std::make_shared<int>(0);
    const docdb::DocumentRef counter = counterOf(base);
    std::function<QCoro::Task<>(docdb::Transaction &)> body = [counter, first](docdb::Transaction &transaction) {
        return readAndBump(transaction, counter, OfflineStorageService::kBillNumberBlock, first);
    };
    co_await store::database().runUpstreamTransaction(std::move(body));
    store::countReads(1);
    store::countWrites(1);
    // Read again after the wait: numbers handed out meanwhile are gone from the list.
    NumberBlocks blocks = blocksOf(uid);
    blocks.push_back({*first, *first + OfflineStorageService::kBillNumberBlock - 1});
    storeBlocks(uid, blocks);
    debugLog::info(QString(), QStringLiteral("Bill numbers %1 to %2 reserved for this till")
                                  .arg(QString::number(*first), QString::number(blocks.back().last)));
}

// A claim on its way to the hosted database. Whoever needs numbers of the same account meanwhile
// waits for it instead of claiming another block beside it: on a slow link a claim takes a while,
// and each report of the database's state, or a sale that finds no number, would start one more.
struct ClaimOnTheWay {
    QString uid;
    bool finished = false;
    std::exception_ptr failure;
    std::vector<std::coroutine_handle<>> waiting;
};

struct BillNumberClaims {
    std::shared_ptr<ClaimOnTheWay> running;
};

BillNumberClaims *billNumberClaims()
{
    auto *scope = state::AppScope::current();
    return scope ? &scope->get<BillNumberClaims>() : nullptr;
}

struct JoinedClaim {
    std::shared_ptr<ClaimOnTheWay> claim;
    bool await_ready() const { return claim->finished; }
    void await_suspend(std::coroutine_handle<> waiter) { claim->waiting.push_back(waiter); }
    void await_resume() const
    {
        if (claim->failure)
            std::rethrow_exception(claim->failure);
    }
};

// Claims the next block for `uid`, or waits for the claim already on its way for it; throws what
// the claim threw.
QCoro::Task<> claimOnce(QString uid, QString base)
{
    BillNumberClaims *claims = billNumberClaims();
    if (!claims)
        throw std::logic_error("No application scope");
    if (claims->running && claims->running->uid == uid) {
        JoinedClaim joined{claims->running}; // named: g++ 12 destroys a temporary awaiter twice
        co_await joined;
        co_return;
    }
    auto claim = std::make_shared<ClaimOnTheWay>();
    claim->uid = uid;
    claims->running = claim;
    try {
        co_await claimBlock(uid, base);
    } catch (...) {
        claim->failure = std::current_exception();
    }
    claim->finished = true;
    // The scope may have changed while the claim was out.
    if ((claims = billNumberClaims()) && claims->running == claim)
        claims->running.reset();
    for (const std::coroutine_handle<> waiter : std::exchange(claim->waiting, {}))
        QMetaObject::invokeMethod(QCoreApplication::instance(), [waiter] { waiter.resume(); }, Qt::QueuedConnection);
    if (claim->failure)
        std::rethrow_exception(claim->failure);
}

// Takes the next reserved number, recording the rest first; none when none is left.
std::optional<int> takeReserved(const QString &uid)
{
    NumberBlocks blocks = blocksOf(uid);
    if (blocks.empty())
        return std::nullopt;
    const int number = blocks.front().next;
    if (++blocks.front().next > blocks.front().last)
        blocks.erase(blocks.begin());
    storeBlocks(uid, blocks);
    return number;
}

} // namespace

QCoro::Task<> OfflineStorageService::reserveBillNumbers()
{
    const QString uid = store::currentUid();
    const QString base = store::basePath();
    if (base.isEmpty() || !store::database().sharedUpstream() || !store::database().isNetworkEnabled())
        co_return;
    if (remaining(blocksOf(uid)) >= kBillNumberLowWater)
        co_return;
    co_await claimOnce(uid, base);
}

int OfflineStorageService::reservedBillNumbers()
{
    const QString uid = store::currentUid();
    return uid.isEmpty() ? 0 : remaining(blocksOf(uid));
}

bool store::billCounterIsLocal(const QString &base) { return !base.isEmpty() && !store::database().sharedUpstream(); }

docdb::DocumentRef store::billCounterOf(const QString &base) { return counterOf(base); }

int store::bumpBillCounter(docdb::JobTransaction &transaction, const docdb::DocumentRef &counter, QString &problem)
{
    try {
        return takeFromCounter(transaction.get(counter), transaction, counter, 1);
    } catch (const std::exception &error) {
        problem = store::errorMessage(error);
        throw BillNumberError(problem);
    }
}

QCoro::Task<int> OfflineStorageService::getNextBillNumber()
{
    const QString base = store::basePath();
    if (base.isEmpty())
        co_return generateBillNumber(); // nothing will be saved, so nothing can repeat
    try {
        if (!store::database().sharedUpstream()) {
            // Named: g++ 12 destroys a temporary of a co_await expression twice.
            docdb::DocumentRef counter = counterOf(base);
            co_return co_await allocateBillNumber(std::move(counter));
        }
        const QString uid = store::currentUid();
        if (std::optional<int> number = takeReserved(uid)) {
            // Topped up in the background while the database can be reached.
            if (remaining(blocksOf(uid)) < kBillNumberLowWater && store::database().isNetworkEnabled())
                async::fireAndForget(reserveBillNumbersQuietly(), QStringLiteral("Bill numbers"));
            co_return *number;
        }
        try {
            co_await claimOnce(uid, base);
        } catch (const docdb::DocDbError &error) {
            if (error.code() != docdb::DocDbError::Code::Unavailable)
                throw;
            throw BillNumberError(QStringLiteral("this till has no bill numbers left while the shop's database cannot be "
                                                 "reached. Connect to the internet and try again."));
        }
        if (std::optional<int> number = takeReserved(uid))
            co_return *number;
        throw BillNumberError(QStringLiteral("no bill number was reserved"));
    } catch (const BillNumberError &) {
        throw;
    } catch (const std::exception &error) {
        debugLog::warning(QString(), QStringLiteral("Bill counter failed: ") + store::errorMessage(error));
        throw BillNumberError(store::errorMessage(error));
    }
}

QCoro::Task<> OfflineStorageService::reserveBillNumbersQuietly()
{
    try {
        co_await reserveBillNumbers();
    } catch (const std::exception &error) {
        debugLog::warning(QString(), QStringLiteral("Bill numbers not reserved: ") + store::errorMessage(error));
    }
}

} // namespace tolvex
