#pragma once

// The embedded stand-in for the hosted account services: the identity service, the callable
// functions, object storage and the mail outbox, answered in-process for the reserved hosts of
// the deployment settings.

#include "backend/identity/password_hasher.h"

#include <QString>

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

private:
    struct Private;
    std::unique_ptr<Private> d;
};

// Builds the backend and registers its hosts with the HTTP client, for main() and test fixtures.
std::unique_ptr<EmbeddedBackend> installEmbeddedBackend(const QString &dataDir, tolvex::docdb::DocumentDatabase *database,
                                                        EmbeddedBackendOptions options = {});

} // namespace tolvex::backend
