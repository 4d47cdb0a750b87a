#include "platform/os/memory.h"
#include "support/heap_probe.h"
#include "support/qt_pool_taken.h"

#include <QtTest>

#include <cstring>
#include <thread>
#include <vector>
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

    // A thread's heap let grow by some MiB grows there later without a change to the process's
    // mappings, and none of it is resident until used.
    void threadHeapLetGrowTakesNoMemoryUntilUsed()
    {
#if defined(__SANITIZE_ADDRESS__)
        QSKIP("the sanitizer's allocator has heaps of its own");
#endif
        constexpr std::size_t kMiB = 1024 * 1024;
        Region ready;
        Region used;
        std::thread([&] {
            void *probe = std::malloc(64); // places the thread's heap
            os::letThreadHeapGrow(16 * kMiB);
            ready = regionOf(probe);
            std::vector<void *> pieces;
            for (std::size_t bytes = 0; bytes < 12 * kMiB; bytes += 1024) {
                pieces.push_back(std::malloc(1024));
                std::memset(pieces.back(), 1, 1024);
            }
            used = regionOf(probe);
            for (void *piece : pieces)
                std::free(piece);
            std::free(probe);
        }).join();
        QVERIFY2(ready.end - ready.start >= 16 * kMiB, qPrintable(QString::number(ready.end - ready.start)));
        QVERIFY2(ready.residentKiB < 1024, qPrintable(QString::number(ready.residentKiB)));
        QCOMPARE(used.start, ready.start);
        QCOMPARE(used.end, ready.end);
        QVERIFY(used.residentKiB >= 12 * 1024);
    }

    // Freed memory at the heap's end goes back to the system at once unless a hold lives; it
    // does again once the last hold is gone.
    void freedMemoryStaysInTheHeapWhileHeld()
    {
#if defined(__SANITIZE_ADDRESS__)
        QSKIP("the sanitizer's allocator keeps its own");
#endif
        QVERIFY(!test::freedHeapEndIsKept());
        {
            const os::FreedMemoryHold hold;
            QVERIFY(test::freedHeapEndIsKept());
            {
                const os::FreedMemoryHold another;
            }
            QVERIFY(test::freedHeapEndIsKept());
        }
        QVERIFY(!test::freedHeapEndIsKept());
    }

    // Memory freed between blocks still in use stays resident in glibc's heap; asked to, the
    // program gives it back, once for asks close together; the end of the last hold asks too.
    void freedMemoryInTheMiddleGoesBackWhenAsked()
    {
#if defined(__SANITIZE_ADDRESS__)
        QSKIP("the sanitizer's allocator keeps its own");
#endif
        constexpr std::size_t kMiB = 1024 * 1024;
        constexpr std::size_t kBytes = 1000;
        std::vector<char *> blocks(48 * kMiB / kBytes);
        for (char *&block : blocks) {
            block = static_cast<char *>(std::malloc(kBytes));
            std::memset(block, 1, kBytes);
        }
        char *last = static_cast<char *>(std::malloc(kBytes)); // keeps the freed ones off the heap's end
        for (char *block : blocks)
            std::free(block);
        const qint64 before = residentKiB();

        const std::uint64_t givenBack = os::freedMemoryGivenBack();
        os::giveBackFreedMemorySoon();
        os::giveBackFreedMemorySoon();
        QTRY_COMPARE_WITH_TIMEOUT(os::freedMemoryGivenBack(), givenBack + 1, 20000);
        const qint64 after = residentKiB();
        std::free(last);
        QVERIFY2(before - after > 32 * 1024, qPrintable(QStringLiteral("%1 KiB before, %2 after").arg(QString::number(before), QString::number(after))));

        {
            const os::FreedMemoryHold hold;
        }
        // Given back on the program's own threads, also while Qt's pool is taken.
        const test::QtPoolTaken taken;
        QTRY_COMPARE_WITH_TIMEOUT(os::freedMemoryGivenBack(), givenBack + 2, 20000);
    }

private:
    static qint64 residentKiB()
    {
        QFile status(QStringLiteral("/proc/self/status"));
        if (!status.open(QIODevice::ReadOnly))
            return -1;
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:"))
                return line.mid(6).trimmed().split(' ').first().toLongLong();
        }
        return -1;
    }

    struct Region {
        quintptr start = 0;
        quintptr end = 0;
        qint64 residentKiB = -1;
    };
    // The mapping of this process that holds `address`, as the kernel reports it now.
    static Region regionOf(const void *address)
    {
        QFile smaps(QStringLiteral("/proc/self/smaps"));
        if (!smaps.open(QIODevice::ReadOnly))
            return {};
        const auto at = reinterpret_cast<quintptr>(address);
        Region found;
        bool inside = false;
        for (const QByteArray &line : smaps.readAll().split('\n')) {
            const qsizetype dash = line.indexOf('-');
            const qsizetype space = line.indexOf(' ');
            bool startOk = false;
            bool endOk = false;
            const quintptr start = dash > 0 && dash < space ? line.left(dash).toULongLong(&startOk, 16) : 0;
            const quintptr end = startOk ? line.mid(dash + 1, space - dash - 1).toULongLong(&endOk, 16) : 0;
            if (startOk && endOk) {
                inside = start <= at && at < end;
                if (inside)
                    found = Region{start, end, -1};
            } else if (inside && line.startsWith("Rss:")) {
                found.residentKiB = line.mid(4).trimmed().split(' ').front().toLongLong();
            }
        }
        return found;
    }
};

QTEST_MAIN(TestMemory)
#include "tst_memory.moc"
