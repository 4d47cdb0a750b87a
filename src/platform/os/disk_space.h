#pragma once

// Telling a full disk from other write failures, so that the owner is told to free space rather
// than something that is not the matter.

#include <QObject>
#include <QString>

#include <atomic>

namespace tolvex::os {

// Whether a failed write's errno means there is no room: the disk is full, or the owner's quota.
bool isNoSpaceError(int errnoValue);

// Whether a small write in `folder` fails for lack of room (a test file written, synced and
// removed). False when the folder cannot be written for another reason.
bool folderHasNoRoom(const QString &folder);

// Whether the last write the program makes in the background (the record of delivered changes)
// failed for want of room, so that the window can tell the owner to free space while it does
// (the delivery only looks as if the shop were offline). Set and cleared from any thread; the
// one notice of the process, as there is one disk under the data folder.
class NoSpaceNotice : public QObject {
    Q_OBJECT
public:
    static NoSpaceNotice &instance();
    // A write failed for want of room (true), or one went through (false).
    void report(bool noSpace);
    bool active() const { return m_active.load(); }

Q_SIGNALS:
    // The state changed; heard on the receiver's own thread.
    void changed();

private:
    std::atomic<bool> m_active{false};
};

} // namespace tolvex::os
