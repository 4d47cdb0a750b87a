/*
 * Keeps the console's administrator addresses in one hosted document, seeds one document per
 * deployment address under `admins/`, and answers whether a scope's user is an administrator or
 * the primary owner. Each change to the hosted list reads it inside an upstream transaction and
 * writes it back whole, and every list passes through one helper that puts the owner in when
 * missing. The role questions don't consult that list: they ask the scope's identity client.
 * Database failures are logged here, and only reading the list throws them on to the caller; the
 * changes and the seeding answer false instead.
 */
#include "features/super_admin/services/super_admin_service.h"

#include "core/services/service_scope.h"
#include "features/super_admin/providers/super_admin_providers.h"
#include "platform/async/async.h"
#include "platform/deployment/super_admin_role.h"
#include "platform/docdb/document_database.h"
#include "platform/identity/identity_client.h"
#include "platform/log/debug_log.h"
#include "platform/state/app_scope.h"

#include <stdexcept>

namespace tolvex {

namespace {

const QString kSuperAdminComponent = QStringLiteral("AdminFirestore");

std::function<QCoro::Task<>()> &superAdminChangeHook()
{
    // One hook for the whole process, empty until a test sets it.
    static std::function<QCoro::Task<>()> hook;
    return hook;
}

QCoro::Task<> runSuperAdminChangeHook()
{
    // Works on a copy, so the callable outlives its own coroutine even if the hook is replaced
    // while this waits.
    if (auto hook = superAdminChangeHook()) {
        auto wait = hook();
        co_await std::move(wait);
    }
}

void superAdminFailure(const QString &what, std::exception_ptr error)
{
    debugLog::failure(kSuperAdminComponent, QStringLiteral("❌ AdminFirestore: ") + what + async::errorText(error));
}

// The list as a document holds it: the owner first (added when missing); the owner alone when
// the document has no list.
QStringList superAdminListOf(const std::optional<docdb::Map> &document)
{
    const QString owner = superAdminRole::primaryOwner();
    QStringList list = superAdminRole::hostedEntries(document);
    // With owner a@x, a stored [b@x] becomes [a@x, b@x]; an owner already listed stays where it
    // is, and an empty owner adds nothing.
    if (!owner.isEmpty() && !list.contains(owner))
        list.prepend(owner);
    return list;
}

docdb::Array superAdminArray(const QStringList &list)
{
    docdb::Array array;
    for (const QString &entry : list)
        array.push_back(entry);
    return array;
}

// The merge-write of a changed list; a list that did not exist yet is created with its time.
void writeSuperAdminList(docdb::Transaction &transaction, const docdb::DocumentRef &ref, const QStringList &list, bool exists)
{
    // The merge keeps other fields of the document, but `emails` is replaced as a whole. The list
    // passed in must therefore come from a read in the same transaction, or another console's
    // change would be overwritten.
    docdb::Map fields{{QStringLiteral("emails"), superAdminArray(list)},
                      {QStringLiteral("primaryOwner"), superAdminRole::primaryOwner()},
                      {QStringLiteral("updatedAt"), docdb::Value::serverTimestamp()}};
    if (!exists)
        fields.insert(QStringLiteral("createdAt"), docdb::Value::serverTimestamp());
    transaction.set(ref, std::move(fields), docdb::SetOptions{true});
}

// A missing document becomes no map at all, which superAdminListOf turns into the owner alone.
std::optional<docdb::Map> superAdminDataOf(const docdb::DocumentSnapshot &snapshot)
{
    return snapshot.exists() ? std::optional<docdb::Map>(snapshot.data()) : std::nullopt;
}

} // namespace

// The hook runs just before the transaction in initAdminDoc, and between the read and the write in
// an add or remove, so a test can slip a competing change in there. An empty function switches it
// off.
void SuperAdminService::setChangeHookForTesting(std::function<QCoro::Task<>()> hook) { superAdminChangeHook() = std::move(hook); }

QCoro::Task<QStringList> SuperAdminService::getAdminEmails()
{
    try {
        docdb::DocumentRef ref = scopeDatabase().doc(superAdminRole::kHostedListPath);
        // Asked of the server, because an absent document leads to creating one.
        auto read = ref.get(docdb::Source::Server);
        const docdb::DocumentSnapshot snapshot = co_await std::move(read);
        if (!snapshot.exists()) {
            auto create = initAdminDoc();
            co_await std::move(create);
            // The owner is answered even when the creation failed: initAdminDoc logs its failure
            // and does not throw.
            co_return superAdminListOf(std::nullopt);
        }
        co_return superAdminListOf(superAdminDataOf(snapshot));
    } catch (...) {
        superAdminFailure(QStringLiteral("Failed to get admin emails: "), std::current_exception());
        throw;
    }
}

QCoro::Task<> SuperAdminService::initAdminDoc()
{
    try {
        co_await runSuperAdminChangeHook();
        docdb::DocumentDatabase &db = scopeDatabase();
        const docdb::DocumentRef ref = db.doc(superAdminRole::kHostedListPath);
        // Created only when still absent: a list that another console made meanwhile stays.
        auto create = db.runUpstreamTransaction([ref](docdb::Transaction &transaction) -> QCoro::Task<> {
            auto read = transaction.get(ref);
            const docdb::DocumentSnapshot snapshot = co_await std::move(read);
            if (snapshot.exists())
                co_return;
            writeSuperAdminList(transaction, ref, superAdminListOf(std::nullopt), false);
        });
        co_await std::move(create);
    } catch (...) {
        superAdminFailure(QStringLiteral("Failed to init admin doc: "), std::current_exception());
    }
}

QCoro::Task<bool> SuperAdminService::addAdminEmail(QString email)
{
    // Normalized first, so that the checks and the stored entry all use the same form. An address
    // from the deployment list is refused and never reaches the database.
    const QString address = superAdminRole::normalize(email);
    if (address.isEmpty() || !address.contains(QLatin1Char('@')) || superAdminRole::deploymentList().contains(address))
        co_return false;
    bool added = false;
    try {
        docdb::DocumentDatabase &db = scopeDatabase();
        const docdb::DocumentRef ref = db.doc(superAdminRole::kHostedListPath);
        auto change = db.runUpstreamTransaction([ref, address, &added](docdb::Transaction &transaction) -> QCoro::Task<> {
            // Reset at the start of each run: should the body run again and find the address
            // already there, a true left from the earlier run would report an addition that was
            // not made.
            added = false;
            auto read = transaction.get(ref);
            const docdb::DocumentSnapshot snapshot = co_await std::move(read);
            // When the document is missing this is the owner alone, so adding b@x creates the list
            // with the owner and b@x.
            QStringList list = superAdminListOf(superAdminDataOf(snapshot));
            if (list.contains(address))
                co_return;
            co_await runSuperAdminChangeHook();
            list << address;
            writeSuperAdminList(transaction, ref, list, snapshot.exists());
            added = true;
        });
        co_await std::move(change);
    } catch (...) {
        superAdminFailure(QStringLiteral("Failed to add admin: "), std::current_exception());
        co_return false;
    }
    co_return added;
}

QCoro::Task<bool> SuperAdminService::removeAdminEmail(QString email)
{
    const QString address = superAdminRole::normalize(email);
    // Deployment addresses can't be removed from the console; the answer is false without a read.
    if (superAdminRole::deploymentList().contains(address)) // the owner among them
        co_return false;
    bool removed = false;
    try {
        docdb::DocumentDatabase &db = scopeDatabase();
        const docdb::DocumentRef ref = db.doc(superAdminRole::kHostedListPath);
        auto change = db.runUpstreamTransaction([ref, address, &removed](docdb::Transaction &transaction) -> QCoro::Task<> {
            // Reset for each run, as in addAdminEmail; an address not on the list writes nothing
            // and answers false.
            removed = false;
            auto read = transaction.get(ref);
            const docdb::DocumentSnapshot snapshot = co_await std::move(read);
            QStringList list = superAdminListOf(superAdminDataOf(snapshot));
            if (!list.contains(address))
                co_return;
            co_await runSuperAdminChangeHook();
            list.removeOne(address);
            writeSuperAdminList(transaction, ref, list, snapshot.exists());
            removed = true;
        });
        co_await std::move(change);
    } catch (...) {
        superAdminFailure(QStringLiteral("Failed to remove admin: "), std::current_exception());
        co_return false;
    }
    co_return removed;
}

QCoro::Task<> SuperAdminService::ensureAdminSeeded()
{
    // Without a current scope there is no provider to load, so this returns at once.
    auto *scope = state::AppScope::current();
    if (!scope)
        co_return;
    AdminSeedProvider &seed = scope->get<AdminSeedProvider>();
    seed.ensureLoaded();
    // Checked again after every change signal, since a signal alone does not mean that loading has
    // ended.
    while (seed.value().isLoading()) {
        // The console's providers go with their scope: the load it started is then dropped.
        auto next = async::nextUnlessDestroyed(&seed, &state::ProviderBase::changed);
        // A false answer means the provider was destroyed while waiting. `seed` is then a dangling
        // reference, so the loop must be left without touching it.
        if (!co_await std::move(next))
            throw async::AbandonedError("The admin seed went before it was loaded");
    }
}

// True only when this call committed the seed; an existing owner document and a failed commit both
// answer false.
QCoro::Task<bool> SuperAdminService::doSeed()
{
    const QString owner = superAdminRole::primaryOwner();
    try {
        docdb::DocumentDatabase &db = scopeDatabase();
        // The owner's document stands for the whole seeding: when it exists, no other address is
        // checked.
        const docdb::DocumentRef ownerDocument = db.doc(QStringLiteral("admins/") + owner);
        auto read = ownerDocument.get(docdb::Source::Server);
        const docdb::DocumentSnapshot snapshot = co_await std::move(read);
        if (snapshot.exists())
            co_return false;
    } catch (...) {
        // Seeding goes on: it replaces nothing that matters.
    }
    try {
        debugLog::info(kSuperAdminComponent, QStringLiteral("🔑 AdminFirestore: Seeding admins collection..."));
        docdb::DocumentDatabase &db = scopeDatabase();
        // One batch, so all the addresses are committed together with the owner's document that
        // marks the seeding as done.
        docdb::WriteBatch batch = db.batch();
        const QStringList addresses = superAdminRole::deploymentList();
        for (const QString &address : addresses)
            batch.set(db.doc(QStringLiteral("admins/") + address),
                      {{QStringLiteral("email"), address}, {QStringLiteral("addedAt"), docdb::Value::serverTimestamp()}});
        auto commit = batch.commit(docdb::Source::Server);
        co_await std::move(commit);
        debugLog::success(kSuperAdminComponent, QStringLiteral("✅ AdminFirestore: Seeded %1 admins").arg(addresses.size()));
        co_return true;
    } catch (...) {
        debugLog::warning(kSuperAdminComponent, QStringLiteral("⚠️ AdminFirestore: Seed failed: ") + async::errorText(std::current_exception()));
    }
    co_return false;
}

// False when the scope has no identity client.
bool SuperAdminService::isSuperAdmin(state::AppScope &scope)
{
    auto *identity = scope.find<identity::IdentityClient>();
    return identity && identity->isAdmin();
}

bool SuperAdminService::isPrimaryOwner(state::AppScope &scope)
{
    auto *identity = scope.find<identity::IdentityClient>();
    const std::optional<identity::User> user = identity ? identity->currentUser() : std::nullopt;
    // `user` is tested first because it also proves that `identity` is not null. A matching
    // address is not enough: it must be verified, and the identity must hold the administrator
    // role.
    return user && user->emailVerified && identity->isAdmin() && superAdminRole::isPrimaryOwner(user->email);
}

} // namespace tolvex
