/*
 * Appends a new offline banner to the given column, with the owner as its parent.
 */
#include "features/shell/widgets/shell_banners.h"

#include "shared/widgets/offline_banner.h"

#include <QVBoxLayout>

namespace tolvex {

void addShellBanners(QVBoxLayout *column, QWidget *owner, state::AppScope &scope)
{
    column->addWidget(new OfflineBanner(scope, owner));
}

} // namespace tolvex
