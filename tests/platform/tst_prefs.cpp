/*
 * Checks how the Prefs key-value store reads, saves and protects its JSON file. Tests set the file
 * up through Prefs or as raw bytes, then judge the outcome from a fresh Prefs on the same path or
 * from the bytes on disk, so that a value held only in memory can't pass for a saved one. Two
 * scoped helpers change process-wide state, the file size limit and the effective user, and put it
 * back at the end of their block; the code after that block relies on this.
 */
#include "platform/clock/clock.h"
#include "platform/prefs/prefs.h"

#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QSemaphore>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tolvex;

namespace {

// Gives an empty array both for an empty file and for one that can't be opened, so callers compare
// with content known not to be empty.
QByteArray contentsOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces the whole file, going round Prefs. A failed QVERIFY here marks the test as failed but
// returns only from this helper; the calling test runs on. The bytes are flushed when `file` is
// destroyed on return, before the caller opens the path.
void writeRaw(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Files of this process can grow to `bytes` at most while it lives: a write beyond fails as on
// a full disk (EFBIG instead of ENOSPC), after Qt has buffered it.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        // The default action of SIGXFSZ ends the process; with the signal ignored, the write
        // returns an error that Prefs can report.
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_old);
        rlimit limited = m_old;
        // Only the soft limit is lowered. The hard one stays as it was, which lets the destructor
        // raise the soft limit again without privileges.
        limited.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit()
    {
        // The limit goes back first: with the old handler restored while the limit still held, a
        // write in between could end the process.
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }

private:
    rlimit m_old{};
    void (*m_oldHandler)(int) = nullptr;
};

// Runs as an ordinary user for its lifetime (root reads every file, whatever its mode).
class NotRoot {
public:
    // Only the effective user changes. The real user stays root, so the destructor may switch
    // back. Started by an ordinary user, the class changes nothing and ok() is true.
    NotRoot() : m_wasRoot(geteuid() == 0)
    {
        if (m_wasRoot)
            m_ok = seteuid(65534) == 0;
    }
    ~NotRoot()
    {
        if (m_wasRoot)
            (void)seteuid(0);
    }
    // False only when root could not be given up; the test must then stop, as root would read the
    // file despite its mode.
    bool ok() const { return !m_wasRoot || m_ok; }

private:
    bool m_wasRoot;
    bool m_ok = false;
};

} // namespace

