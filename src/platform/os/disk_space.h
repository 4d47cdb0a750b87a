#pragma once

// Telling a full disk from other write failures, so that the owner is told to free space rather
// than something that is not the matter.

#include <QString>

namespace tolvex::os {

// Whether a failed write's errno means there is no room: the disk is full, or the owner's quota.
bool isNoSpaceError(int errnoValue);

// Whether a small write in `folder` fails for lack of room (a test file written, synced and
// removed). False when the folder cannot be written for another reason.
bool folderHasNoRoom(const QString &folder);

} // namespace tolvex::os
