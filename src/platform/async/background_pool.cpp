/*
 * Creates one thread pool at first use and shares it afterwards.
 */
#include "platform/async/background_pool.h"

#include <QThreadPool>

namespace tolvex::async {

namespace {
Q_GLOBAL_STATIC(QThreadPool, programPool)
} // namespace

QThreadPool &backgroundPool() { return *programPool(); }

} // namespace tolvex::async
