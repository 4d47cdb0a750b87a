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
//
// The counter only rises (the access rules refuse anything else). Where its record is lost (a
// rebuilt file that lost its page, a damaged value) the numbering goes on past the highest bill
// number the shop has saved; and a till refuses a block that starts at or below a number it has
// claimed before, whatever the hosted counter says.
//
// Whatever the deployment, every block a till takes is also recorded in "bill-numbers.json" beside
// the document file (platform/os/reserved_numbers), on the disk before any number of it is used;
// where the counter is this machine's own, it too hands its numbers out in blocks of
// kBillNumberBlock for that. Damage to the document file cannot take that record along: a counter
// whose record is lost, or that stands below the block the record names (the file rebuilt from
// what could be read, or put back from a copy), goes on past the block, so that numbers may be
// skipped after damage, never given twice.

#include "core/services/error_logging_service.h"
#include "core/services/offline_storage_internal.h"
#include "core/services/offline_storage_service.h"
#include "core/utils/id_generator.h"
#include "models/record_fields.h"
#include "platform/async/async.h"
#include "platform/log/debug_log.h"
#include "platform/os/reserved_numbers.h"
#include "platform/prefs/prefs.h"
#include "platform/state/app_scope.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtConcurrent>

#include <algorithm>
#include <climits>
#include <coroutine>
#include <exception>
#include <memory>
#include <vector>

namespace tolvex {

namespace {

const QString kBlocksKey = QStringLiteral("bill_number_blocks");
// The last number of the newest block each account claimed on this till, by user id.
const QString kClaimedKey = QStringLiteral("bill_number_claimed");
// A counter not there yet stands for this: the first number is 1001.
constexpr int kNumbersBefore = 1000;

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

QJsonObject storedObject(const QString &key)
{
    const std::optional<QString> text = blocksPrefs().getString(key);
    return text ? QJsonDocument::fromJson(text->toUtf8()).object() : QJsonObject();
}

void storeObject(const QString &key, const QJsonObject &object)
{
    if (!blocksPrefs().setString(key, QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact))))
        throw BillNumberError(QStringLiteral("the numbers reserved for this till could not be recorded"));
}

// The stored blocks of every account that billed on this till, by user id.
QJsonObject storedBlocks() { return storedObject(kBlocksKey); }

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
    storeObject(kBlocksKey, all);
}

// The highest number this till ever claimed for `uid` (its blocks still held included, and the
// last block recorded beside the document file, `recorded`); 0 when none. A new block must start
// above it.
int claimedUpTo(const QString &uid, int recorded)
{
    int highest = std::max(recorded, storedObject(kClaimedKey).value(uid).toInt(0));
    for (const NumberBlock &block : blocksOf(uid))
        highest = std::max(highest, block.last);
    return highest;
}

// The record of the blocks this till reserved, beside the scope's document file; empty where the
// database keeps no file.
QString recordOfThisTill()
{
    const QString file = store::database().filePath();
    return file.isEmpty() ? QString() : OfflineStorageService::billNumberRecordOf(file);
}

// Where reservations are written: one at a time, off the window's thread, and never behind other
// work of the program's pools (a sale may be waiting for it).
QThreadPool &recordWriter()
{
    static QThreadPool *pool = [] {
        auto *writer = new QThreadPool;
        writer->setMaxThreadCount(1);
        writer->setExpiryTimeout(-1);
        return writer;
    }();
    return *pool;
}

// Runs `work` on the record's writer and answers what it returned, or throws BillNumberError
// with what it threw (as text: an exception does not cross the worker's future intact).
template<typename Result, typename Work>
QCoro::Task<Result> onRecordWriter(Work work)
{
    using Outcome = std::pair<Result, QString>;
    auto running = QtConcurrent::run(&recordWriter(), [work = std::move(work)]() -> Outcome {
        try {
            return {work(), QString()};
        } catch (const std::exception &error) {
            return {Result{}, QString::fromUtf8(error.what())};
        }
    });
    const Outcome outcome = co_await running;
    if (!outcome.second.isEmpty())
        throw BillNumberError(QStringLiteral("the numbers reserved for this till could not be recorded: ") + outcome.second);
    co_return outcome.first;
}

// Records `block` for `uid` in the file at `record`, before any number of it is used, and answers
// the block the record holds then (a later one, where another took it meanwhile).
QCoro::Task<os::ReservedBlock> recordBlock(QString record, QString uid, os::ReservedBlock block)
{
    auto writing = onRecordWriter<os::ReservedBlock>([record, uid, block] { return os::recordReservedBlock(record, uid, block); });
    const os::ReservedBlock recorded = co_await std::move(writing);
    debugLog::info(QString(), QStringLiteral("Bill numbers %1 to %2 recorded as reserved for this till")
                                  .arg(QString::number(recorded.from), QString::number(recorded.to)));
    co_return recorded;
}

