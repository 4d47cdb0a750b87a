#include "backend/docdb/server_rights.h"

namespace tolvex::backend::docdb {

namespace {
// Per thread: the database runs its operations on a thread of its own, where a scope opened on
// the window's thread must not count (operations take their rights when they start).
thread_local int g_depth = 0;
} // namespace

ServerRightsScope::ServerRightsScope() { ++g_depth; }
ServerRightsScope::~ServerRightsScope() { --g_depth; }
bool ServerRightsScope::active() { return g_depth > 0; }

} // namespace tolvex::backend::docdb
