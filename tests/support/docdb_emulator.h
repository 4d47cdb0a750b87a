#pragma once

// The hosted document database's official emulator (Debian package
// google-cloud-cli-firestore-emulator, a Java program) for tests: started on a free port in a
// temporary folder, stopped with the fixture. Its REST interface lets a test look at what the
// database holds, load security rules and clear it, apart from the program's own gRPC client.
// Where it is not installed, available() is false and skipMessage() says so.

#include "platform/docdb/value.h"

#include "support/emulator_process.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace tolvex::test {

class DocDbEmulator {
public:
    static bool wanted();
    static bool available();
    static QString skipMessage();
    // One emulator for the whole test program, started on first use (none when it cannot run).
    static DocDbEmulator *shared();

    explicit DocDbEmulator(QString projectId = QStringLiteral("tolvex-test"));
    DocDbEmulator(const DocDbEmulator &) = delete;
    DocDbEmulator &operator=(const DocDbEmulator &) = delete;

    // Starts it and waits until it answers; false (with why) when it does not.
    bool start(QString *problem);
    QString url() const;
    const QString &projectId() const { return m_projectId; }

    // The security rules in force from now on; false (with the compiler's message) when they do
    // not compile. The rules file of the repository, with the deployment's operators filled in.
    bool setRules(const QString &rules, QString *problem = nullptr);
    static QString repositoryRules(const QStringList &operators = {}, const QString &owner = {});
    // Rules that let everyone do everything (the state after start()).
    void openRules();
    // Removes every document.
    void clear();

    // One REST call; `token` "owner" passes the rules by.
    struct Reply {
        int httpStatus = 0;
        QString status; // "PERMISSION_DENIED", ... ; empty when it succeeded
        QJsonObject body;
        QJsonArray list; // an answer that is a list (runQuery)
        bool ok() const { return httpStatus == 200; }
    };
    Reply call(const QByteArray &method, const QString &pathAndVerb, const QJsonObject &body = {},
               const QString &token = QStringLiteral("owner")) const;

    // As the owner.
    void put(const QString &path, const docdb::Map &data) const;
    std::optional<docdb::Map> get(const QString &path) const;
    // The update time of a document, as the emulator reports it.
    QString updateTime(const QString &path) const;
    // Every document of a collection, by id.
    std::vector<std::pair<QString, docdb::Map>> list(const QString &collectionPath) const;

    // REST forms of values.
    static QJsonObject toRest(const docdb::Map &fields);
    static docdb::Map fromRest(const QJsonObject &fields);
    QString documentName(const QString &path) const;

private:
    QString m_projectId;
    EmulatorProcess m_process{EmulatorProcess::Stop::kill};
    int m_port = 0;
};

} // namespace tolvex::test
