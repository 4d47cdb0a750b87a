#include "support/test_env.h"

#include <QDir>

namespace tolvex::test {

TestEnv::TestEnv()
{
    QDir().mkpath(dataDir());
    QDir().mkpath(documentsDir());
    qputenv("TOLVEX_DATA_DIR", dataDir().toUtf8());
    qputenv("TOLVEX_DOCUMENTS_DIR", documentsDir().toUtf8());
}

TestEnv::~TestEnv()
{
    qunsetenv("TOLVEX_DATA_DIR");
    qunsetenv("TOLVEX_DOCUMENTS_DIR");
}

} // namespace tolvex::test
