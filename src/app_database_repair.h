#pragma once

// What the start offers when the shop's document file is damaged, or has gone while the data
// folder shows that the shop had records: the words that say what happened, and the rebuild,
// which runs on a worker.

#include "core/services/data_export_service.h"
#include "platform/docdb/salvage.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <stop_token>

class QWidget;

namespace tolvex::databaseRepair {

// The start stopped before setting anything up: see shopDataMissing().
class ShopDataMissing : public std::runtime_error {
public:
    explicit ShopDataMissing(const QString &filePath)
        : std::runtime_error(("The shop's data file " + filePath + " is missing or empty").toStdString()), m_filePath(filePath)
    {
    }
    const QString &filePath() const { return m_filePath; }

private:
    QString m_filePath;
};

// What a rebuild did (see rebuild()).
struct Rebuilt {
    docdb::SalvageReport report;
    // Each shop's bill counter after the rebuild (by user id).
    std::map<QString, int> billCounters;
    // The number each of those shops' next bill gets on this till, by the code that hands it out
    // (OfflineStorageService::nextBillNumberOnThisTill); none where it is claimed from the shop's
    // counter at the hosted database.
    std::map<QString, std::optional<int>> nextBillNumbers;
    // The file that lists the records set apart, beside the damaged one (empty: none, or it
    // could not be written: listFailure says why).
    QString setApartList;
    QString listFailure;
};

// "The shop's data file ... is damaged ...": what happened, that nothing was changed, and what
// a rebuild does, in plain words (SQLite's own finding goes to the log only).
QString damagedText(const QString &filePath, bool hosted);
// The rebuild's outcome: records saved, records that could not be read ("at least" where the
// count is the least that was lost), records that may be wrong (set apart: how many of which
// kind, what to check them against and where they are listed), where the old file is, where the
// bill numbers go on from, and what to do next; when nothing could be read, that the damaged
// file was left in place and what the owner can do.
QString rebuiltText(const Rebuilt &rebuilt, bool hosted);
QString missingText(const QString &filePath, bool hosted);
// A failure of the rebuild or of the export, `what` ("The rebuild", "The export"), in words for
// the owner: a full disk named as one.
QString failureText(const QString &what, const QString &error);

// Copies what can be read into a new file and keeps the damaged one beside it (see
// docdb::rebuildDamagedFile), on a worker, judging each record by the shop's own forms
// (ShopRecordChecks); throws what the rebuild threw (docdb::SalvageStopped when `stop` was
// requested first: nothing was changed). A shop whose records were saved but whose own profile
// was lost gets a profile that says it is set up, so that its owner is never led to set up a new
// shop (the rebuilt text asks for the details again); a shop's bill counter goes on from the
// highest bill number read. The records set apart are listed in a file beside the damaged one.
QCoro::Task<Rebuilt> rebuild(QString filePath, std::stop_token stop = {});
// The same, on the calling thread (the next bill numbers as the local counter hands them out).
Rebuilt rebuildNow(const QString &filePath, const QDateTime &now, std::stop_token stop = {});
// The next bill numbers of `rebuilt`'s shops on this till, where the documents are hosted or
// not (`hosted`): see Rebuilt::nextBillNumbers.
std::map<QString, std::optional<int>> nextBillNumbers(const QString &filePath, const Rebuilt &rebuilt, bool hosted);
// Finishes putting a rebuilt file in place where a rebuild was stopped doing so, and removes what
// a rebuild or an export stopped short left beside the document file at `filePath` (see
// docdb::finishInterruptedRebuild and docdb::removeRebuildLeftovers); for the start, before the
// file is opened.
void removeLeftovers(const QString &filePath);
// Where "Export what can be read" starts: the Documents folder, or the home folder where that
// does not exist.
QString exportFolder();

// What "Export what can be read" wrote.
struct ReadableExport {
    int bills = 0;
    // Documents of the file that could not be read (bills or not), and bill documents that were
    // read but are not bills the program understands.
    std::int64_t unreadable = 0;
    int notBills = 0;
    // Bills that were read but may be wrong (see docdb::rebuildDamagedFile): left out.
    int doubtfulBills = 0;
    QString path;
};

// Writes every bill that can still be read and is not set apart as possibly wrong, of the
// damaged document file at `filePath` (every shop's in it), to `target`, in the bills export's
// form, newest first, on a worker; the damaged file is not changed. Throws what failed.
QCoro::Task<ReadableExport> exportReadableBills(QString filePath, QString target, ExportFormat format, std::stop_token stop = {});
QString exportedText(const ReadableExport &written);

// Whether the document file at `filePath` is missing or empty while the data folder shows that
// the shop had records: the embedded database's ledger holds batches it delivered.
bool shopDataMissing(const QString &filePath);

// The page of a damaged or missing document file with its actions: what happened, Rebuild,
// "Export what can be read" and Retry (for a missing file, starting without its records); the
// rebuild's and the export's outcomes are said on it. The start hands it the file; the page
// asks the program for the rest through its hooks.
class DamagedFilePage : public QObject {
    Q_OBJECT
public:
    struct Hooks {
        std::function<void(QWidget *page)> show; // makes `page` the window's content
        // The start runs again, its splash saying `message` (Retry, Start).
        std::function<void(const QString &message)> startAgain;
        // Starts the program again (a database of the damaged file is still open here).
        std::function<void()> restartProgram;
        // Where the export writes, offering `suggestedName` (none: cancelled).
        std::function<std::optional<QString>(const QString &suggestedName)> chooseExportFile;
        // Whether a database of this program still has the damaged file open.
        std::function<bool()> damagedFileOpen;
        // The owner chose to start without the missing file's records.
        std::function<void()> acceptEmptyFile;
        // An action of the page ended and the page waits for the owner again.
        std::function<void()> ended;
    };

    explicit DamagedFilePage(Hooks hooks, QObject *parent = nullptr);
    ~DamagedFilePage() override;

    // The damaged file's page; `said` (what an action just did) follows its text.
    void showDamaged(const QString &filePath, const QString &said = {});
    void showMissing(const QString &filePath);
    // The program is closing: a rebuild or an export under way ends at once, with nothing
    // changed and nothing of it left behind, and shows nothing more.
    void stop();

private:
    QCoro::Task<> rebuildFile(QString filePath);
    QCoro::Task<> exportReadable(QString filePath);
    void showSplash(const QString &message);

    Hooks m_hooks;
    std::stop_source m_stop;
};

} // namespace tolvex::databaseRepair
