#include "platform/os/memory.h"

#include <QtTest>

#include <cstring>
#include <malloc.h>

using namespace tolvex;

class TestMemory : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // After a large block is freed, one of a few MiB still gets memory of its own (given back
    // when freed) instead of a place in the heap.
    void largeBlocksStayOutOfTheHeapAfterALargerOneIsFreed()
    {
#if defined(__SANITIZE_ADDRESS__)
        QSKIP("the sanitizer's allocator has no such bound");
#endif
        os::keepLargeBlocksOutOfTheHeap();
        const auto touched = [](std::size_t bytes) {
            char *block = static_cast<char *>(std::malloc(bytes));
            std::memset(block, 1, bytes);
            return block;
        };
        std::free(touched(16 * 1024 * 1024));
        const int ownBefore = mallinfo2().hblks;
        char *block = touched(8 * 1024 * 1024);
        const int ownWith = mallinfo2().hblks;
        std::free(block);
        QCOMPARE(ownWith, ownBefore + 1);
    }
};

QTEST_MAIN(TestMemory)
#include "tst_memory.moc"