// The last number the counter handed out, as `snapshot` holds it (a real is truncated); none
// when its record is not there or holds no number.
std::optional<int> lastNumberOf(const docdb::DocumentSnapshot &snapshot, const docdb::DocumentRef &counter)
{
    const QString field = QStringLiteral("billNumber");
    if (!snapshot.exists() || !snapshot.data().value(field).isNumber())
        return std::nullopt;
    return RecordReader(snapshot.data(), QStringLiteral("bill counter ") + counter.path()).whole(field, kNumbersBefore);
}

// The number this machine's own counter hands out after `last` (none: its record is lost, and
// `floor`, the highest bill number the shop saved, stands for it), given the block this till
// recorded last (`recorded`): a lost record, or one behind the start of that block, goes on past
// the block's end, since numbers up to there may have been handed out. A counter that is there
// moves on only by one or by whole blocks (as the access rules allow), so one behind goes past the
// block's end by whole blocks.
int nextLocalNumber(std::optional<int> last, int floor, const std::optional<os::ReservedBlock> &recorded)
{
    constexpr std::int64_t block = OfflineStorageService::kBillNumberBlock;
    std::int64_t from = last ? *last : std::max(kNumbersBefore, floor);
    if (recorded && !last)
        from = std::max<std::int64_t>(from, recorded->to);
    else if (recorded && *last < recorded->from - 1)
        from = *last + (recorded->to - *last + block - 1) / block * block;
    if (from >= INT_MAX)
        throw std::overflow_error("the bill counter is at its largest value");
    return int(from + 1);
}

// How the counter goes on: by `count` numbers, past `floor` where its record is lost (none: not
// looked for yet), and never from at or below `claimed` (a number this till already claimed;
// where the record is lost, past it too). Where the counter is this machine's own (`local`), its
// numbers go on as nextLocalNumber says from `recorded`, and only within that block: a number
// past it is reserved first, with its block, by `reserve` where it is given (on the database's
// thread, inside a sale's one job), or else by the caller before it takes the number.
struct CounterStep {
    int count = 1;
    std::optional<int> floor;
    int claimed = 0;
    bool local = false;
    std::optional<os::ReservedBlock> recorded = std::nullopt;
    std::function<void(os::ReservedBlock)> reserve = nullptr;
};

// The next number of this machine's own counter is `first`, which no block recorded as reserved
// covers: the block from `first` on is to be recorded before it is taken.
struct BillNumbersUnreserved : std::runtime_error {
    explicit BillNumbersUnreserved(int firstNumber) : std::runtime_error("the next bill number is not reserved yet"), first(firstNumber) {}
    int first;
};

// The block of this machine's own numbers from `first` on.
os::ReservedBlock blockFrom(int first)
{
    const int block = OfflineStorageService::kBillNumberBlock;
    return {first, first > INT_MAX - block ? INT_MAX : first + block - 1};
}

// The first of the counter's next `step.count` numbers, from what `snapshot` holds, and the
// counter moved on past them in `writes` (a transaction of either kind). Throws BillCounterLost when
// the record is lost and no floor was looked for, BillNumbersUnreserved when a local counter's
// next number is past the block recorded, BillCounterBehind when a local counter is to be moved on
// past that block first, BillNumberError when the numbers would repeat ones this till claimed
// before.
template<typename Writes>
int takeFromCounter(const docdb::DocumentSnapshot &snapshot, Writes &writes, const docdb::DocumentRef &counter, const CounterStep &step)
{
    std::optional<int> last = lastNumberOf(snapshot, counter);
    if (!last && !step.floor)
        throw store::BillCounterLost();
    if (step.local) {
        const int number = nextLocalNumber(last, step.floor.value_or(0), step.recorded);
        if (last && number - 1 > *last)
            throw store::BillCounterBehind(number - 1);
        if (!step.recorded || number > step.recorded->to) {
            if (!step.reserve)
                throw BillNumbersUnreserved(number);
            step.reserve(blockFrom(number));
        }
        writes.set(counter, docdb::Map{{QStringLiteral("billNumber"), number}}, docdb::SetOptions{.merge = true});
        return number;
    }
    if (!last)
        last = std::max({kNumbersBefore, *step.floor, step.claimed});
    if (*last > INT_MAX - step.count)
        throw std::overflow_error("the bill counter is at its largest value");
    if (*last + 1 <= step.claimed)
        throw BillNumberError(QStringLiteral("the shop's bill counter stands at %1, but this till already holds or has used numbers "
                                             "up to %2. No number was taken, so none is printed twice; please contact support.")
                                  .arg(QString::number(*last), QString::number(step.claimed)));
    docdb::Map fields{{QStringLiteral("billNumber"), *last + step.count}};
    writes.set(counter, std::move(fields), docdb::SetOptions{.merge = true});
    return *last + 1;
}

