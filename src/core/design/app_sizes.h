#pragma once

class QWidget;

namespace tolvex {

class AppSizes {
public:
    // Width of the side navigation: none on a phone, a rail on a tablet, a full sidebar on a desktop.
    static int sidebarWidth(const QWidget *context);
    static int sidebarWidth(int windowWidth);
};

} // namespace tolvex
