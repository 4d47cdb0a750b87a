/*
 * Detects a missing shop data file, rebuilds a damaged one, exports its readable bills, and words
 * every outcome for the owner. DamagedFilePage shows a page whose buttons start coroutines; these
 * hand the file work to a worker through onWorker and then turn the result into text for the next
 * page. A failure crosses from the worker as plain text, and a stop is requested through the
 * page's stop source, whose token goes down into the salvage calls. In rebuildNow the order is
 * fixed: salvage first, then the bill counters it gathered, then the next bill numbers, then the
 * list of records set apart.
 */
#include "app_database_repair.h"

#include "app_database_repair_records.h"
#include "backend/docdb/embedded_upstream.h"
#include "core/services/offline_storage_service.h"
#include "core/utils/json_value.h"
#include "core/widgets/splash_screen.h"
#include "platform/async/async.h"
#include "platform/deployment/deployment_config.h"
#include "platform/log/debug_log.h"
#include "platform/clock/clock.h"
#include "platform/os/folders.h"
#include "platform/os/private_file.h"
#include "platform/os/reserved_numbers.h"

#include <QCoroFuture>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QUrl>
#include <QtConcurrent>

#include <sqlite3.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <set>

namespace tolvex::databaseRepair {

QString damagedText(const QString &filePath, bool hosted)
{
    QString text = QStringLiteral("The shop's data file ") + QFileInfo(filePath).fileName()
                   + QStringLiteral(" is damaged, so Tolvex cannot start with it. Nothing has been changed in it.\n\n")
                   + QStringLiteral("Rebuild copies every bill, customer, product and unsent change that can still be read into a new "
                                    "file, keeps the damaged file beside it, and tells you how much was saved.");
    if (hosted)
        text += QStringLiteral(" The shop's records are then fetched again from the online database.");
    return text;
}

namespace {
// Puts the number before the right word form: 1 gives "1 bill", while 0 and 7 give "0 bills" and
// "7 bills".
QString counted(std::int64_t count, const QString &one, const QString &many)
{
    return QString::number(count) + QLatin1Char(' ') + (count == 1 ? one : many);
}

QString recordsText(std::int64_t count) { return counted(count, QStringLiteral("record"), QStringLiteral("records")); }

// "5 bills (#4120, #4121), 4 ledger entries and 3 products": the records set apart by kind, the
// bills with their numbers while they are few.
QString setApartKinds(const std::vector<docdb::SetApartDocument> &setApart)
{
    // One line of the tally: the collection's last path part, its two word forms and how many
    // records fell to it.
    struct Kind {
        const char *collection;
        QString one;
        QString many;
        std::int64_t count = 0;
    };
    // The order carries meaning as well as the order of the words: bills must stay first, since
    // the code below knows them by that position, and the catch-all must stay last, since the
    // search falls back on it.
    std::vector<Kind> kinds{{"bills", QStringLiteral("bill"), QStringLiteral("bills")},
                            {"transactions", QStringLiteral("ledger entry"), QStringLiteral("ledger entries")},
                            {"customers", QStringLiteral("customer"), QStringLiteral("customers")},
                            {"products", QStringLiteral("product"), QStringLiteral("products")},
                            {"expenses", QStringLiteral("expense"), QStringLiteral("expenses")},
                            {"", QStringLiteral("other record"), QStringLiteral("other records")}};
    // The bills' numbers as read, where they are numbers a bill can carry.
    QStringList billNumbers;
    for (const docdb::SetApartDocument &each : setApart) {
        // Takes the last part of the path, so "users/u1/bills" gives "bills" whichever shop the
        // record belongs to.
        const QString kind = each.collection.section(QLatin1Char('/'), -1);
        // The search leaves out the last entry, and a search without a match answers the end of
        // its range, which is that very entry. An unknown collection is therefore counted as
        // "other record", and `found` can be used without a test.
        auto found = std::find_if(kinds.begin(), kinds.end() - 1, [&](const Kind &k) { return kind == QLatin1String(k.collection); });
        ++found->count;
        // Looked up for bills alone. A bill whose number is absent, not an integer, below 1 or too
        // large for an int is still counted, but adds nothing to billNumbers; the difference is
        // worded below.
        const docdb::Value *number = found == kinds.begin() ? each.data.find(QStringLiteral("billNumber")) : nullptr;
        if (number && number->isInteger() && number->toInt() > 0 && number->toInt() <= INT_MAX)
            billNumbers << QStringLiteral("#") + QString::number(number->toInt());
    }
    QStringList parts;
    for (const Kind &kind : kinds) {
        if (kind.count == 0)
            continue;
        QString part = counted(kind.count, kind.one, kind.many);
        // Numbers are listed up to 10; with 11 or more the count stands alone. With 3 bills of
        // which 2 have a usable number, unnumbered is 1 and the text reads "3 bills (#4120, #4121
        // and 1 whose number is damaged)".
        if (&kind == &kinds.front() && !billNumbers.isEmpty() && billNumbers.size() <= 10) {
            const std::int64_t unnumbered = kind.count - billNumbers.size();
            part += QStringLiteral(" (") + billNumbers.join(QStringLiteral(", "))
                    + (unnumbered == 0 ? QString() : QStringLiteral(" and ") + QString::number(unnumbered) + QStringLiteral(" whose number is damaged"))
                    + QLatin1Char(')');
        }
        parts << part;
    }
    // Needs at least one part, or takeLast has nothing to take. Each record raises one kind's
    // count, so a list that is not empty is enough, and rebuiltText asks for this text only then.
    const QString last = parts.takeLast();
    return parts.isEmpty() ? last : parts.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
}

// What the owner is to do with the records set apart.
QString setApartText(const Rebuilt &rebuilt)
{
    const std::vector<docdb::SetApartDocument> &setApart = rebuilt.report.setApart;
    QString text = QLatin1Char(' ') + recordsText(std::int64_t(setApart.size()))
                   + (setApart.size() == 1 ? QStringLiteral(" may be wrong and was") : QStringLiteral(" may be wrong and were"))
                   + QStringLiteral(" set apart rather than saved: ") + setApartKinds(setApart)
                   + QStringLiteral(". Check them against your paper bills and khata book, and enter again those that are right.");
    // Three cases: the list was written and is named, it failed and the text points to the damaged
    // file, or neither is set and nothing is said about a list.
    if (!rebuilt.setApartList.isEmpty())
        text += QStringLiteral(" They are listed in ") + QFileInfo(rebuilt.setApartList).fileName() + QStringLiteral(" beside the damaged file.");
    else if (!rebuilt.listFailure.isEmpty())
        text += QStringLiteral(" Their list could not be written; they are still in the damaged file.");
    return text;
}
} // namespace

QString rebuiltText(const Rebuilt &rebuilt, bool hosted)
{
    // Covers both ends of a rebuild. Without a new file the text is finished in the first branch,
    // as the kept file's name and the next bill numbers belong only to a file that was replaced.
    const docdb::SalvageReport &report = rebuilt.report;
    // Empty when nothing is known to be lost, otherwise "3 records" for an exact count or "at
    // least 3 records" for a lower bound. The sentences below test this text for emptiness instead
    // of asking the report again.
    const QString lost = report.recordsLost() == 0 ? QString()
                         : report.lostIsExact     ? recordsText(report.recordsLost())
                                                  : QStringLiteral("at least ") + recordsText(report.recordsLost());
    if (!report.replaced()) {
        QString text = QStringLiteral("Nothing could be read from the shop's data file, so no new file was made and the damaged file "
                                      "was left in place as it is.");
        if (!lost.isEmpty())
            text += QStringLiteral(" It held ") + lost + QStringLiteral(" that could not be read.");
        if (!report.setApart.empty())
            text += QLatin1Char(' ') + recordsText(report.recordsSetApart()) + QStringLiteral(" could be read but may be wrong.");
        text += QStringLiteral("\n\nKeep the file: it may still be recovered by other means.");
        if (hosted)
            text += QStringLiteral(" The shop's records that reached the online database can be fetched again: move the damaged file "
                                   "out of the data folder and start Tolvex.");
        else
            text += QStringLiteral(" If you have a copy of the file from before the damage, put it in the data folder in place of the "
                                   "damaged one and press Retry.");
        return text;
    }
    QString text = QStringLiteral("The shop's data was rebuilt: ") + QString::number(report.recordsSaved())
                   + QStringLiteral(" records saved (") + QString::number(report.documentsSaved) + QStringLiteral(" documents, ")
                   + QString::number(report.queuedWritesSaved) + QStringLiteral(" changes still to send)");
    // A count of zero is said to be uncertain when the report could not count exactly; only an
    // exact zero passes without a word.
    if (!lost.isEmpty())
        text += QStringLiteral(", ") + lost + QStringLiteral(" could not be read");
    else if (!report.lostIsExact)
        text += QStringLiteral("; records that could not be read may be missing without being counted");
    text += QLatin1Char('.');
    if (!report.setApart.empty())
        text += setApartText(rebuilt);
    text += QStringLiteral("\n\nThe damaged file is kept as ") + QFileInfo(report.keptAs).fileName() + QLatin1Char('.');
    // One entry per shop in the file. For a single shop the number itself is told, or the online
    // counter is named where the entry holds no number; for several shops one general sentence
    // serves, and with no entry nothing is said.
    if (rebuilt.nextBillNumbers.size() == 1) {
        const std::optional<int> next = rebuilt.nextBillNumbers.begin()->second;
        if (next)
            text += QStringLiteral(" New bills are numbered from #") + QString::number(*next)
                    + QStringLiteral(" on, past every number this till has handed out; numbers before it that no bill of the file "
                                     "holds may have been skipped, never given twice.");
        else
            text += QStringLiteral(" New bills take their numbers from the shop's counter in the online database, past every number "
                                   "this till has handed out.");
    } else if (rebuilt.nextBillNumbers.size() > 1) {
        text += QStringLiteral(" Each shop's new bills are numbered past every number this till has handed out for it; some "
                               "numbers may have been skipped, never given twice.");
    }
    // A shop's profile is a document directly under the top collection, so its path has one slash,
    // as in "users/u1"; a bill such as "users/u1/bills/b1" has three. A profile among the added
    // documents means that the rebuild had to make one up, so the owner must enter the details
    // again.
    const auto isProfile = [](const QString &path) { return path.count(QLatin1Char('/')) == 1; };
    if (std::any_of(report.documentsAdded.begin(), report.documentsAdded.end(), isProfile))
        text += QStringLiteral(" The shop's own details (its name, address and settings) could not be read: enter them again in "
                               "Settings.");
    if (hosted)
        text += QStringLiteral(" After you sign in, the shop's records are fetched again from the online database.");
    return text;
}

QString failureText(const QString &what, const QString &error)
{
    // The cause is known only by its wording, because onWorker passes on the text of an exception
    // and not its type. The first phrase is in SQLite's message for a full disk, the second in the
    // system's own.
    const bool full = error.contains(QLatin1String("disk is full"), Qt::CaseInsensitive)
                      || error.contains(QLatin1String("No space left"), Qt::CaseInsensitive);
    if (full)
        return what + QStringLiteral(" could not be finished: there is no space left on the disk. Free some space on it and try "
                                     "again. Nothing has been changed.");
    return what + QStringLiteral(" could not be finished, and nothing has been changed. The details are in the program's log.");
}

QString missingText(const QString &filePath, bool hosted)
{
    QString text = QStringLiteral("The shop's data file ") + QFileInfo(filePath).fileName()
                   + QStringLiteral(" is missing or empty, although this data folder held a shop with records. Nothing has been "
                                    "set up over it.\n\n");
    // These words name the choices of showMissing's button, "Fetch the shop again" when hosted and
    // "Start anyway" when not; change the two together.
    if (hosted)
        text += QStringLiteral("Fetch the shop again to bring its records back from the online database.");
    else
        text += QStringLiteral("If you have a copy of the file, put it back in Tolvex's data folder (the program's log says where "
                               "it is) and press Retry. Start anyway only to begin again with no records.");
    return text;
}

namespace {
// Runs `work` on a worker and answers what it returned, or throws what it threw (as text: an
// exception does not cross the worker's future intact).
template <typename Result, typename Work>
QCoro::Task<Result> onWorker(Work work)
{
    using Outcome = std::pair<Result, QString>;
    // Result and error text travel as a pair, and an empty text means that `work` returned. Result
    // must have a default value, which fills the pair when `work` threw.
    auto running = QtConcurrent::run([work = std::move(work)]() -> std::shared_ptr<Outcome> {
        try {
            return std::make_shared<Outcome>(work(), QString());
        } catch (const std::exception &error) {
            return std::make_shared<Outcome>(Result{}, QString::fromUtf8(error.what()));
        }
    });
    const std::shared_ptr<Outcome> outcome = co_await running;
    // Thrown again on the awaiting side as a std::runtime_error, whatever type `work` threw. A
    // caller cannot tell a stop from a failure by type and has to ask its stop token.
    if (!outcome->second.isEmpty())
        throw std::runtime_error(outcome->second.toStdString());
    co_return outcome->first;
}

// "users/<uid>/bills": a shop's bills.
bool isBillsCollection(const QString &path)
{
    // The exact count of parts keeps out single documents and deeper collections: "users/u1/bills"
    // has three parts, "users/u1/bills/b7" has four.
    const QStringList parts = path.split(QLatin1Char('/'));
    return parts.size() == 3 && parts[0] == QLatin1String("users") && parts[2] == QLatin1String("bills");
}

ReadableExport writeReadableBills(const QString &filePath, const QString &target, ExportFormat format, std::stop_token stop)
{
    // Reads and writes on the calling thread, so it is run through onWorker.
    ReadableExport written;
    std::vector<BillModel> bills;
    ShopRecordChecks checks;
    const docdb::SalvageReport report = docdb::readReadableDocuments(
        filePath,
        [&](const QString &collection, const QString &id, const docdb::Map &data) {
            // Documents of other collections are passed over here, though those that cannot be
            // read still count in documentsLost below. That is why `unreadable` speaks of records
            // of the file and not of bills.
            if (!isBillsCollection(collection))
                return;
            try {
                bills.push_back(BillModel::fromData(id, data));
            } catch (const std::exception &) {
                // A bill document that the model refuses is counted and skipped, so one bad record
                // does not end the export.
                ++written.notBills;
            }
        },
        &checks, std::move(stop));
    written.unreadable = report.documentsLost;
    written.doubtfulBills = int(std::count_if(report.setApart.begin(), report.setApart.end(),
                                              [](const docdb::SetApartDocument &each) { return isBillsCollection(each.collection); }));
    // Newest first; bills with the same time keep the order in which they were read.
    std::stable_sort(bills.begin(), bills.end(), [](const BillModel &a, const BillModel &b) { return a.createdAt() > b.createdAt(); });
    // The target is written only after the whole file has been read, so a stop or an error thrown
    // while reading leaves the target as it was.
    os::writePrivateFile(target, DataExportService::fileContent(bills, format));
    written.bills = int(bills.size());
    written.path = target;
    return written;
}

// "<kept name>-set-apart.json" beside the damaged file.
QString setApartListPath(const QString &keptAs)
{
    // Only the last suffix is dropped: "shop.old.db" gives "shop.old-set-apart.json".
    const QFileInfo kept(keptAs);
    return kept.dir().filePath(kept.completeBaseName() + QStringLiteral("-set-apart.json"));
}

// The records set apart, each with the path it had, why it was set apart and its fields.
QByteArray setApartList(const std::vector<docdb::SetApartDocument> &setApart)
{
    docdb::Array list;
    list.reserve(setApart.size());
    for (const docdb::SetApartDocument &each : setApart)
        list.emplace_back(docdb::Map{{QStringLiteral("record"), each.path()}, {QStringLiteral("why"), each.reason},
                                     {QStringLiteral("fields"), each.data}});
    return jsonValue::toJsonText(docdb::Value(std::move(list)), /*indented=*/true).toUtf8();
}
} // namespace

std::map<QString, std::optional<int>> nextBillNumbers(const QString &filePath, const Rebuilt &rebuilt, bool hosted)
{
    // Has an entry only for the shops in billCounters, so that must be filled before the call. For
    // a hosted shop this runs twice: on the worker as if local, then again from rebuildFile, whose
    // result replaces the first.
    std::map<QString, std::optional<int>> next;
    for (const auto &[uid, counter] : rebuilt.billCounters)
        next[uid] = OfflineStorageService::nextBillNumberOnThisTill(filePath, uid, counter, hosted);
    return next;
}

Rebuilt rebuildNow(const QString &filePath, const QDateTime &now, std::stop_token stop)
{
    Rebuilt rebuilt;
    // What this till recorded as handed out, outside the file: the counter goes on past it.
    std::map<QString, int> handedOut;
    for (const auto &[uid, block] : os::readReservedBlocks(OfflineStorageService::billNumberRecordOf(filePath)))
        handedOut.emplace(uid, block.to);
    // The checks object is both input and output: it starts from the numbers handed out, judges
    // records during the rebuild and holds the counters afterwards. Hence billCounters() is read
    // only after rebuildDamagedFile has returned.
    ShopRecordChecks checks(std::move(handedOut));
    rebuilt.report = docdb::rebuildDamagedFile(filePath, now, &checks, std::move(stop));
    rebuilt.billCounters = checks.billCounters();
    // Asks for numbers only when a new file took the old one's place; otherwise the map stays
    // empty.
    if (rebuilt.report.replaced())
        rebuilt.nextBillNumbers = nextBillNumbers(filePath, rebuilt, false);
    if (rebuilt.report.replaced() && !rebuilt.report.setApart.empty()) {
        // The new file is in place: a list that cannot be written costs only the list (the
        // records stay in the damaged file).
        const QString list = setApartListPath(rebuilt.report.keptAs);
        try {
            os::writePrivateFile(list, setApartList(rebuilt.report.setApart));
            rebuilt.setApartList = list;
        } catch (const std::exception &error) {
            rebuilt.listFailure = QString::fromUtf8(error.what());
        }
    }
    return rebuilt;
}

QCoro::Task<Rebuilt> rebuild(QString filePath, std::stop_token stop)
{
    // The time is read before the work is handed over, so the worker gets a fixed value. The path
    // and the token are taken by value, as a reference could dangle once the coroutine is
    // suspended.
    const QDateTime now = Clock::now().toLocalDateTime();
    QCoro::Task<Rebuilt> running = onWorker<Rebuilt>([filePath, now, stop] { return rebuildNow(filePath, now, stop); });
    co_return co_await std::move(running);
}

void removeLeftovers(const QString &filePath)
{
    // Finishing comes before clearing away, since the rebuilt file still waiting to be put in
    // place could itself be among what lies beside the document file.
    if (docdb::finishInterruptedRebuild(filePath))
        debugLog::info({}, QStringLiteral("Finished putting the rebuilt ") + QFileInfo(filePath).fileName()
                               + QStringLiteral(" in place, as a rebuild stopped short had left it"));
    if (const int removed = docdb::removeRebuildLeftovers(filePath); removed > 0)
        debugLog::info({}, QStringLiteral("Removed what an interrupted rebuild left beside ") + QFileInfo(filePath).fileName() + QStringLiteral(": ")
                               + QString::number(removed) + QStringLiteral(" files and folders"));
}

QString exportFolder()
{
    const QString documents = os::Folders::documentsDir();
    // An empty path and a path that is not an existing folder both lead to the home folder.
    if (!documents.isEmpty() && QFileInfo(documents).isDir())
        return documents;
    return QDir::homePath();
}

QCoro::Task<ReadableExport> exportReadableBills(QString filePath, QString target, ExportFormat format, std::stop_token stop)
{
    QCoro::Task<ReadableExport> running =
        onWorker<ReadableExport>([filePath, target, format, stop] { return writeReadableBills(filePath, target, format, stop); });
    co_return co_await std::move(running);
}

QString exportedText(const ReadableExport &written)
{
    QString text = QString::number(written.bills) + (written.bills == 1 ? QStringLiteral(" bill") : QStringLiteral(" bills"))
                   + QStringLiteral(" that could still be read were exported to ") + written.path;
    // Joins two causes in one figure: 3 documents that could not be read and 1 that was no valid
    // bill give "4 records". Doubtful bills are told apart below, because they were read.
    const std::int64_t missing = written.unreadable + written.notBills;
    if (missing > 0)
        text += QStringLiteral("; ") + QString::number(missing)
                + QStringLiteral(" records of the file could not be read, and any bills among them are not in it");
    if (written.doubtfulBills > 0)
        text += QStringLiteral("; ") + counted(written.doubtfulBills, QStringLiteral("bill"), QStringLiteral("bills"))
                + (written.doubtfulBills == 1 ? QStringLiteral(" that may be wrong was left out") : QStringLiteral(" that may be wrong were left out"));
    return text + QLatin1Char('.');
}

bool shopDataMissing(const QString &filePath)
{
    // Answers true only when the file is absent or has no bytes and the ledger proves earlier
    // records. A new data folder has no ledger and so is not taken for a loss.
    const QFileInfo file(filePath);
    if (file.exists() && file.size() > 0)
        return false;
    const QString ledger = backend::docdb::ledgerPathFor(filePath);
    if (!QFileInfo(ledger).isFile())
        return false;
    sqlite3 *db = nullptr;
    // Building the address through QUrl encodes characters such as "?" and "#" in the path, which
    // SQLite would otherwise read as parts of the URI. Read-only mode also keeps SQLite from
    // creating a ledger.
    const QByteArray uri = QUrl::fromLocalFile(ledger).toEncoded() + "?mode=ro";
    bool delivered = false;
    if (sqlite3_open_v2(uri.constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) == SQLITE_OK) {
        sqlite3_stmt *stmt = nullptr;
        // One row is proof enough. If the table does not exist the prepare fails, `stmt` stays
        // null, which sqlite3_finalize accepts, and the answer stays false.
        if (sqlite3_prepare_v2(db, "SELECT 1 FROM delivered LIMIT 1", -1, &stmt, nullptr) == SQLITE_OK)
            delivered = sqlite3_step(stmt) == SQLITE_ROW;
        sqlite3_finalize(stmt);
    }
    // Closed even when the open failed, since SQLite may hand out a handle with the error. The
    // statement has to be finalized first, or the close is refused as busy.
    sqlite3_close(db);
    return delivered;
}

namespace {
// An empty database URL means that the documents live only in the local file.
bool documentsHosted() { return !DeploymentConfig::current().databaseUrl.isEmpty(); }
} // namespace

// Each hook except restartProgram is called without a test, so the others must be set; calling an
// empty std::function throws.
DamagedFilePage::DamagedFilePage(Hooks hooks, QObject *parent) : QObject(parent), m_hooks(std::move(hooks)) {}

// Requests a stop without waiting for the worker, which works on its own copies of the path and
// the token and does not touch the page.
DamagedFilePage::~DamagedFilePage() { stop(); }

// Cannot be taken back: every token drawn from m_stop later is stopped from the outset, so a page
// that was stopped can run no further rebuild or export.
void DamagedFilePage::stop() { m_stop.request_stop(); }

// The new widget has no parent and the page keeps no pointer to it, so the `show` hook has to take
// it over.
void DamagedFilePage::showSplash(const QString &message) { m_hooks.show(new SplashScreen(message)); }

void DamagedFilePage::showDamaged(const QString &filePath, const QString &said)
{
    SplashScreen::Options options;
    options.isError = true;
    options.errorMessage = damagedText(filePath, documentsHosted());
    if (!said.isEmpty())
        *options.errorMessage += QStringLiteral("\n\n") + said;
    // The path is captured by value because the button outlives this call. The coroutine takes its
    // own copy too, since its first step puts another page in place of the one that holds this
    // button.
    options.actions.push_back({QStringLiteral("splashRebuild"), QStringLiteral("Rebuild"), [this, filePath] {
                                   async::fireAndForget(rebuildFile(filePath), QStringLiteral("Rebuild"));
                               }});
    options.actions.push_back({QStringLiteral("splashExportReadable"), QStringLiteral("Export what can be read"), [this, filePath] {
                                   async::fireAndForget(exportReadable(filePath), QStringLiteral("Export what can be read"));
                               }});
    options.onRetry = [this] { m_hooks.startAgain(QStringLiteral("Retrying...")); };
    m_hooks.show(new SplashScreen(std::move(options)));
}

void DamagedFilePage::showMissing(const QString &filePath)
{
    const bool hosted = documentsHosted();
    SplashScreen::Options options;
    options.isError = true;
    options.errorMessage = missingText(filePath, hosted);
    options.actions.push_back({QStringLiteral("splashStartEmpty"),
                               hosted ? QStringLiteral("Fetch the shop again") : QStringLiteral("Start anyway"), [this] {
                                   // The consent is given before the new start: the file is still
                                   // missing and the ledger still shows records, so a start
                                   // without it would come back to this page.
                                   m_hooks.acceptEmptyFile();
                                   m_hooks.startAgain(QStringLiteral("Starting..."));
                               }});
    options.onRetry = [this] { m_hooks.startAgain(QStringLiteral("Retrying...")); };
    m_hooks.show(new SplashScreen(std::move(options)));
}

QCoro::Task<> DamagedFilePage::exportReadable(QString filePath)
{
    // Asked before the splash is shown, so that cancelling leaves the present page as it is, with
    // no call of `ended`.
    const std::optional<QString> target =
        m_hooks.chooseExportFile(QStringLiteral("bills_readable_") + Clock::now().toLocalDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"))
                                 + QStringLiteral(".csv"));
    if (!target)
        co_return;
    // The chosen name decides the format: "bills.JSON" gives JSON, and any other ending, or none,
    // gives CSV.
    const ExportFormat format = target->endsWith(QLatin1String(".json"), Qt::CaseInsensitive) ? ExportFormat::json : ExportFormat::csv;
    showSplash(QStringLiteral("Exporting what can be read..."));
    // The page may be deleted while the export is awaited; this pointer then turns null, whereas
    // `this` would dangle.
    QPointer<DamagedFilePage> self(this);
    QString outcome;
    try {
        QCoro::Task<ReadableExport> exporting = exportReadableBills(filePath, *target, format, m_stop.get_token());
        const ReadableExport written = co_await std::move(exporting);
        outcome = exportedText(written);
    } catch (const std::exception &error) {
        debugLog::failure({}, QStringLiteral("Export of what can be read failed: ") + QString::fromUtf8(error.what()));
        outcome = failureText(QStringLiteral("The export"), QString::fromUtf8(error.what()));
    }
    // `self` is tested first because m_stop is a member and may be read only while the page
    // exists.
    if (!self || m_stop.stop_requested())
        co_return; // the program is closing
    debugLog::success({}, QStringLiteral("Export of what can be read: ") + outcome);
    // Success and failure both return to the damaged file's page with the outcome under its text,
    // so Rebuild stays on offer after an export.
    showDamaged(filePath, outcome);
    m_hooks.ended();
}

QCoro::Task<> DamagedFilePage::rebuildFile(QString filePath)
{
    showSplash(QStringLiteral("Rebuilding the shop's data..."));
    QPointer<DamagedFilePage> self(this);
    // A local copy of the token can still be read after the page is gone, unlike m_stop.
    const std::stop_token stop = m_stop.get_token();
    Rebuilt rebuilt;
    QString failure;
    try {
        rebuilt = co_await rebuild(filePath, stop);
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    // Comes before anything that uses the page. The destructor requests the stop too, so a page
    // deleted during the rebuild ends here. An empty `failure` means that the rebuild was done
    // before the stop took effect.
    if (stop.stop_requested()) {
        debugLog::info({}, QStringLiteral("Rebuild stopped with the program: ") + (failure.isEmpty() ? QStringLiteral("it had finished") : failure));
        co_return; // the program is closing: nothing more is shown
    }
    if (!self)
        co_return;
    const docdb::SalvageReport &report = rebuilt.report;
    if (!failure.isEmpty()) {
        debugLog::failure({}, QStringLiteral("Rebuild failed: ") + failure);
        showDamaged(filePath, failureText(QStringLiteral("The rebuild"), failure));
        m_hooks.ended();
        co_return;
    }
    // The values go in through one arg() call, which fills all places in a single pass; with
    // chained calls a "%2" inside a path would be taken for a place to fill.
    debugLog::success({}, QStringLiteral("Rebuilt %1: %2 records saved, %3 lost%4, %5 set apart (%6), %7 rows out of order; the "
                                         "damaged file is %8")
                              .arg(filePath, QString::number(report.recordsSaved()), QString::number(report.recordsLost()),
                                   report.lostIsExact ? QString() : QStringLiteral(" at least"), QString::number(report.recordsSetApart()),
                                   rebuilt.setApartList.isEmpty() ? rebuilt.listFailure : rebuilt.setApartList,
                                   QString::number(report.rowsOutOfOrder), report.replaced() ? report.keptAs : QStringLiteral("left in place")));
    if (!report.replaced()) {
        // Nothing to start with: the damaged file stays, and the page says what to do.
        showDamaged(filePath, rebuiltText(rebuilt, documentsHosted()));
        m_hooks.ended();
        co_return;
    }
    // Where the documents are hosted, the next numbers are those this till holds (its
    // preferences, read here on the window's thread).
    if (documentsHosted())
        rebuilt.nextBillNumbers = nextBillNumbers(filePath, rebuilt, true);
    SplashScreen::Options options;
    options.isError = true;
    options.errorMessage = rebuiltText(rebuilt, documentsHosted());
    // The damaged file's database is still open (its check found the damage): only a new start
    // leaves it behind.
    const bool openDamaged = m_hooks.damagedFileOpen();
    // The open state is fixed when the page is built, not when the button is pressed. If the
    // program gave no restartProgram hook, the start simply runs again. This page has no Retry, so
    // Start is its one action.
    options.actions.push_back({QStringLiteral("splashStartRebuilt"), QStringLiteral("Start"), [this, openDamaged] {
                                   if (openDamaged && m_hooks.restartProgram)
                                       m_hooks.restartProgram();
                                   else
                                       m_hooks.startAgain(QStringLiteral("Starting..."));
                               }});
    m_hooks.show(new SplashScreen(std::move(options)));
    m_hooks.ended();
}

} // namespace tolvex::databaseRepair