QCoro::Task<int> highestHeldBillNumber(QString base);

// The highest bill number among the shop's bills (0 when there are none). Where the documents are
// hosted, the hosted database holds them all (a till new to the shop may not hold them yet, and
// what this till has not delivered yet is numbered from its own blocks, which the claim goes past
// anyway); else this computer's copy does.
QCoro::Task<int> highestSavedBillNumber(QString base)
{
    if (!store::database().sharedUpstream()) {
        auto held = highestHeldBillNumber(base); // named: g++ 12 destroys a temporary of a co_await expression twice
        co_return co_await std::move(held);
    }
    const docdb::Query newest = store::database()
                                    .collection(base + QStringLiteral("/bills"))
                                    .orderBy(QStringLiteral("billNumber"), true)
                                    .limit(1)
                                    .from(docdb::Source::Server);
    const docdb::QuerySnapshot snapshot = co_await newest.get();
    store::countReads(int(snapshot.size()));
    int highest = 0;
    for (const docdb::DocumentSnapshot &bill : snapshot.docs()) {
        const docdb::Value number = bill.get(QStringLiteral("billNumber"));
        highest = std::max(highest, number.isNumber() ? RecordReader::wholeInRange(number).value_or(0) : 0);
    }
    co_return highest;
}

// The highest bill number among the shop's bills in this computer's copy (0 when there are none),
// walked a page at a time on the database's thread.
QCoro::Task<int> highestHeldBillNumber(QString base)
{
    constexpr int kWalkPage = 2000;
    const docdb::Query all = store::database().collection(base + QStringLiteral("/bills"));
    struct Page {
        int read = 0;
        int highest = 0;
        QString lastId;
    };
    int highest = 0;
    docdb::Query next = all.limit(kWalkPage);
    for (;;) {
        auto page = std::make_shared<Page>();
        docdb::DocumentVisitor visit = [page](const QString &id, const docdb::Map &data) {
            ++page->read;
            page->lastId = id;
            const docdb::Value number = data.value(QStringLiteral("billNumber"));
            if (const std::optional<int> whole = number.isNumber() ? RecordReader::wholeInRange(number) : std::nullopt)
                page->highest = std::max(page->highest, *whole);
        };
        co_await next.forEach(std::move(visit));
        store::countReads(page->read);
        highest = std::max(highest, page->highest);
        if (page->read < kWalkPage)
            co_return highest;
        const docdb::DocumentSnapshot after(store::database().doc(all.collectionPath() + QLatin1Char('/') + page->lastId), docdb::Map{}, {});
        next = all.startAfterDocument(after).limit(kWalkPage);
    }
}

// Reads the counter, moves it on as `step` says and writes it back, inside the caller's
// transaction; `first` is the first number of those. Where the counter is this machine's own, the
// block of the number is recorded in `record` first when it is not yet, on the record's writer.
QCoro::Task<> readAndBump(docdb::Transaction &transaction, docdb::DocumentRef counter, CounterStep step, std::shared_ptr<int> first,
                          QString record = {}, QString uid = {})
{
    if (step.local) {
        auto reading = onRecordWriter<std::optional<os::ReservedBlock>>([record, uid] { return os::reservedBlock(record, uid); });
        step.recorded = co_await std::move(reading);
    }
    const docdb::DocumentSnapshot snapshot = co_await transaction.get(counter);
    std::optional<int> unreserved;
    try {
        *first = takeFromCounter(snapshot, transaction, counter, step);
        co_return;
    } catch (const BillNumbersUnreserved &needed) {
        if (!step.local)
            throw;
        unreserved = needed.first;
    }
    auto recording = recordBlock(record, uid, blockFrom(*unreserved));
    const os::ReservedBlock recorded = co_await std::move(recording);
    // The number found above is taken, its block now recorded (unless a later one was recorded
    // meanwhile, by another program on this data folder).
    step.reserve = [recorded](os::ReservedBlock block) {
        if (block != recorded)
            throw BillNumberError(QStringLiteral("the numbers reserved for this till changed while a number was taken; try again"));
    };
    *first = takeFromCounter(snapshot, transaction, counter, step);
}

