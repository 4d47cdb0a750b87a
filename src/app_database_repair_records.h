#pragma once

// What a shop's records must look like, told to a rebuild or an export of a damaged document
// file (the reader knows pages and rows, not bills): a record out of its collection's form is set
// apart rather than saved, a rebuilt shop's bill counter goes on from the highest bill number it
// had, and a shop whose own profile was lost keeps one that says it is set up.

#include "platform/docdb/salvage.h"

#include <QString>

#include <map>
#include <optional>
#include <vector>

namespace tolvex::databaseRepair {

class ShopRecordChecks : public docdb::RecordChecks {
public:
    // `handedOut`: the highest bill number each shop (by user id) recorded as handed out outside
    // the document file (the end of the last block of numbers this till reserved).
    explicit ShopRecordChecks(std::map<QString, int> handedOut = {}) : m_handedOut(std::move(handedOut)) {}

    // A bill, counter, customer, ledger entry, product or expense is out of form when a model
    // cannot read it, its id is one of another kind's, a field name or a named value is one
    // character off what the program writes, an amount is not a whole number of paise (or is
    // negative where it cannot be, or beyond any shop's), a count is not a whole number, or a
    // bill's lines do not add up to its total.
    QString misfit(const QString &collection, const QString &id, const docdb::Map &data) override;
    // A path one character off the shop's own ("users/<uid>/<kind>"): a damaged name.
    QString collectionMisfit(const QString &collection) override;
    void queued(const QString &path, const docdb::Map &data) override;
    // A saved bill numbered past what its shop's saved counter ever handed out (and past any
    // number the counter's fall-back gives), and, where the file's key index was read whole, a
    // ledger entry whose customer the file does not name.
    std::vector<std::pair<QString, QString>> contradicted(const docdb::SalvageReport &report,
                                                          const std::function<bool(const QString &path)> &named) override;
    // A set-up profile for each shop whose own was not saved, and for each shop whose bills were
    // read, a counter at least as high as the highest bill number read (saved, set apart with a
    // believable number, or still queued) and as the highest it recorded as handed out: no number
    // it issued is issued again. A number set apart is believable when it is not above the
    // highest the shop recorded as handed out (its saved counter, or the record outside the file),
    // or when neither is known. A counter that queued writes move is written whatever it holds, so
    // that it is written after them.
    std::vector<docdb::AddedDocument> completion(const docdb::SalvageReport &report) override;

    // After completion: each shop's bill counter (by user id), the last number handed out; new
    // bills follow it.
    const std::map<QString, int> &billCounters() const { return m_counters; }

private:
    struct Shop {
        std::map<QString, int> billNumbers; // by bill path, the last copy judged of every bill read with a whole number
        std::optional<int> counter;         // the counter as read
        std::optional<docdb::Map> counterData;
        int queuedHighest = 0; // the highest bill number or counter value among queued writes
        bool counterQueued = false; // queued writes move the counter too
    };
    Shop &shop(const QString &uid) { return m_shops[uid]; }

    std::map<QString, int> m_handedOut;            // by user id
    std::map<QString, Shop> m_shops;               // by user id
    std::map<QString, QString> m_ledgerCustomers; // ledger entry path -> its customer's path
    std::map<QString, int> m_counters;
};

// The documents a rebuild adds for shops whose profile was not saved: a set-up profile each.
std::vector<docdb::AddedDocument> lostProfiles(const std::vector<QString> &savedPaths);

} // namespace tolvex::databaseRepair