class TestPrefs : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void valuesSurviveReopenWithTheirTypes()
    {
        test::TestEnv env;
        const QString file = env.path(QStringLiteral("prefs.json"));
        {
            Prefs prefs(file);
            QVERIFY(prefs.setString(QStringLiteral("shop"), QStringLiteral("राम स्टोर")));
            // 2^53 + 1, the first whole number a double can't hold: passed through one, it would
            // come back as 9007199254740992.
            QVERIFY(prefs.setInt(QStringLiteral("count"), 9007199254740993LL));
            // A real without a fraction, the case where the saved text could be mistaken for a
            // whole number on reopening.
            QVERIFY(prefs.setDouble(QStringLiteral("rate"), 5.0));
            QVERIFY(prefs.setBool(QStringLiteral("gst"), true));
            QVERIFY(prefs.setStringList(QStringLiteral("queue"), {QStringLiteral("a"), QString()}));
        }
        Prefs prefs(file);
        QCOMPARE(prefs.getString(QStringLiteral("shop")), QStringLiteral("राम स्टोर"));
        QCOMPARE(prefs.getInt(QStringLiteral("count")), 9007199254740993LL);
        QCOMPARE(prefs.getDouble(QStringLiteral("rate")), 5.0);
        QVERIFY(!prefs.getInt(QStringLiteral("rate")));      // a real stays a real
        QVERIFY(!prefs.getDouble(QStringLiteral("count")));  // a whole number stays whole
        QCOMPARE(prefs.get(QStringLiteral("count")).typeId(), QMetaType::LongLong);
        QCOMPARE(prefs.getBool(QStringLiteral("gst")), true);
        QCOMPARE(prefs.getStringList(QStringLiteral("queue")), (QStringList{QStringLiteral("a"), QString()}));
        // Keys come back in the order they were first set, not sorted.
        QCOMPARE(prefs.keys(), (QStringList{"shop", "count", "rate", "gst", "queue"}));
        QVERIFY(prefs.remove(QStringLiteral("gst")));
        QVERIFY(!prefs.containsKey(QStringLiteral("gst")));
        QVERIFY(prefs.clear());
        QVERIFY(Prefs(file).keys().isEmpty());
    }

    void crashBetweenWriteAndRenameKeepsOldContents()
    {
        test::TestEnv env;
        const QString file = env.path(QStringLiteral("prefs.json"));
        // The temporary store is gone at the end of this statement, so the file holds "old" before
        // the partial copy appears.
        Prefs(file).setString(QStringLiteral("k"), QStringLiteral("old"));
        // What an interrupted save leaves: a half-written temporary file beside the real one.
        QFile partial(file + QStringLiteral(".tmp123"));
        QVERIFY(partial.open(QIODevice::WriteOnly));
        partial.write("{\"k\": \"ne");
        partial.close();
        Prefs reopened(file);
        QCOMPARE(reopened.getString(QStringLiteral("k")), QStringLiteral("old"));
        QVERIFY(reopened.loadProblem().isEmpty());
    }

    void damagedFileIsSetAsideAndReported()
    {
        test::TestEnv env;
        const QString file = env.path(QStringLiteral("prefs.json"));
        QFile broken(file);
        QVERIFY(broken.open(QIODevice::WriteOnly));
        broken.write("{\"k\": \"trunc");
        broken.close();
        Prefs prefs(file);
        QVERIFY(prefs.keys().isEmpty());
        QVERIFY(prefs.loadProblem().contains(QStringLiteral("damaged")));
        const auto aside = QDir(env.path(QString())).entryList({QStringLiteral("prefs.json.corrupt-*")});
        // Checked before first() is used below: QCOMPARE leaves the test on a mismatch, so the
        // list is not empty there.
        QCOMPARE(aside.size(), 1);
        QFile kept(env.path(aside.first()));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("{\"k\": \"trunc"));
    }

    void fullDiskKeepsTheOldFileAndAnswersFalse()
    {
        test::TestEnv env;
        const QString file = env.path(QStringLiteral("prefs.json"));
        Prefs prefs(file);
        QVERIFY(prefs.setString(QStringLiteral("upiId"), QStringLiteral("shop@upi")));
        const QByteArray before = contentsOf(file);
        {
            // Small enough for Qt to buffer it, so the failure comes at the flush.
            const FileSizeLimit limit(static_cast<rlim_t>(before.size() + 16));
            // The file would need some 2000 bytes more where the limit grants 16, so the save
            // fails, though the value stays in the store's memory.
            QVERIFY(!prefs.setString(QStringLiteral("printer"), QString(2000, QLatin1Char('x'))));
        }
        QCOMPARE(contentsOf(file), before);
        // The failed save must also clear away its temporary file; any leftover would show up in
        // this list.
        QCOMPARE(QDir(env.path(QString())).entryList(QDir::Files), QStringList{QStringLiteral("prefs.json")});
        Prefs reopened(file);
        QVERIFY(reopened.loadProblem().isEmpty());
        QCOMPARE(reopened.getString(QStringLiteral("upiId")), QStringLiteral("shop@upi"));
        // The running store still holds the value and saves it once the disk has room.
        QVERIFY(prefs.setBool(QStringLiteral("gst"), true));
        // Saving `gst` wrote `printer` as well, since a save covers all values and not just the
        // one that changed.
        QCOMPARE(Prefs(file).getString(QStringLiteral("printer"))->size(), 2000);
    }

    void unreadableFileIsNeverWrittenOver()
    {
        test::TestEnv env;
        const QString folder = env.path(QStringLiteral("data"));
        QVERIFY(QDir().mkpath(folder));
        // Open to everyone, so that the ordinary user could create or rename files here. Replacing
        // a file needs rights on its folder, not on the file, so only Prefs' own refusal keeps the
        // old content.
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0777) == 0);
        // The ordinary user must be able to pass through the parent folder to reach the file at
        // all.
        QVERIFY(::chmod(QFile::encodeName(env.path(QString())).constData(), 0755) == 0);
        const QString file = folder + QStringLiteral("/prefs.json");
        const QByteArray kept = R"({"upiId": "shop@upi"})";
        writeRaw(file, kept);
        QVERIFY(::chmod(QFile::encodeName(file).constData(), 0000) == 0);
        {
            const NotRoot user;
            QVERIFY(user.ok());
            Prefs prefs(file);
            QVERIFY(prefs.loadProblem().contains(QStringLiteral("Cannot read")));
            QVERIFY(!prefs.setBool(QStringLiteral("gst"), true));
            QVERIFY(!prefs.clear());
        }
        // Done after NotRoot has ended, as only the file's owner or root may change its mode.
        QVERIFY(::chmod(QFile::encodeName(file).constData(), 0600) == 0);
        QCOMPARE(contentsOf(file), kept);
    }

    void earlierDamagedCopiesAreKept()
    {
        test::TestEnv env;
        const ScopedFixedClock clock(Timestamp::fromLocalDate(QDate(2026, 3, 1)));
        const QString file = env.path(QStringLiteral("prefs.json"));
        // The first is cut short; the second is valid JSON but an array, which is refused as well
        // because preferences must be an object.
        for (const QByteArray &damage : {QByteArray("{\"first"), QByteArray("[\"second\"]")}) {
            writeRaw(file, damage);
            QVERIFY(!Prefs(file).loadProblem().isEmpty());
        }
        const QDir folder(env.path(QString()));
        const QStringList aside = folder.entryList({QStringLiteral("prefs.json.corrupt-*")}, QDir::Files, QDir::Name);
        QCOMPARE(aside.size(), 2); // the same second, two names
        QCOMPARE(contentsOf(folder.filePath(aside[0])), QByteArray("{\"first"));
        QCOMPARE(contentsOf(folder.filePath(aside[1])), QByteArray("[\"second\"]"));
    }

    // Each row pairs a file's content with a part of the problem text expected for it, so a file
    // refused for a different reason fails the test.
    void oversizedOrDeepFilesAreSetAside_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("reason");
        QTest::newRow("deep") << QByteArray("{\"k\":") + QByteArray(20000, '[') + QByteArray(20000, ']') + "}"
                              << QStringLiteral("nested deeper");
        QByteArray keys = "{";
        for (int i = 0; i < 20000; ++i)
            keys += (i ? ",\"k" : "\"k") + QByteArray::number(i) + "\":1";
        // Keys k0 to k19999 make about 209 KB, far below the size bound, so it is the number of
        // keys that gets this file refused.
        QTest::newRow("many keys") << keys + "}" << QStringLiteral("too many keys");
        // Every change writes the whole file on the window's thread: a file of megabytes is not
        // taken on, though it is a JSON object within the general bounds.
        QTest::newRow("larger than a preferences file stays")
            << "{\"k\":\"" + QByteArray(20 * 1024 * 1024, 'x') + "\"}" << QStringLiteral("larger than 4194304 bytes");
    }

    void oversizedOrDeepFilesAreSetAside()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, reason);
        test::TestEnv env;
        const QString file = env.path(QStringLiteral("prefs.json"));
        writeRaw(file, content);
        Prefs prefs(file);
        QVERIFY2(prefs.loadProblem().contains(reason), qPrintable(prefs.loadProblem()));
        QVERIFY(prefs.keys().isEmpty());
        // Once the bad file is set aside, the store starts empty and can save again, unlike with a
        // file it could not read.
        QVERIFY(prefs.setString(QStringLiteral("k"), QStringLiteral("fresh")));
        QCOMPARE(Prefs(file).getString(QStringLiteral("k")), QStringLiteral("fresh"));
        const auto aside = QDir(env.path(QString())).entryList({QStringLiteral("prefs.json.corrupt-*")});
        QCOMPARE(aside.size(), 1);
        QCOMPARE(contentsOf(env.path(aside.first())), content);
    }

    // A change that would grow the file past its bound is refused; the file keeps its contents.
    void changeBeyondTheBoundIsRefused()
    {
        test::TestEnv env;
        const QString file = env.path(QStringLiteral("prefs.json"));
        Prefs prefs(file);
        QVERIFY(prefs.setString(QStringLiteral("theme"), QStringLiteral("dark")));
        const QByteArray before = contentsOf(file);
        // Must come before the call that logs the message; the test also fails if the message
        // doesn't appear.
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("would grow past 4194304 bytes")));
        // The value alone is as long as the whole file may be, so its key and quotes push it over.
        QVERIFY(!prefs.setString(QStringLiteral("huge"), QString(Prefs::kMaxFileBytes, QLatin1Char('x'))));
        QCOMPARE(contentsOf(file), before);
        // A refused value is dropped from memory too, whereas one that met a full disk is kept for
        // the next save.
        QVERIFY(!prefs.containsKey(QStringLiteral("huge")));
        QVERIFY(prefs.setString(QStringLiteral("theme"), QStringLiteral("light"))); // later changes still fit
        QCOMPARE(Prefs(file).getString(QStringLiteral("theme")), QStringLiteral("light"));
    }

    // Only a changed value is turned into text again; the file still holds every value as it
    // last stood, whatever changed, went, came back or was refused.
    void everyChangeReachesTheFile()
    {
        test::TestEnv env;
        const QString file = env.path(QStringLiteral("prefs.json"));
        Prefs prefs(file);
        QVERIFY(prefs.setInt(QStringLiteral("a"), 1));
        QVERIFY(prefs.setStringList(QStringLiteral("b"), {QStringLiteral("x"), QStringLiteral("y")}));
        // The quotes and the line break have to be escaped in the file and restored on reading.
        QVERIFY(prefs.setString(QStringLiteral("c"), QStringLiteral("\"quoted\"\n")));
        QVERIFY(prefs.setInt(QStringLiteral("a"), 2));
        QVERIFY(prefs.remove(QStringLiteral("b")));
        QVERIFY(prefs.setBool(QStringLiteral("b"), true));
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("would grow past")));
        // Refusing a new value for an existing key must leave the old one: `a` stays 2 here and in
        // the save that adds `d`.
        QVERIFY(!prefs.setString(QStringLiteral("a"), QString(Prefs::kMaxFileBytes, QLatin1Char('x'))));
        QCOMPARE(Prefs(file).getInt(QStringLiteral("a")), 2);
        QVERIFY(prefs.setDouble(QStringLiteral("d"), 0.5));
        Prefs reopened(file);
        // `b` was removed and set again, so it lost its place and now follows `c`; `a` was only
        // changed and stays first.
        QCOMPARE(reopened.keys(), (QStringList{"a", "c", "b", "d"}));
        QCOMPARE(reopened.getInt(QStringLiteral("a")), 2);
        QCOMPARE(reopened.getBool(QStringLiteral("b")), true);
        QCOMPARE(reopened.getString(QStringLiteral("c")), QStringLiteral("\"quoted\"\n"));
        QCOMPARE(reopened.getDouble(QStringLiteral("d")), 0.5);
        QVERIFY(prefs.clear());
        QVERIFY(prefs.setInt(QStringLiteral("a"), 3));
        QCOMPARE(Prefs(file).keys(), QStringList{"a"});
    }

    // A change made on the window's thread is in the file when the setter answers, but the
    // wait for the disk to confirm it (long for a file near its bound) is another thread's.
    void theWindowsChangeDoesNotWaitForTheDisk()
    {
        test::TestEnv env;
        const QString file = env.path(QStringLiteral("prefs.json"));
        Prefs prefs(file);
        QSemaphore confirmed;
        QThread *syncedOn = nullptr;
        // Called from the thread that does the sync. Were that the setter's own thread, the setter
        // would sit out the 5 seconds and the thread check at the end would fail.
        Prefs::setSyncObserverForTests([&] {
            syncedOn = QThread::currentThread();
            (void)confirmed.tryAcquire(1, 5000); // held until the setter has answered
        });
        // Declared after the variables the observer captures by reference, so it is removed before
        // they are destroyed, also when a check leaves the test early.
        const auto forget = qScopeGuard([] { Prefs::setSyncObserverForTests({}); });
        // About 3.6 million characters, close to the bound of 4194304 bytes but still accepted.
        QVERIFY(prefs.setStringList(QStringLiteral("queue"), QStringList(900, QString(4000, QLatin1Char('q')))));
        QVERIFY(prefs.setBool(QStringLiteral("gst"), true));
        // Read before the semaphore is released: the change is visible in the file without the
        // observer having been let go.
        QCOMPARE(Prefs(file).getBool(QStringLiteral("gst")), true);
        confirmed.release();
        // `syncedOn` is written on another thread, so it is read only after this wait.
        prefs.waitForWrites();
        QVERIFY(syncedOn);
        QVERIFY(syncedOn != QThread::currentThread());
    }

    void fileIsTheOwnersAlone()
    {
        test::TestEnv env;
        const QString file = env.path(QStringLiteral("prefs.json"));
        // With this mask a file created in the usual way would be readable by everyone (0666
        // becomes 0644), so owner-only access has to come from Prefs. The mask belongs to the
        // whole process and is restored before the checks, which may leave the test.
        const mode_t old = ::umask(022);
        const bool saved = Prefs(file).setString(QStringLiteral("upiId"), QStringLiteral("shop@upi"));
        ::umask(old);
        QVERIFY(saved);
        QCOMPARE(QFile::permissions(file),
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
    }
};

QTEST_GUILESS_MAIN(TestPrefs)
#include "tst_prefs.moc"
