#include "app_database_repair.h"

#include "backend/docdb/embedded_upstream.h"
#include "platform/clock/clock.h"
#include "platform/os/folders.h"
#include "platform/os/private_file.h"

#include <QCoroFuture>
#include <QDir>
#include <QFileInfo>
#include <QUrl>
#include <QtConcurrent>

#include <sqlite3.h>

#include <algorithm>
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
QString recordsText(std::int64_t count) { return QString::number(count) + (count == 1 ? QStringLiteral(" record") : QStringLiteral(" records")); }
} // namespace

QString rebuiltText(const docdb::SalvageReport &report, bool hosted)
{
    const QString lost = report.recordsLost() == 0 ? QString()
                         : report.lostIsExact     ? recordsText(report.recordsLost())
                                                  : QStringLiteral("at least ") + recordsText(report.recordsLost());
    if (!report.replaced()) {
        QString text = QStringLiteral("Nothing could be read from the shop's data file, so no new file was made and the damaged file "
                                      "was left in place as it is.");
        if (!lost.isEmpty())
            text += QStringLiteral(" It held ") + lost + QStringLiteral(" that could not be read.");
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
    if (!lost.isEmpty())
        text += QStringLiteral(", ") + lost + QStringLiteral(" could not be read");
    else if (!report.lostIsExact)
        text += QStringLiteral("; records that could not be read may be missing without being counted");
    text += QStringLiteral(".\n\nThe damaged file is kept as ") + QFileInfo(report.keptAs).fileName() + QLatin1Char('.');
    if (!report.documentsAdded.empty())
        text += QStringLiteral(" The shop's own details (its name, address and settings) could not be read: enter them again in "
                               "Settings.");
    if (hosted)
        text += QStringLiteral(" After you sign in, the shop's records are fetched again from the online database.");
    return text;
}

QString failureText(const QString &what, const QString &error)
{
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
    if (hosted)
        text += QStringLiteral("Fetch the shop again to bring its records back from the online database.");
    else
        text += QStringLiteral("If you have a copy of the file, put it back in ") + QFileInfo(filePath).absolutePath()
                + QStringLiteral(" and press Retry. Start anyway only to begin again with no records.");
    return text;
}

namespace {
// Runs `work` on a worker and answers what it returned, or throws what it threw (as text: an
// exception does not cross the worker's future intact).
template <typename Result, typename Work>
QCoro::Task<Result> onWorker(Work work)
{
    using Outcome = std::pair<Result, QString>;
    auto running = QtConcurrent::run([work = std::move(work)]() -> std::shared_ptr<Outcome> {
        try {
            return std::make_shared<Outcome>(work(), QString());
        } catch (const std::exception &error) {
            return std::make_shared<Outcome>(Result{}, QString::fromUtf8(error.what()));
        }
    });
    const std::shared_ptr<Outcome> outcome = co_await running;
    if (!outcome->second.isEmpty())
        throw std::runtime_error(outcome->second.toStdString());
    co_return outcome->first;
}

// "users/<uid>/bills": a shop's bills.
bool isBillsCollection(const QString &path)
{
    const QStringList parts = path.split(QLatin1Char('/'));
    return parts.size() == 3 && parts[0] == QLatin1String("users") && parts[2] == QLatin1String("bills");
}

ReadableExport writeReadableBills(const QString &filePath, const QString &target, ExportFormat format)
{
    ReadableExport written;
    std::vector<BillModel> bills;
    written.unreadable = docdb::readReadableDocuments(filePath, [&](const QString &collection, const QString &id, const docdb::Map &data) {
        if (!isBillsCollection(collection))
            return;
        try {
            bills.push_back(BillModel::fromData(id, data));
        } catch (const std::exception &) {
            ++written.notBills;
        }
    });
    std::stable_sort(bills.begin(), bills.end(), [](const BillModel &a, const BillModel &b) { return a.createdAt() > b.createdAt(); });
    os::writePrivateFile(target, DataExportService::fileContent(bills, format));
    written.bills = int(bills.size());
    written.path = target;
    return written;
}
} // namespace

std::vector<docdb::AddedDocument> lostProfiles(const std::vector<QString> &savedPaths)
{
    std::set<QString> profiles;
    std::set<QString> shops;
    for (const QString &path : savedPaths) {
        const QStringList parts = path.split(QLatin1Char('/'));
        if (parts.size() < 2 || parts[0] != QLatin1String("users"))
            continue;
        (parts.size() == 2 ? profiles : shops).insert(parts[1]);
    }
    std::vector<docdb::AddedDocument> added;
    for (const QString &uid : shops)
        if (!profiles.count(uid))
            added.push_back({QStringLiteral("users"), uid, docdb::Map{{QStringLiteral("isShopSetupComplete"), true}}});
    return added;
}

QCoro::Task<docdb::SalvageReport> rebuild(QString filePath)
{
    const QDateTime now = Clock::now().toLocalDateTime();
    QCoro::Task<docdb::SalvageReport> running =
        onWorker<docdb::SalvageReport>([filePath, now] { return docdb::rebuildDamagedFile(filePath, now, &lostProfiles); });
    co_return co_await std::move(running);
}

QString exportFolder()
{
    const QString documents = os::Folders::documentsDir();
    if (!documents.isEmpty() && QFileInfo(documents).isDir())
        return documents;
    return QDir::homePath();
}

QCoro::Task<ReadableExport> exportReadableBills(QString filePath, QString target, ExportFormat format)
{
    QCoro::Task<ReadableExport> running =
        onWorker<ReadableExport>([filePath, target, format] { return writeReadableBills(filePath, target, format); });
    co_return co_await std::move(running);
}

QString exportedText(const ReadableExport &written)
{
    QString text = QString::number(written.bills) + (written.bills == 1 ? QStringLiteral(" bill") : QStringLiteral(" bills"))
                   + QStringLiteral(" that could still be read were exported to ") + written.path;
    const std::int64_t missing = written.unreadable + written.notBills;
    if (missing > 0)
        text += QStringLiteral("; ") + QString::number(missing)
                + QStringLiteral(" records of the file could not be read, and any bills among them are not in it");
    return text + QLatin1Char('.');
}

bool shopDataMissing(const QString &filePath)
{
    const QFileInfo file(filePath);
    if (file.exists() && file.size() > 0)
        return false;
    const QString ledger = backend::docdb::ledgerPathFor(filePath);
    if (!QFileInfo(ledger).isFile())
        return false;
    sqlite3 *db = nullptr;
    const QByteArray uri = QUrl::fromLocalFile(ledger).toEncoded() + "?mode=ro";
    bool delivered = false;
    if (sqlite3_open_v2(uri.constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) == SQLITE_OK) {
        sqlite3_stmt *stmt = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT 1 FROM delivered LIMIT 1", -1, &stmt, nullptr) == SQLITE_OK)
            delivered = sqlite3_step(stmt) == SQLITE_ROW;
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return delivered;
}

} // namespace tolvex::databaseRepair
