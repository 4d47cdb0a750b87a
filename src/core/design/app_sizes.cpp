/*
 * Picks one of four sidebar widths, 0, 72, 220 or 240, by the width of the window.
 */
#include "core/design/app_sizes.h"

#include "core/theme/responsive_helper.h"

namespace tolvex {

int AppSizes::sidebarWidth(int windowWidth) { return ResponsiveHelper::value(windowWidth, 0, 72, 220, 240); }

int AppSizes::sidebarWidth(const QWidget *context) { return sidebarWidth(ResponsiveHelper::screenWidth(context)); }

} // namespace tolvex
