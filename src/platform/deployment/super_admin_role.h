#pragma once

// Who may use the admin console: one decision for the identity service (the operator claim of
// its tokens), the database's access rules, the callable functions and the program's screens.
// An operator is a verified account whose address is on the deployment's list or on the hosted
// list that the primary owner keeps in "app_config/super_admins".

#include "platform/deployment/deployment_config.h"
#include "platform/docdb/value.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace tolvex::superAdminRole {

// The hosted list's document.
inline const QString kHostedListPath = QStringLiteral("app_config/super_admins");

// An address as the lists keep it: lower case, without surrounding blanks.
QString normalize(const QString &email);

// The deployment's primary owner: `primaryOwnerEmail`, else the first entry of
// `superAdminEmails`; empty when the deployment names nobody.
QString primaryOwner(const DeploymentConfig &config = DeploymentConfig::current());
bool isPrimaryOwner(const QString &email, const DeploymentConfig &config = DeploymentConfig::current());

// The deployment's operators, normalised, the owner first, without blanks or repeats.
QStringList deploymentList(const DeploymentConfig &config = DeploymentConfig::current());

// The addresses of the hosted list's document (its "emails"), normalised, in stored order;
// anything that is not a text is skipped.
QStringList hostedEntries(const std::optional<docdb::Map> &document);

struct Account {
    QString email;
    // The identity service has confirmed that the address belongs to the account.
    bool emailVerified = false;
};

// The decision. `hostedList` holds the hosted list's entries, or none when it is not known (it
// was not read); the deployment's list is enough on its own.
bool isSuperAdmin(const Account &account, const std::optional<QStringList> &hostedList,
                  const DeploymentConfig &config = DeploymentConfig::current());

} // namespace tolvex::superAdminRole
