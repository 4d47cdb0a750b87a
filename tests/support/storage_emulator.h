#pragma once

// The object storage emulator of the same command-line tools as the identity emulator (npm
// firebase-tools, installed by ./dev.sh), for tests: its own server in a Node process on a free
// port, in a temporary folder, stopped with the fixture. The tools evaluate storage rules with a
// Java 21 program they fetch from outside the npm registry on first start; storage_emulator.js
// beside this file stands in for that one step with the deployment's rule (a signed-in user
// reads and writes objects under "users/{own uid}/", a download address's token opens its object
// to anyone). Where the tools or Node are missing, available() is false and skipMessage() says why.

#include "support/emulator_process.h"

#include <QString>

namespace tolvex::test {

class StorageEmulator {
public:
    // The tools' package folder (the one holding lib/emulator/storage), or empty.
    static QString toolsFolder();
    static bool available();
    static QString skipMessage();
    // One emulator for the whole test program, started on first use (none when it cannot run).
    static StorageEmulator *shared(const QString &projectId);

    explicit StorageEmulator(QString projectId);
    StorageEmulator(const StorageEmulator &) = delete;
    StorageEmulator &operator=(const StorageEmulator &) = delete;

    // Starts it and waits until it answers; false (with why) when it does not.
    bool start(QString *problem);
    // The deployment settings' "storageBaseUrl" for it.
    QString baseUrl() const;

private:
    QString m_projectId;
    EmulatorProcess m_process{EmulatorProcess::Stop::terminate};
    int m_port = 0;
};

} // namespace tolvex::test
