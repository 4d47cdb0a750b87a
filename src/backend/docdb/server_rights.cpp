#include "backend/docdb/server_rights.h"

namespace tolvex::backend::docdb {

namespace {
int g_depth = 0;
} // namespace

ServerRightsScope::ServerRightsScope() { ++g_depth; }
ServerRightsScope::~ServerRightsScope() { --g_depth; }
bool ServerRightsScope::active() { return g_depth > 0; }

} // namespace tolvex::backend::docdb
