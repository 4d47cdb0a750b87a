#include "features/super_admin/services/admin_firestore_service.h"

namespace tolvex {
} // namespace tolvex
