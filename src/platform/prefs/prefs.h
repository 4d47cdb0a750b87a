#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QThreadPool;

namespace tolvex {

// The key-value preferences of the program: texts, whole numbers, reals, flags and string lists,
// kept in one JSON file in the data folder. Every change is written through at once, to a
// temporary file that replaces the old one, so a crash mid-write leaves the previous contents;
// the wait for the disk to confirm it is left to a thread of the store's own.
class Prefs {
public:
    // Opens (or creates) the store at `filePath`. A file that is damaged (not a JSON object, or
    // beyond the bounds of platform/json) is set aside beside it with a timestamp, never over an
    // earlier copy, and reported through loadProblem(); nothing is lost. A file that cannot be
    // read at all is left alone: every setter then answers false and writes nothing over it.
    explicit Prefs(QString filePath);
    ~Prefs();
    Prefs(const Prefs &) = delete;
    Prefs &operator=(const Prefs &) = delete;

    // The file is kept this small: every change writes all of it (only the changed value is
    // turned into text again), on the caller's thread (the window's; setStringSoon's on a
    // thread of its own). A larger file is set aside as damaged when opened, and a change that
    // would make it larger is refused (the setter answers false, the file keeps its contents).
    static constexpr qint64 kMaxFileBytes = 4 * 1024 * 1024;

    QString filePath() const { return m_filePath; }
    // Empty unless opening found a damaged file; then it names the file it was moved to.
    QString loadProblem() const { return m_loadProblem; }

    std::optional<QString> getString(const QString &key) const;
    std::optional<qint64> getInt(const QString &key) const;
    std::optional<double> getDouble(const QString &key) const;
    std::optional<bool> getBool(const QString &key) const;
    std::optional<QStringList> getStringList(const QString &key) const;
    // The stored value with its own type (QString, qint64, double, bool, QStringList), or invalid.
    QVariant get(const QString &key) const;

    // Each setter answers whether the value reached the file (a crash of the program keeps it;
    // the disk confirms it on the store's thread soon after); on false the file keeps its
    // previous contents (the running program still sees the new value).
    bool setString(const QString &key, const QString &value);
    bool setInt(const QString &key, qint64 value);
    bool setDouble(const QString &key, double value);
    bool setBool(const QString &key, bool value);
    bool setStringList(const QString &key, const QStringList &value);
    // Sets the value for every reader here at once and writes the file on another thread soon
    // after, so that the caller never waits for the disk: for a value whose write may lag (where
    // the program was left). A failure is logged; a later write of either kind supersedes it.
    void setStringSoon(const QString &key, const QString &value);
    // Waits until the writes handed to another thread have ended (reading the file again, tests).
    void waitForWrites();
    // Tests: called on the thread that writes the file, before each write; and on the thread
    // that waits for the disk to confirm the window's writes, before it waits.
    static void setWriteObserverForTests(std::function<void()> observer);
    static void setSyncObserverForTests(std::function<void()> observer);

    bool containsKey(const QString &key) const;
    QStringList keys() const;
    bool remove(const QString &key);
    bool clear();
    // Reads the file again (another writer may have changed it).
    void reload();

private:
    struct Data;
    struct File;
    bool store();
    void storeSoon();
    // The file's whole new text, or none when it may not be written (logged).
    std::optional<std::string> contents();
    void load();

    QString m_filePath;
    QString m_loadProblem;
    bool m_writable = true;
    bool m_refusedForSize = false; // the last store() found the file would grow past its bound
    quint64 m_generation = 0;      // of the texts handed to m_file, newest last
    std::unique_ptr<Data> m_data;
    std::shared_ptr<File> m_file;
    std::unique_ptr<QThreadPool> m_writes; // one thread: the lagging writes in their order
};

} // namespace tolvex
