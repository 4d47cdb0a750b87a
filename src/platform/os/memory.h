#pragma once

#include <cstddef>
#include <cstdint>

namespace tolvex::os {

// Called first in main(): large blocks (4 MiB and more) get memory of their own from the
// system and give it back when freed. By default glibc raises that bound to the size of each
// large block freed, up to 32 MiB, so after the start's passing buffers (a whole result read
// once, a list being joined) the later ones of a few MiB land in the heap and leave holes the
// program keeps for the rest of the session.
void keepLargeBlocksOutOfTheHeap();

// For a thread about to allocate a lot at once (decoding a long result): lets its heap grow
// by `bytes` without a system call per page. glibc grows a thread's heap a page at a time,
// each step a call that changes the process's mappings (and, with other threads running,
// interrupts their processors too); it never takes back what was once allowed. The memory
// itself is handed back at once: nothing counts as resident until it is used.
void letThreadHeapGrow(std::size_t bytes);

// While one lives, memory freed at the end of a heap stays there for the next allocations
// instead of going back to the system at once. Bulk writes free and allocate a megabyte or two
// per batch (the results the listeners let go, the ones they build); given back each time, it
// is faulted in again page by page by the next batch. Without holds, freed memory goes back as
// glibc does by default, so a shop at rest keeps no more than before.
class FreedMemoryHold {
public:
    FreedMemoryHold();
    ~FreedMemoryHold();
    FreedMemoryHold(const FreedMemoryHold &) = delete;
    FreedMemoryHold &operator=(const FreedMemoryHold &) = delete;
};

// Asks for the memory freed in the middle of the heaps to go back to the system, a moment after
// the last ask (so a walk through several screens gives back once, at rest) and on a thread of
// its own. glibc gives back only what is freed at a heap's end: what a screen or an import held
// in between stays resident for the rest of the session otherwise. While a FreedMemoryHold lives
// (a bulk write), nothing is given back; the last hold's end asks again. Without an application
// object nothing happens.
void giveBackFreedMemorySoon();

// How many times freed memory was given back: what a caller waits for.
std::uint64_t freedMemoryGivenBack();

} // namespace tolvex::os
