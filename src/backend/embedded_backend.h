#pragma once

// The embedded stand-in for the hosted account services: the identity service, the callable
// functions, object storage and the mail outbox, answered in-process for the reserved hosts of
// the deployment settings.

#include "backend/identity/password_hasher.h"

#include <QString>
#include <QUrl>

#include <memory>

namespace tolvex::docdb {
class DocumentDatabase;
}

namespace tolvex::backend {

class FunctionsService;
class IdentityService;
class Outbox;
class ServerDocuments;
class StorageService;

struct EmbeddedBackendOptions {
    passwords::Cost passwordCost = passwords::Cost::interactive();
    // Opens the loopback web gateway on the "localWebPort" deployment setting (0 there keeps it
    // closed). The program asks for it; tests start it on a free port when they need it.
    bool webGateway = false;
};

class EmbeddedBackend {
public:
    // Files live in `dataDir`: "identity/" (accounts and the signing key), "outbox/" (mail) and
    // "storage/" (objects). `database` may be null: the functions that touch documents then
    // answer "unavailable".
    EmbeddedBackend(const QString &dataDir, tolvex::docdb::DocumentDatabase *database, EmbeddedBackendOptions options = {});
    // Stops answering the hosts.
    ~EmbeddedBackend();
    EmbeddedBackend(const EmbeddedBackend &) = delete;
    EmbeddedBackend &operator=(const EmbeddedBackend &) = delete;

    IdentityService &identity();
    FunctionsService &functions();
    StorageService &storage();
    Outbox &outbox();

    // Serves the backend's browser pages (the password-reset page) to ordinary browsers on
    // 127.0.0.1:`port` (0: any free port) and points reset links there. Answers false, after a
    // warning in the debug log, when the port is taken or the identity service is a hosted one;
    // the backend then goes on without it.
    bool startWebGateway(quint16 port);
    void stopWebGateway();
    // "http://127.0.0.1:<port>" while the gateway runs, empty otherwise.
    QUrl webGatewayAddress() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

// Builds the backend and registers its hosts with the HTTP client, for main() and test fixtures;
// with `options.webGateway` it also opens the web gateway of the deployment settings.
std::unique_ptr<EmbeddedBackend> installEmbeddedBackend(const QString &dataDir, tolvex::docdb::DocumentDatabase *database,
                                                        EmbeddedBackendOptions options = {});

} // namespace tolvex::backend
