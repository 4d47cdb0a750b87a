#pragma once

// The operators' own accounts among the users. The console's figures, its lists of shops and the
// notices to shops are about shops, and an operator's account is none: an operator's profile is
// known by its address (stored in lower case at registration) on the deployment's list or on
// the hosted list of "app_config/super_admins".

#include "platform/docdb/value.h"

#include <QCoroTask>
#include <QStringList>

namespace tolvex::operatorAccounts {

// The addresses of both lists, normalised; the deployment's alone when the hosted list cannot be
// read. Never throws.
QCoro::Task<QStringList> addresses();

// Whether a stored profile is the account of one of `addresses`.
bool isOperatorProfile(const docdb::Map &profile, const QStringList &addresses);

} // namespace tolvex::operatorAccounts
