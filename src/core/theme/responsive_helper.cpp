/*
 * Turns a width in logical pixels into a device class and into sizes for buttons, padding, spacing
 * and grid columns. No state is kept. Each sizing function walks its own ascending list of upper
 * bounds and returns at the first one the width falls below, so the order of the tests matters.
 */
#include "core/theme/responsive_helper.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace tolvex {

int ResponsiveHelper::screenWidth(const QWidget *context)
{
    // window() is the top-level ancestor, so a nested widget answers with the width of its whole
    // window, not its own.
    if (context)
        return context->window()->width();
    const QScreen *screen = QGuiApplication::primaryScreen();
    // Without a screen the width is 0, which the rules below treat as the narrowest phone: mobile,
    // 2 grid columns.
    return screen ? screen->availableGeometry().width() : 0;
}

DeviceType ResponsiveHelper::getDeviceType(int width)
{
    if (width < 600)
        return DeviceType::mobile;
    if (width < 1024)
        return DeviceType::tablet;
    if (width < 1920)
        return DeviceType::desktop;
    return DeviceType::desktopLarge;
}

int ResponsiveHelper::buttonHeight(int width)
{
    if (width < 360)
        return 40;
    return width < 600 ? 44 : 48;
}

int ResponsiveHelper::pagePadding(int width)
{
    if (width < 360)
        return 8;
    if (width < 390)
        return 10;
    if (width < 428)
        return 12;
    if (width < 600)
        return 14;
    if (width < 1024)
        return 16;
    return width < 1920 ? 20 : 24;
}

int ResponsiveHelper::spacing(int width)
{
    if (width < 360)
        return 6;
    if (width < 428)
        return 8;
    return width < 600 ? 10 : 12;
}

int ResponsiveHelper::modalPadding(int width)
{
    if (width < 360)
        return 10;
    if (width < 390)
        return 12;
    return width < 600 ? 14 : 16;
}

int ResponsiveHelper::gridColumns(int width)
{
    if (width < 360)
        return 2;
    if (width < 428)
        return 3;
    if (width < 600)
        return 4;
    if (width < 1024)
        return 3;
    if (width < 1440)
        return 4;
    return width < 1920 ? 5 : 6;
}

} // namespace tolvex
