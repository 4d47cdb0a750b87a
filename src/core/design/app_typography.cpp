/*
 * Builds a QFont from a style's family, size and weight; the line height is not part of it.
 */
#include "core/design/app_typography.h"

#include "platform/ui/fonts.h"

namespace tolvex {

QFont TextStyle::font() const
{
    return ui::Fonts::font(ui::Fonts::familiesOrDefault(family), size, weight);
}

TextStyle AppTypography::button() { return TextStyle{QStringLiteral("Inter"), 14, QFont::DemiBold, 1.2}; }

} // namespace tolvex