docdb::DocumentRef counterOf(const QString &base) { return store::database().doc(base + QStringLiteral("/counters/billing")); }

// Moves this machine's own counter on to `target` or past it, a block at a time (as the access
// rules allow a counter to move), each step its own transaction; the numbers passed over are
// skipped, none handed out.
QCoro::Task<> moveCounterOnTo(docdb::DocumentRef counter, int target)
{
    for (;;) {
        auto done = std::make_shared<bool>(false);
        std::function<QCoro::Task<>(docdb::Transaction &)> step = [counter, target, done](docdb::Transaction &transaction) -> QCoro::Task<> {
            const docdb::DocumentSnapshot snapshot = co_await transaction.get(counter);
            const std::optional<int> last = lastNumberOf(snapshot, counter);
            *done = !last || *last >= target || *last > INT_MAX - OfflineStorageService::kBillNumberBlock;
            if (!*done)
                transaction.set(counter, docdb::Map{{QStringLiteral("billNumber"), *last + OfflineStorageService::kBillNumberBlock}},
                                docdb::SetOptions{.merge = true});
        };
        auto running = store::database().runTransaction(std::move(step));
        co_await std::move(running);
        if (*done)
            co_return;
        store::countReads(1);
        store::countWrites(1);
    }
}

QCoro::Task<int> allocateBillNumber(QString base)
{
    auto first = std::make_shared<int>(0);
    const docdb::DocumentRef counter = counterOf(base);
    const QString record = recordOfThisTill();
    const QString uid = base.section(QLatin1Char('/'), 1, 1);
    std::function<QCoro::Task<>(std::optional<int>)> attempt = [counter, first, record, uid](std::optional<int> floor) {
        std::function<QCoro::Task<>(docdb::Transaction &)> body = [counter, first, floor, record, uid](docdb::Transaction &transaction) {
            const CounterStep step{.count = 1, .floor = floor, .local = !record.isEmpty()};
            return readAndBump(transaction, counter, step, first, record, uid);
        };
        return store::database().runTransaction(std::move(body));
    };
    co_await store::withBillCounterFloor(base, std::move(attempt));
    store::countReads(1);
    store::countWrites(1);
    co_return *first;
}

// Says why the till took no block: on the screen that needed a number, in the debug log and in
// the shop's error log.
void reportRefusedBlock(const BillNumberError &refusal)
{
    const QString text = QString::fromUtf8(refusal.what());
    debugLog::failure(QString(), text);
    docdb::Map context{{QStringLiteral("operation"), QStringLiteral("reserveBillNumbers")}};
    async::fireAndForget(ErrorLoggingService::logError(LoggedError(text), std::move(context), ErrorSeverity::critical),
                         QStringLiteral("Bill numbers"));
}

