#pragma once

// The access rules of the document database, as one table: each entry names a path pattern,
// the operations it opens and the condition under which it opens them. An operation is allowed
// when at least one entry matching its path and operation allows it; everything else is refused.
// Administrator rights come only from the verified account (AuthContext::isAdmin, for an address
// it verified), never from a document that a client wrote.
//
// The hosted database's rules (deploy/docdb.rules) make the same decisions, checked case by case
// (tests/backend/tst_access_rules.cpp), but where they differ by design: a desktop sign-in session
// is opened there by its id alone (a request cannot carry the device key checked here); a batch
// is judged there by what it leaves of each document against the documents as they stood before
// it (the operators' list too), here write by write against what the writes before it left; and
// only there do delivery markers (delivered_batches) exist, which the hosted upstream writes.

#include "platform/docdb/upstream.h"

#include <QHash>
#include <QString>

#include <functional>
#include <vector>

namespace tolvex::backend::docdb {

using tolvex::docdb::AccessOp;
using tolvex::docdb::AccessRequest;
using tolvex::docdb::AuthContext;

namespace ops {
constexpr unsigned Get = 1u << static_cast<int>(AccessOp::Get);
constexpr unsigned List = 1u << static_cast<int>(AccessOp::List);
constexpr unsigned Create = 1u << static_cast<int>(AccessOp::Create);
constexpr unsigned Update = 1u << static_cast<int>(AccessOp::Update);
constexpr unsigned Delete = 1u << static_cast<int>(AccessOp::Delete);
constexpr unsigned Read = Get | List;
constexpr unsigned Write = Create | Update | Delete;
constexpr unsigned All = Read | Write;
} // namespace ops

// What a condition sees: who asks, the operation, and the path's variables ("{uid}" -> value;
// for a query the document variable is empty).
struct RuleContext {
    const AuthContext &auth;
    const AccessRequest &request;
    QHash<QString, QString> vars;

    bool signedIn() const { return !auth.uid.isEmpty(); }
    // An operator: the verified token's claim, while the address is still on one of the lists
    // (a claim outlives its operator's removal from the hosted list until the token expires).
    bool isAdmin() const;
    bool isUser(const QString &var) const { return signedIn() && auth.uid == vars.value(var); }
    // A field of the document before / after the write (null when absent).
    tolvex::docdb::Value existing(const QString &field) const;
    tolvex::docdb::Value incoming(const QString &field) const;
    bool incomingHas(const QString &field) const;
    // Every key of the document after the write is one of `keys`.
    bool incomingKeysWithin(const QStringList &keys) const;
    // `field` of the document after the write holds the write's own server time.
    bool incomingIsRequestTime(const QString &field) const;
    // The query filters `field` for equality with `value`.
    bool queryRequires(const QString &field, const tolvex::docdb::Value &value) const;
    // Another document, as it stands after the writes decided so far.
    std::optional<tolvex::docdb::Map> document(const QString &path) const { return request.lookup(path); }
};

struct AccessRule {
    QString pattern; // "users/{uid}/**": "{x}" matches one segment, "**" any rest
    unsigned operations;
    std::function<bool(const RuleContext &)> allows;
    QString purpose;
};

// The table.
const std::vector<AccessRule> &accessRules();

// Throws DocDbError (permission denied) unless a rule allows the request.
void checkAccess(const AuthContext &auth, const AccessRequest &request);

// Whether `path` (a document path, or for a query its collection path plus an empty last
// segment) matches `pattern`; fills `vars`.
bool matchPattern(const QString &pattern, const QStringList &segments, QHash<QString, QString> *vars);

} // namespace tolvex::backend::docdb
