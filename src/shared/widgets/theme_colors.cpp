#include "shared/widgets/theme_colors.h"

#include "core/theme/app_theme.h"

#include <QWidget>

namespace tolvex::themeColors {

bool isDark(const QWidget *widget) { return widget->palette().color(QPalette::Window).lightness() < 128; }

QColor onSurface(const QWidget *widget) { return widget->palette().color(QPalette::WindowText); }

QColor onSurfaceVariant(const QWidget *widget)
{
    return ThemePalette::of(isDark(widget) ? Brightness::dark : Brightness::light).onSurfaceVariant;
}

QColor muted(const QWidget *widget) { return widget->palette().color(QPalette::PlaceholderText); }

QColor card(const QWidget *widget) { return widget->palette().color(QPalette::Base); }

QColor divider(const QWidget *widget) { return widget->palette().color(QPalette::Mid); }

QColor withAlpha(QColor color, qreal alpha)
{
    color.setAlphaF(float(alpha));
    return color;
}

QString css(const QColor &color)
{
    if (color.alpha() == 255)
        return color.name(QColor::HexRgb);
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(QString::number(color.alphaF(), 'f', 3));
}

} // namespace tolvex::themeColors