// Claims the next block at the hosted database and adds it to this till's numbers, waiting as
// long as a slow link needs. Throws DocDbError (unavailable) when the database cannot be reached,
// and BillNumberError when the block would start at or below a number this till claimed before.
QCoro::Task<> claimBlock(QString uid, QString base)
{
    auto first = std::make_shared<int>(0);
    const docdb::DocumentRef counter = counterOf(base);
    const QString record = recordOfThisTill();
    std::optional<os::ReservedBlock> recorded = std::nullopt;
    if (!record.isEmpty()) {
        auto reading = onRecordWriter<std::optional<os::ReservedBlock>>([record, uid] { return os::reservedBlock(record, uid); });
        recorded = co_await std::move(reading);
    }
    const int claimed = claimedUpTo(uid, recorded ? recorded->to : 0);
    std::function<QCoro::Task<>(std::optional<int>)> attempt = [counter, first, claimed](std::optional<int> floor) {
        const CounterStep step{.count = OfflineStorageService::kBillNumberBlock, .floor = floor, .claimed = claimed};
        std::function<QCoro::Task<>(docdb::Transaction &)> body = [counter, first, step](docdb::Transaction &transaction) {
            return readAndBump(transaction, counter, step, first);
        };
        return store::database().runUpstreamTransaction(std::move(body));
    };
    std::optional<BillNumberError> refused;
    try {
        co_await store::withBillCounterFloor(base, std::move(attempt));
    } catch (const BillNumberError &error) {
        refused = error;
    }
    if (refused) {
        reportRefusedBlock(*refused);
        throw *refused;
    }
    store::countReads(1);
    store::countWrites(1);
    const NumberBlock block{*first, *first + OfflineStorageService::kBillNumberBlock - 1};
    // On the disk before a number of it is used (the preferences do not wait for the disk, and
    // a damaged preferences file is set aside).
    if (!record.isEmpty()) {
        auto recording = recordBlock(record, uid, os::ReservedBlock{block.next, block.last});
        co_await std::move(recording);
    }
    // Read again after the waits: numbers handed out meanwhile are gone from the list.
    NumberBlocks blocks = blocksOf(uid);
    blocks.push_back(block);
    QJsonObject claimedNow = storedObject(kClaimedKey);
    claimedNow.insert(uid, std::max(claimedUpTo(uid, 0), block.last));
    storeObject(kClaimedKey, claimedNow);
    storeBlocks(uid, blocks);
    debugLog::info(QString(), QStringLiteral("Bill numbers %1 to %2 reserved for this till")
                                  .arg(QString::number(block.next), QString::number(block.last)));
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

QString store::billNumberRecord() { return recordOfThisTill(); }

int store::bumpBillCounter(docdb::JobTransaction &transaction, const docdb::DocumentRef &counter, std::optional<int> floor,
                           const QString &record, const QString &uid, QString &problem)
{
    try {
        CounterStep step{.count = 1, .floor = floor, .local = !record.isEmpty()};
        if (step.local) {
            step.recorded = os::reservedBlock(record, uid);
            // Once a block, on this thread: the sale is committed in this one job.
            step.reserve = [&record, &uid](os::ReservedBlock block) { os::recordReservedBlock(record, uid, block); };
        }
        return takeFromCounter(transaction.get(counter), transaction, counter, step);
    } catch (const BillCounterLost &) {
        throw;
    } catch (const BillCounterBehind &) {
        throw;
    } catch (const std::exception &error) {
        problem = store::errorMessage(error);
        throw BillNumberError(problem);
    }
}

QCoro::Task<> store::withBillCounterFloor(QString base, std::function<QCoro::Task<>(std::optional<int>)> attempt)
{
    std::optional<int> floor;
    // Each round takes its numbers or learns what it lacks: the floor (once), or the counter moved
    // on (again only where another moved it back meanwhile).
    constexpr int kRounds = 8;
    for (int round = 0; round < kRounds; ++round) {
        bool lost = false;
        std::optional<int> behind;
        try {
            auto running = attempt(floor);
            co_await std::move(running);
            co_return;
        } catch (const BillCounterLost &) {
            if (floor)
                throw;
            lost = true;
        } catch (const BillCounterBehind &needed) {
            behind = needed.target;
        }
        if (behind) {
            debugLog::warning(QString(), QStringLiteral("The bill counter stands behind the numbers this till recorded as reserved: "
                                                        "it goes on past %1")
                                             .arg(*behind));
            auto moving = moveCounterOnTo(counterOf(base), *behind);
            co_await std::move(moving);
        }
        if (lost) {
            auto saved = highestSavedBillNumber(base); // named: g++ 12 destroys a temporary of a co_await expression twice
            floor = co_await std::move(saved);
            debugLog::warning(QString(), QStringLiteral("The bill counter's record is lost: numbering goes on after the highest saved "
                                                        "bill number, %1, and every number this till recorded as reserved")
                                             .arg(std::max(kNumbersBefore, *floor)));
        }
    }
    throw BillNumberError(QStringLiteral("no bill number could be reserved for this till"));
}

QString OfflineStorageService::billNumberRecordOf(const QString &documentFile)
{
    return QFileInfo(documentFile).dir().filePath(QStringLiteral("bill-numbers.json"));
}

std::optional<int> OfflineStorageService::nextBillNumberOnThisTill(const QString &documentFile, const QString &uid, int counter,
                                                                   bool hosted)
{
    if (hosted) {
        try {
            const NumberBlocks blocks = blocksOf(uid);
            return blocks.empty() ? std::nullopt : std::optional<int>(blocks.front().next);
        } catch (const std::logic_error &) {
            return std::nullopt; // no preferences here: no block is known
        }
    }
    return nextLocalNumber(counter, 0, os::reservedBlock(billNumberRecordOf(documentFile), uid));
}

QCoro::Task<int> OfflineStorageService::getNextBillNumber()
{
    const QString base = store::basePath();
    if (base.isEmpty())
        co_return generateBillNumber(); // nothing will be saved, so nothing can repeat
    try {
        if (!store::database().sharedUpstream()) {
            // Named: g++ 12 destroys a temporary of a co_await expression twice.
            co_return co_await allocateBillNumber(base);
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
