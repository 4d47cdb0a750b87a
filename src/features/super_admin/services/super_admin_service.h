#pragma once

// The console's operators: the hosted list in "app_config/super_admins" that the primary owner
// keeps (read, add, remove), and the one-time seeding of the "admins" documents. Who is an
// operator is decided in one place (platform/deployment/super_admin_role) and handed to the
// program in the identity token's claim; the database's rules check the same decision.
//
// Every operation catches its failures, prints a line that starts with "❌ AdminFirestore: " and
// answers a safe default. Changes of the list are transactions, so two consoles changing it at
// once both keep their change.

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>

namespace tolvex {

namespace state {
class AppScope;
}

class SuperAdminService {
public:
    SuperAdminService() = delete;

    // The hosted list, the owner first; creates the document (the owner alone) when there is
    // none, without ever replacing one that another console made meanwhile. A read that fails
    // throws (after its debug line): the list page says so rather than show the owner alone.
    static QCoro::Task<QStringList> getAdminEmails();
    // Adds the address (lower case, trimmed); false when it has no "@", is already an operator
    // (listed here or by the deployment) or the write fails.
    static QCoro::Task<bool> addAdminEmail(QString email);
    // Removes the address; false for the owner, an operator that the deployment lists (removing
    // it here would not end its access), an address not listed, or a failed write.
    static QCoro::Task<bool> removeAdminEmail(QString email);
    // The seeding of the "admins" documents, run once per application scope; later calls wait
    // for that one run.
    static QCoro::Task<> ensureAdminSeeded();

    // The signed-in account is the deployment's primary owner (its verified address).
    static bool isPrimaryOwner(state::AppScope &scope);
    // The signed-in account is an operator: the identity service's decision in its token.
    static bool isSuperAdmin(state::AppScope &scope);

    // Tests force two changes of the list to interleave: the hook is awaited after a change has
    // read the list and before it writes it, and when a missing list is about to be created.
    static void setChangeHookForTesting(std::function<QCoro::Task<>()> hook);

private:
    friend struct AdminSeedProvider;
    static QCoro::Task<> initAdminDoc();
    static QCoro::Task<bool> doSeed();
};

} // namespace tolvex
