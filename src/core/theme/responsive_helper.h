#pragma once

class QWidget;

namespace tolvex {

enum class DeviceType { mobile, tablet, desktop, desktopLarge };

// Layout rules from the window's width alone (logical pixels). Each operation takes the widget
// whose window decides (the context) or, for tests and layout code that knows it, the width.
// Every bound is exclusive above: a width exactly at a break belongs to the larger class.
class ResponsiveHelper {
public:
    // Width of the context's window; the primary screen's width when there is no context.
    static int screenWidth(const QWidget *context);

    static DeviceType getDeviceType(int width);
    static DeviceType getDeviceType(const QWidget *context) { return getDeviceType(screenWidth(context)); }

    static bool isMobile(int width) { return getDeviceType(width) == DeviceType::mobile; }
    static bool isTablet(int width) { return getDeviceType(width) == DeviceType::tablet; }
    static bool isDesktop(int width) { return width >= 1024; }
    static bool isDesktopLarge(int width) { return getDeviceType(width) == DeviceType::desktopLarge; }
    static bool isMobile(const QWidget *context) { return isMobile(screenWidth(context)); }
    static bool isTablet(const QWidget *context) { return isTablet(screenWidth(context)); }
    static bool isDesktop(const QWidget *context) { return isDesktop(screenWidth(context)); }
    static bool isDesktopLarge(const QWidget *context) { return isDesktopLarge(screenWidth(context)); }

    static int buttonHeight(int width);
    static int pagePadding(int width);
    static int spacing(int width);
    static int modalPadding(int width);
    // Columns of the product grid (it does not rise steadily: 4 just below 600, 3 at 600).
    static int gridColumns(int width);
    static int buttonHeight(const QWidget *context) { return buttonHeight(screenWidth(context)); }
    static int pagePadding(const QWidget *context) { return pagePadding(screenWidth(context)); }
    static int spacing(const QWidget *context) { return spacing(screenWidth(context)); }
    static int modalPadding(const QWidget *context) { return modalPadding(screenWidth(context)); }
    static int gridColumns(const QWidget *context) { return gridColumns(screenWidth(context)); }

    // One of four values, chosen by the device type.
    template<typename T>
    static T value(int width, T mobile, T tablet, T desktop, T desktopLarge)
    {
        switch (getDeviceType(width)) {
        case DeviceType::mobile: return mobile;
        case DeviceType::tablet: return tablet;
        case DeviceType::desktop: return desktop;
        case DeviceType::desktopLarge: break;
        }
        return desktopLarge;
    }
    template<typename T>
    static T value(const QWidget *context, T mobile, T tablet, T desktop, T desktopLarge)
    {
        return value(screenWidth(context), mobile, tablet, desktop, desktopLarge);
    }
};

} // namespace tolvex
