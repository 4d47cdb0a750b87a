#pragma once

// The console's reads across shops: users, platform figures and the support desk's tickets. A
// static service over the current application scope's document database, like the other
// services; the backend's access rules refuse every call for anyone but an administrator.
// Failures are caught, printed with "❌ AdminFirestore: " and answered with a safe default.

#include <QCoroTask>

namespace tolvex {

class AdminFirestoreService {
public:
    AdminFirestoreService() = delete;
};

} // namespace tolvex
