#include "core/widgets/maintenance_screen.h"

#include "core/widgets/pre_app_style.h"
#include "core/widgets/screen_icons.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tolvex {

MaintenanceScreen::MaintenanceScreen(std::function<void()> onRetry, QWidget *parent)
    : QWidget(parent), m_onRetry(std::move(onRetry))
{
    setObjectName(QStringLiteral("maintenanceScreen"));
    setAutoFillBackground(true);
    QPalette background = palette();
    background.setColor(QPalette::Window, preApp::lightGrey());
    setPalette(background);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(32, 32, 32, 32);
    column->setSpacing(0);
    column->addStretch(1);
    auto centred = [column](QWidget *widget) { column->addWidget(widget, 0, Qt::AlignHCenter); };

    auto *icon = new QLabel(this);
    icon->setPixmap(screenIcons::pixmap(screenIcons::Icon::Construction, 80, QColor(0xF5, 0x9E, 0x0B), devicePixelRatioF()));
    centred(icon);
    column->addSpacing(24);

    auto *title = preApp::label(QStringLiteral("Under Maintenance"), 24, QFont::Bold, preApp::titleText(), this);
    title->setObjectName(QStringLiteral("maintenanceTitle"));
    centred(title);
    column->addSpacing(12);

    auto *message = preApp::label(
        QStringLiteral("We are improving your experience.\nPlease try again in a few minutes."), 16, QFont::Normal,
        preApp::bodyText(), this);
    message->setObjectName(QStringLiteral("maintenanceMessage"));
    centred(message);
    column->addSpacing(32);

    auto *retry = new QPushButton(screenIcons::icon(screenIcons::Icon::Refresh, Qt::white), QStringLiteral("Try Again"), this);
    retry->setObjectName(QStringLiteral("maintenanceRetry"));
    preApp::styleButton(retry, preApp::primary(), Qt::white);
    connect(retry, &QPushButton::clicked, this, [this] {
        if (m_onRetry)
            m_onRetry();
    });
    centred(retry);
    column->addStretch(1);
}

} // namespace tolvex
