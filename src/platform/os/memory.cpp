#include "platform/os/memory.h"

#include "platform/async/background_pool.h"

#include <QCoreApplication>
#include <QTimer>
#include <QThreadPool>

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace tolvex::os {

namespace {
constexpr int kLargeBlockBytes = 4 * 1024 * 1024;

// glibc's own default, and the room kept while a hold lives.
constexpr int kUsualTrimBytes = 128 * 1024;
constexpr int kHeldTrimBytes = 16 * 1024 * 1024;

// Long enough for a screen's data to be let go after the screen (its providers' last watchers
// leave on its deletion, their answers after), short enough to be at rest when the cashier is.
constexpr int kGiveBackDelayMs = 1500;

std::mutex holdsMutex;
int holds = 0;
std::atomic<std::uint64_t> givenBack{0};

bool held()
{
    const std::lock_guard lock(holdsMutex);
    return holds > 0;
}

// The timer lives on the application's thread; asks from any thread go there.
void restartGiveBackTimer()
{
    static QTimer *timer = nullptr;
    if (!timer) {
        timer = new QTimer(QCoreApplication::instance());
        timer->setSingleShot(true);
        timer->setInterval(kGiveBackDelayMs);
        QObject::connect(timer, &QTimer::timeout, [] {
            if (held())
                return; // the hold's end asks again
            // malloc_trim walks every heap, each under its own lock: a moment, not the window's.
            async::backgroundPool().start([] {
                malloc_trim(0);
                ++givenBack;
            });
        });
        QObject::connect(timer, &QObject::destroyed, [] { timer = nullptr; });
    }
    timer->start();
}
} // namespace

void keepLargeBlocksOutOfTheHeap()
{
    // A fixed bound also turns glibc's rising one off.
    mallopt(M_MMAP_THRESHOLD, kLargeBlockBytes);
}

void letThreadHeapGrow(std::size_t bytes)
{
    // Blocks under the bound come from the thread's heap, which grows to hold them all at
    // once; freed, the heap gives their pages back but keeps them allowed.
    constexpr std::size_t kBlock = kLargeBlockBytes - 64 * 1024;
    std::vector<void *> blocks;
    for (std::size_t held = 0; held < bytes; held += kBlock)
        blocks.push_back(std::malloc(kBlock));
    for (void *block : blocks)
        std::free(block);
}

FreedMemoryHold::FreedMemoryHold()
{
    const std::lock_guard lock(holdsMutex);
    if (holds++ == 0)
        mallopt(M_TRIM_THRESHOLD, kHeldTrimBytes);
}

FreedMemoryHold::~FreedMemoryHold()
{
    const std::lock_guard lock(holdsMutex);
    if (--holds == 0) {
        mallopt(M_TRIM_THRESHOLD, kUsualTrimBytes);
        giveBackFreedMemorySoon();
    }
}

void giveBackFreedMemorySoon()
{
    QCoreApplication *application = QCoreApplication::instance();
    if (!application)
        return;
    QMetaObject::invokeMethod(application, &restartGiveBackTimer, Qt::QueuedConnection);
}

std::uint64_t freedMemoryGivenBack() { return givenBack; }

} // namespace tolvex::os
