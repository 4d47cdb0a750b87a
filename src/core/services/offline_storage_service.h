#pragma once

// The one gateway between the application and the signed-in user's document tree
// (users/{uid}/...): bills, bill numbers, expenses, customers, ledger entries and the settings
// document, with the settings mirror between the local preferences and that document.
//
// The database works against its local file first, so every write completes once it is durable
// on this machine, online or not. With nobody signed in, reads answer empty (live lists deliver
// one empty value) and record writes fail with NotSignedInError, so a caller never reports as
// saved what was not written.

#include "core/services/live_stream.h"
#include "models/bill_model.h"
#include "models/customer_model.h"
#include "models/expense_model.h"
#include "models/sales_summary_model.h"
#include "models/transaction_model.h"
#include "platform/docdb/value.h"

#include <QCoroTask>
#include <QMap>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace tolvex {

class Prefs;

// A record write was asked for while nobody is signed in; nothing was written.
class NotSignedInError : public std::runtime_error {
public:
    NotSignedInError();
};

// The bill counter could not be read or written; no number was handed out.
class BillNumberError : public std::runtime_error {
public:
    explicit BillNumberError(const QString &reason);
};

namespace docdb {
class DocumentDatabase;
}

// Leaves out of the bills' field index what no query of the program searches: the lines and
// the figures only read with the bill. A sale then writes index rows for its time and payment
// method alone (plus the reports' composite indexes), each on a page of its own on the disk.
void declareBillIndexing(docdb::DocumentDatabase &db);

// The shop's records that follow the shop where its documents are hosted, so that what another
// till (or the support desk) writes arrives here. Declared as the database is installed, before
// anyone signs in.
void declareFollowedGroups(docdb::DocumentDatabase &db);

// Document ids with unconfirmed writes, each mapped to true.
using PendingWrites = QMap<QString, bool>;

// Static operations; their state lives in the current application scope, which also holds the
// document database, the preferences and the identity client.
class OfflineStorageService {
public:
    // ---- Gateway and preferences ----

    // Opens the preferences store (once per scope) and installs it in the scope.
    static QCoro::Task<> initialize();
    // The preferences handle; null until initialize() or a lazy open.
    static Prefs *prefs();
    // "users/" + the signed-in user's id, or empty when nobody is signed in.
    static QString basePath();

    // ---- Settings mirror (never throws) ----

    // Writes locally by type (text, whole number, flag; a map as its JSON text; other types not
    // locally), then into the settings document.
    static QCoro::Task<> saveSetting(QString key, docdb::Value value);
    // Merges {key: value} into the settings document (5 s at most); failures are printed.
    static QCoro::Task<> saveSettingToCloud(QString key, docdb::Value value);
    // The stored value as it is; invalid when absent.
    static QVariant getSetting(const QString &key);
    // The stored value when it has type T, else a text that decodes as JSON to T, else the
    // default. T: QString, qint64, int, bool, double, QStringList or docdb::Map.
    template<typename T>
    static T getSetting(const QString &key, T defaultValue);
    // One field of the settings document when it has the wanted type; null otherwise.
    static QCoro::Task<docdb::Value> getSettingFromCloud(QString key, docdb::Value::Type wantedType);
    // The settings document; the mirror's own keys are copied into the preferences.
    static QCoro::Task<docdb::Map> loadAllSettingsFromCloud();
    // Removes the signed-in user's keys from the preferences (printer keys and the write-retry
    // queue stay); the settings document is untouched.
    static QCoro::Task<> clearUserLocalSettings();
    // Leaving demo mode: the user keys of clearUserLocalSettings and "keep_demo_data" go; the
    // device's keys (printer, queued error logs, early crashes, retry queue) and the handle stay.
    static QCoro::Task<> clearDemoData();

    // The keys that pass through the mirror.
    static const QStringList &mirroredSettingKeys();

    // ---- Bills, bill numbers and expenses ----

