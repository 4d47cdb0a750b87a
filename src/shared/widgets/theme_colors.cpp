#include "shared/widgets/theme_colors.h"

#include "core/theme/app_theme.h"

#include <QApplication>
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

// The theme's card and page as the application holds them: a widget's own style sheet (a chip's
// fill) changes its palette, not what lies under its words.
QColor readable(const QWidget *widget, const QColor &color)
{
    const QPalette theme = QApplication::palette(widget);
    return readableShade(readableShade(color, theme.color(QPalette::Base)), theme.color(QPalette::Window));
}

QColor blended(const QColor &top, const QColor &under) { return ui::blended(top, under); }

QColor readableOnTint(const QWidget *widget, const QColor &color, const QColor &tint)
{
    // The tint lies over a card or over the page: it reads on both.
    const QPalette theme = QApplication::palette(widget);
    return readableShade(readableShade(color, blended(tint, theme.color(QPalette::Base))), blended(tint, theme.color(QPalette::Window)));
}

QColor fillForWhite(const QColor &color) { return readableShade(color, Qt::white); }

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
