#pragma once

// The ways tst_database_repair damages the fixture shop's file (support/damaged_shop), each with
// what a rebuild of the damaged file must save and report.

#include "support/damaged_shop.h"

#include <QString>

#include <set>

namespace tolvex::test::damagedShop {

enum class RepairDamage {
    Header,
    SchemaFormat,
    FirstPage,
    RootOfDocuments,
    CutInHalf,
    LeavesZeroed,
    QueuedWriteMissing,
    QueueUnnamed,
    EveryPageZeroed,
    FlippedBits,
    CutLosingCounter,
    RewrittenRootAndHeader,
    LeafFreeBytesOff,
    QueuePageFreeBytesOff,
    TextNoLongerUtf8,
    KeyIndexPageNotWhole,
    RecordNoLongerDecodes,
    IdOneLetterOff,
    CounterBehindBills,
    QueueTailAndItsCounter,
    CutAt,
    CounterPageZeroed,
    IdTurnedIntoAnother,
    AbsurdNumberSetApart,
    UnrestoredWriteAboveQueueCounter,
};

struct RepairExpectation {
    int documents = -1; // saved as written; -1: every document no damage touched (see `touched`)
    int queued = -1;    // -1: as many as were written; -2: some may be lost
    int lost = 0;       // documents and queued writes; -1: not known whole, at least `leastLost`
    int queuedLost = 0;
    int leastLost = 0;
    bool noneSetApart = true;
    int setApart = -1;       // when known: how many are set apart
    int queuedLeftOut = -1;  // when known: queued writes left out and counted as lost
    // Documents whose stored bytes lie on a page the damage changed: they may be saved only as
    // written, set apart or counted as lost.
    std::set<QString> touched;
    // Documents saved as written with a damaged copy set apart beside them.
    std::set<QString> setApartBeside;
    // Why every record set apart was, when all were for one reason.
    QString everyReason;
    // Whether the next bill number is known: one past the last number recorded as handed out
    // (false where a flipped bit may leave a saved bill numbered higher).
    bool nextKnown = true;
};


// Damages the fixture's file and answers what its rebuild must save and report.
RepairExpectation damage(const QString &file, WrittenShop &shop, RepairDamage kind, unsigned seed, int bits);

} // namespace tolvex::test::damagedShop
