#include "app_database_repair.h"

#include "backend/docdb/embedded_upstream.h"
#include "core/widgets/splash_screen.h"
#include "platform/async/async.h"
#include "platform/deployment/deployment_config.h"
#include "platform/log/debug_log.h"
#include "platform/clock/clock.h"
#include "platform/os/folders.h"
#include "platform/os/private_file.h"

#include <QCoroFuture>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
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

namespace {
bool documentsHosted() { return !DeploymentConfig::current().databaseUrl.isEmpty(); }
} // namespace

DamagedFilePage::DamagedFilePage(Hooks hooks, QObject *parent) : QObject(parent), m_hooks(std::move(hooks)) {}

void DamagedFilePage::showSplash(const QString &message) { m_hooks.show(new SplashScreen(message)); }

void DamagedFilePage::showDamaged(const QString &filePath, const QString &said)
{
    SplashScreen::Options options;
    options.isError = true;
    options.errorMessage = damagedText(filePath, documentsHosted());
    if (!said.isEmpty())
        *options.errorMessage += QStringLiteral("\n\n") + said;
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
                                   m_hooks.acceptEmptyFile();
                                   m_hooks.startAgain(QStringLiteral("Starting..."));
                               }});
    options.onRetry = [this] { m_hooks.startAgain(QStringLiteral("Retrying...")); };
    m_hooks.show(new SplashScreen(std::move(options)));
}

QCoro::Task<> DamagedFilePage::exportReadable(QString filePath)
{
    const std::optional<QString> target =
        m_hooks.chooseExportFile(QStringLiteral("bills_readable_") + Clock::now().toLocalDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"))
                                 + QStringLiteral(".csv"));
    if (!target)
        co_return;
    const ExportFormat format = target->endsWith(QLatin1String(".json"), Qt::CaseInsensitive) ? ExportFormat::json : ExportFormat::csv;
    showSplash(QStringLiteral("Exporting what can be read..."));
    QPointer<DamagedFilePage> self(this);
    QString outcome;
    try {
        QCoro::Task<ReadableExport> exporting = exportReadableBills(filePath, *target, format);
        const ReadableExport written = co_await std::move(exporting);
        outcome = exportedText(written);
    } catch (const std::exception &error) {
        debugLog::failure({}, QStringLiteral("Export of what can be read failed: ") + QString::fromUtf8(error.what()));
        outcome = failureText(QStringLiteral("The export"), QString::fromUtf8(error.what()));
    }
    if (!self)
        co_return;
    debugLog::success({}, QStringLiteral("Export of what can be read: ") + outcome);
    showDamaged(filePath, outcome);
    m_hooks.ended();
}

QCoro::Task<> DamagedFilePage::rebuildFile(QString filePath)
{
    showSplash(QStringLiteral("Rebuilding the shop's data..."));
    QPointer<DamagedFilePage> self(this);
    docdb::SalvageReport report;
    QString failure;
    try {
        report = co_await rebuild(filePath);
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    if (!self)
        co_return;
    if (!failure.isEmpty()) {
        debugLog::failure({}, QStringLiteral("Rebuild failed: ") + failure);
        showDamaged(filePath, failureText(QStringLiteral("The rebuild"), failure));
        m_hooks.ended();
        co_return;
    }
    debugLog::success({}, QStringLiteral("Rebuilt %1: %2 records saved, %3 lost%4; the damaged file is %5")
                              .arg(filePath, QString::number(report.recordsSaved()), QString::number(report.recordsLost()),
                                   report.lostIsExact ? QString() : QStringLiteral(" at least"),
                                   report.replaced() ? report.keptAs : QStringLiteral("left in place")));
    if (!report.replaced()) {
        // Nothing to start with: the damaged file stays, and the page says what to do.
        showDamaged(filePath, rebuiltText(report, documentsHosted()));
        m_hooks.ended();
        co_return;
    }
    SplashScreen::Options options;
    options.isError = true;
    options.errorMessage = rebuiltText(report, documentsHosted());
    // The damaged file's database is still open (its check found the damage): only a new start
    // leaves it behind.
    const bool openDamaged = m_hooks.damagedFileOpen();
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
