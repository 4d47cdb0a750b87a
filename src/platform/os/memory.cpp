#include "platform/os/memory.h"

#include <malloc.h>

#include <cstdlib>
#include <mutex>
#include <vector>

namespace tolvex::os {

namespace {
constexpr int kLargeBlockBytes = 4 * 1024 * 1024;

// glibc's own default, and the room kept while a hold lives.
constexpr int kUsualTrimBytes = 128 * 1024;
constexpr int kHeldTrimBytes = 16 * 1024 * 1024;

std::mutex holdsMutex;
int holds = 0;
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
    if (--holds == 0)
        mallopt(M_TRIM_THRESHOLD, kUsualTrimBytes);
}

} // namespace tolvex::os
