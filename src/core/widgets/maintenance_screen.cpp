/*
 * Builds a page once, in its constructor, with a notice and a retry button; it keeps no state
 * beyond the caller's action, and whatever should follow a press, such as closing the page, is
 * left to that action.
 */
#include "core/widgets/maintenance_screen.h"

#include "core/widgets/pre_app_style.h"
#include "core/design/app_colors.h"

#include <QPushButton>
#include <QVBoxLayout>

namespace tolvex {

MaintenanceScreen::MaintenanceScreen(std::function<void()> onRetry, QWidget *parent)
    : QWidget(parent), m_onRetry(std::move(onRetry))
{
    auto *column = preApp::noticeColumn(
        this, QStringLiteral("maintenance"), ui::Icon::construction, QColor(0xF5, 0x9E, 0x0B),
        QStringLiteral("Under Maintenance"),
        QStringLiteral("We are improving your experience.\nPlease try again in a few minutes."));

    auto *retry = new QPushButton(ui::Icons::icon(ui::Icon::refresh, Qt::white), QStringLiteral("Try Again"), this);
    retry->setObjectName(QStringLiteral("maintenanceRetry"));
    preApp::styleButton(retry, AppColors::primary, Qt::white);
    connect(retry, &QPushButton::clicked, this, [this] {
        // With an empty action the press does nothing; calling it would throw.
        if (m_onRetry)
            m_onRetry();
    });
    preApp::addCentred(column, retry);
    column->addStretch(1);
}

} // namespace tolvex
