#include "core/widgets/download_progress.h"

#include <QLabel>
#include <QProgressBar>

#include <cmath>

namespace tolvex {

QString downloadProgressText(double fraction)
{
    if (fraction <= 0)
        return QStringLiteral("Preparing download...");
    return QStringLiteral("Downloading... %1%").arg(static_cast<int>(std::floor(fraction * 100)));
}

void showDownloadProgress(QProgressBar *bar, QLabel *status, double fraction)
{
    if (fraction > 0) {
        bar->setRange(0, 1000);
        bar->setValue(static_cast<int>(fraction * 1000));
    } else {
        bar->setRange(0, 0);
    }
    status->setText(downloadProgressText(fraction));
}

} // namespace tolvex
