#pragma once

#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <thread>
#include <vector>

namespace tolvex::test {

// Whether freedHeapEndIsKept() looks at glibc's heap: a sanitizer's allocator keeps freed
// memory its own way, whatever the program asks of glibc.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kHeapIsGlibcs = false;
#else
inline constexpr bool kHeapIsGlibcs = true;
#endif

// Whether memory freed at the end of a heap stays with the heap: a few MiB of small blocks
// are allocated, touched and freed again, newest first, on a thread of its own (so in a heap
// of its own, without holes left by earlier work that would take the blocks instead).
inline bool freedHeapEndIsKept()
{
    bool kept = false;
    std::thread([&kept] {
        constexpr std::size_t kBlocks = 768;
        constexpr std::size_t kBytes = 4096;
        std::vector<char *> blocks(kBlocks);
        for (char *&block : blocks) {
            block = static_cast<char *>(std::malloc(kBytes));
            std::memset(block, 1, kBytes);
        }
        const std::size_t with = mallinfo2().arena;
        for (auto block = blocks.rbegin(); block != blocks.rend(); ++block)
            std::free(*block);
        kept = mallinfo2().arena >= with;
    }).join();
    return kept;
}

} // namespace tolvex::test
