// Owner-only files replaced atomically: the content, the mode, and two writes of one file at once.

#include "platform/os/folders.h"
#include "platform/os/private_file.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <thread>

#include <sys/stat.h>

using namespace tolvex;

namespace {

QByteArray privateFileRead(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Everything in `dir` but `keep`.
QStringList privateFileLeftovers(const QTemporaryDir &dir, const QString &keep)
{
    QStringList names = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
    names.removeAll(keep);
    return names;
}

} // namespace

class TestPrivateFile : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void replacesTheContentOwnerOnly()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("session.json"));
        const mode_t previous = ::umask(0);
        os::writePrivateFile(path, "first");
        os::writePrivateFile(path, "second");
        ::umask(previous);
        QCOMPARE(privateFileRead(path), QByteArray("second"));
        QCOMPARE(QFile::permissions(path), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
        QCOMPARE(privateFileLeftovers(dir, QStringLiteral("session.json")), QStringList());
    }

    void failsWithThePathWhenTheFolderIsMissing()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("missing/session.json"));
        try {
            os::writePrivateFile(path, "x");
            QFAIL("written into a missing folder");
        } catch (const os::FolderError &e) {
            QVERIFY2(QString::fromUtf8(e.what()).contains(path), e.what());
        }
    }

    // A write never touches the temporary copy of another write of the same file still under way
    // (here one that this process left half-written under a name of the old scheme).
    void leavesAnotherWritesTemporaryCopyAlone()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("session.json"));
        const QString inFlight = path + QStringLiteral(".tmp") + QString::number(QCoreApplication::applicationPid());
        QFile other(inFlight);
        QVERIFY(other.open(QIODevice::WriteOnly));
        other.write("half of another write");
        other.close();

        os::writePrivateFile(path, "mine");
        QCOMPARE(privateFileRead(path), QByteArray("mine"));
        QCOMPARE(privateFileRead(inFlight), QByteArray("half of another write"));
    }

    // Two threads replacing one file over and over: every write succeeds, and the file always
    // holds one whole content, never a mix or a truncated copy.
    void concurrentWritesOfOneFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("session.json"));
        const QByteArray contents[] = {QByteArray(64 * 1024, 'a'), QByteArray(96 * 1024, 'b')};
        std::atomic<int> failures{0};
        auto writer = [&](const QByteArray &content) {
            for (int i = 0; i < 150; ++i) {
                try {
                    os::writePrivateFile(path, content);
                } catch (const os::FolderError &) {
                    ++failures;
                }
            }
        };
        std::thread first(writer, std::cref(contents[0]));
        std::thread second(writer, std::cref(contents[1]));
        first.join();
        second.join();
        QCOMPARE(failures.load(), 0);
        const QByteArray last = privateFileRead(path);
        QVERIFY(last == contents[0] || last == contents[1]);
        QCOMPARE(privateFileLeftovers(dir, QStringLiteral("session.json")), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestPrivateFile)
#include "tst_private_file.moc"
