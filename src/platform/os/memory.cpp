#include "platform/os/memory.h"

#include <malloc.h>

namespace tolvex::os {

void keepLargeBlocksOutOfTheHeap()
{
    // A fixed bound also turns glibc's rising one off.
    constexpr int kLargeBlockBytes = 4 * 1024 * 1024;
    mallopt(M_MMAP_THRESHOLD, kLargeBlockBytes);
}

} // namespace tolvex::os
