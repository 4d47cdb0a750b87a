/*
 * Decides who is an operator by comparing normalised addresses from two sources, the deployment's
 * settings and the hosted list. primaryOwner() picks the owner, deploymentList() puts that owner
 * before the other configured entries, and isSuperAdmin() consults this list first and the hosted
 * one only when it gives no match. Nothing is cached: each call works from the config it is given.
 */
#include "platform/deployment/super_admin_role.h"

#include <QSet>

namespace tolvex::superAdminRole {

QString normalize(const QString &email) { return email.toLower().trimmed(); }

QString primaryOwner(const DeploymentConfig &config)
{
    const QString owner = normalize(config.primaryOwnerEmail);
    if (!owner.isEmpty())
        return owner;
    // Blank entries are passed over, so the owner is the first entry that still has text after
    // trimming.
    for (const QString &entry : config.superAdminEmails) {
        if (!normalize(entry).isEmpty())
            return normalize(entry);
    }
    return {};
}

bool isPrimaryOwner(const QString &email, const DeploymentConfig &config)
{
    const QString owner = primaryOwner(config);
    // Without the test for an empty owner, a blank address would match a deployment that names
    // nobody.
    return !owner.isEmpty() && normalize(email) == owner;
}

// With owner "B" and entries "a", "b " and "A", the result is "b", "a": the last two normalise to
// addresses already seen.
QStringList deploymentList(const DeploymentConfig &config)
{
    QStringList list;
    // A settings file may name a great many: each is looked up once, not against the whole list.
    QSet<QString> seen;
    const QString owner = primaryOwner(config);
    if (!owner.isEmpty()) {
        list << owner;
        seen.insert(owner);
    }
    for (const QString &entry : config.superAdminEmails) {
        QString address = normalize(entry);
        if (!address.isEmpty() && !seen.contains(address)) {
            seen.insert(address);
            list << std::move(address);
        }
    }
    return list;
}

// A missing document, a missing "emails" or one that is not an array gives an empty list. Blanks
// and repeats are kept.
QStringList hostedEntries(const std::optional<docdb::Map> &document)
{
    QStringList list;
    const docdb::Value *emails = document ? document->find(QStringLiteral("emails")) : nullptr;
    if (!emails || !emails->isArray())
        return list;
    for (const docdb::Value &entry : emails->toArray()) {
        if (entry.isString())
            list << normalize(entry.toString());
    }
    return list;
}

bool isSuperAdmin(const Account &account, const std::optional<QStringList> &hostedList, const DeploymentConfig &config)
{
    const QString email = normalize(account.email);
    // An unverified address is refused before either list is looked at. Refusing an empty one also
    // keeps a blank hosted entry from matching.
    if (!account.emailVerified || email.isEmpty())
        return false;
    if (deploymentList(config).contains(email))
        return true;
    if (!hostedList)
        return false;
    // Normalised again, since a caller may pass entries that did not come from hostedEntries().
    for (const QString &entry : *hostedList) {
        if (normalize(entry) == email)
            return true;
    }
    return false;
}

} // namespace tolvex::superAdminRole