    // The next number of the user's bill counter (1001 first), unique across the shop's tills:
    // allocated in one transaction, or, where the documents are hosted, taken from the block of
    // numbers this till reserved there (online or not). With nobody signed in, a time-based
    // fall-back. Throws BillNumberError when the counter cannot be read or written, or when the
    // till has no reserved number left while the hosted database cannot be reached.
    static QCoro::Task<int> getNextBillNumber();
    // How many numbers a till reserves at once (at the hosted database where the documents are
    // hosted; in its record beside the document file in any case), and, where the documents are
    // hosted, below how many left it reserves the next block while it is online.
    static constexpr int kBillNumberBlock = 50;
    static constexpr int kBillNumberLowWater = 25;
    // Reserves the next block at the hosted database when this till holds fewer than the low
    // water mark and is online; nothing otherwise (or without hosted documents). Throws the
    // database's error when the reservation fails.
    static QCoro::Task<> reserveBillNumbers();
    // The same, with a failure only logged (start-up, the background top-up).
    static QCoro::Task<> reserveBillNumbersQuietly();
    // How many reserved numbers the signed-in user has left on this till.
    static int reservedBillNumbers();
    // The file that records the last block of bill numbers this till reserved for each account,
    // beside the document file at `documentFile` ("bill-numbers.json" in the data folder): kept
    // on the disk before a number of a block is used, it outlives damage to the document file.
    static QString billNumberRecordOf(const QString &documentFile);
    // The number the next bill of `uid` gets on this till, by the code that hands it out, when the
    // document file at `documentFile` holds `counter` as the counter's last number: where the
    // documents are hosted (`hosted`), the first of the numbers this till holds (none when it holds
    // none: the next is claimed from the shop's counter at the hosted database); else the local
    // counter's next, past the block recorded where the counter stands behind it.
    static std::optional<int> nextBillNumberOnThisTill(const QString &documentFile, const QString &uid, int counter, bool hosted);
    static QCoro::Task<> saveBillLocally(BillModel bill);
    // Replaces the bill document; timed as "saveBill".
    static QCoro::Task<> saveBill(BillModel bill);
    // The bill, the customer's balance increment and a purchase entry, all or nothing.
    static QCoro::Task<> saveBillWithUdharAtomic(BillModel bill, QString customerId, Money amount);
    // A sale's bill: `draft` with the next bill number, saved (with a customer id, as
    // saveBillWithUdharAtomic saves it) and answered. Where the counter is this machine's own,
    // the number and the bill are one transaction, so one durable commit: a bill that cannot be
    // saved takes no number. Throws BillNumberError when no number could be had (nothing is
    // written then), and the database's error when the save fails; timed as "saveBill".
    static QCoro::Task<BillModel> saveNewBill(BillModel draft, std::optional<QString> creditCustomerId, Money credit);
    // The 100 newest bills; with a range, those from its start to the end of its last day.
    static LiveStream<std::vector<BillModel>> billsStream(std::optional<DateRange> range = std::nullopt);
    // The 100 newest bills created from `start` to `end`, both included.
    static LiveStream<std::vector<BillModel>> billsInRangeStream(Timestamp start, Timestamp end);
    // Every bill created from `start` to `end`, newest first, read in pages; empty on failure.
    static QCoro::Task<std::vector<BillModel>> getCachedBillsInRange(Timestamp start, Timestamp end);
    // The same, but a failed read throws, so that a caller can tell it from a range without bills.
    static QCoro::Task<std::vector<BillModel>> readBillsInRange(Timestamp start, Timestamp end);
    static LiveStream<PendingWrites> billsSyncStream();
    // Every bill with a creation time, newest first and without its lines, handed over a page at
    // a time with a turn of the event loop between pages. The database's thread converts each
    // document as it reads it, so that reading a large shop never holds the window, nor a write
    // queued behind a page, for long. A document that cannot be read (its lines included) is left
    // out and counted in `skipped`. A failed read throws.
    static QCoro::Task<> readBillPages(std::function<void(std::vector<BillModel>)> onPage, std::shared_ptr<int> skipped);
    // How many bills have a creation time (the documents readBillPages walks).
    static QCoro::Task<std::int64_t> countBills();
    // The bill as stored, or none when it does not exist or nobody is signed in. A failed read throws.
    static QCoro::Task<std::optional<BillModel>> getBill(QString billId);
    static QCoro::Task<> saveExpense(ExpenseModel expense);
    static LiveStream<std::vector<ExpenseModel>> expensesStream(std::optional<DateRange> dateRange = std::nullopt);
    static LiveStream<PendingWrites> expensesSyncStream();
    // The same walk for expenses.
    static QCoro::Task<> readExpensePages(std::function<void(std::vector<ExpenseModel>)> onPage, std::shared_ptr<int> skipped);
    static QCoro::Task<std::int64_t> countExpenses();

    // ---- Customer ledger ----

    // Every customer, in the database's order (by id).
    static LiveStream<std::vector<CustomerModel>> customersStream();
    // The customer, or none while the document does not exist.
    static LiveStream<std::optional<CustomerModel>> customerStream(QString customerId);
    // The customer's 100 newest entries.
    static LiveStream<std::vector<TransactionModel>> customerTransactionsStream(QString customerId);
    // The payments received today; moves to the new day at local midnight.
    static LiveStream<Money> todayPaymentTotalStream();
    static LiveStream<PendingWrites> customersSyncStream();
    // None on any failure and for a missing document.
    static QCoro::Task<std::optional<CustomerModel>> getCachedCustomerAsync(QString customerId);
    static QCoro::Task<> saveCustomer(CustomerModel customer);
    // An edit of the customer form, in one transaction: the name, phone and address replaced,
    // the update time set, and the balance moved by `balanceChange` (0: left alone). The other
    // fields stay as stored, so a credit or payment recorded meanwhile is kept.
    static QCoro::Task<> updateCustomerDetails(QString customerId, QString name, QString phone,
                                               std::optional<QString> address, Money balanceChange);
    // The customer's ledger entries stay.
    static QCoro::Task<> deleteCustomer(QString customerId);
    // The customer and all of its ledger entries, in one transaction. A customer with more
    // entries than one commit holds loses its oldest entries in earlier transactions; the last
    // removes the customer with its newest entries, so no entry outlives its customer.
    static QCoro::Task<> deleteCustomerWithEntries(QString customerId);
    // A purchase entry for a credit sale made at the desktop point of sale.
    static QCoro::Task<> saveTransaction(QString customerId, QString billId, Money amount);
    static QCoro::Task<> updateCustomerBalance(QString customerId, Money delta);
    // Balance down by `amount` and a payment entry (note: the given note, else the mode).
    static QCoro::Task<> recordPaymentAtomic(QString customerId, std::optional<QString> note, QString paymentMode,
                                             Money amount);
    // Balance up by `amount` and a purchase entry (note: the given note, else "Credit given").
    static QCoro::Task<> addCreditAtomic(QString customerId, std::optional<QString> note, Money amount);
};

} // namespace tolvex
