#pragma once

class QThreadPool;

namespace tolvex::async {

// The threads of the program's own background work: catalogues applied and freed, files read
// and parsed, the heaps trimmed. Qt's painting hands the spans of a large fill to Qt's global
// pool and waits for them, so a long job of ours queued there held the window's frame until it
// ended (tens of milliseconds on two processors during an import); that pool is left to Qt.
// As many threads as processors, kept for the program's life.
QThreadPool &backgroundPool();

} // namespace tolvex::async
