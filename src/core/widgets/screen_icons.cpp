/*
 * Draws small icons by putting a colour into a fixed SVG outline and rendering it. pixmap() picks
 * the outline, fills in the colour, renders at the device's pixel size and returns a picture that
 * still measures the size asked for; icon() calls it twice for two densities. Nothing is cached
 * here, so each call renders afresh.
 */
#include "core/widgets/screen_icons.h"

#include <QPainter>
#include <QSvgRenderer>

namespace tolvex::screenIcons {

namespace {

// 24 x 24 outlines; "C" is replaced by the colour.
const char *shapeOf(Icon icon)
{
    switch (icon) {
    case Icon::PointOfSale:
        return "<rect x='4' y='3' width='16' height='7' rx='1.5' fill='none' stroke='C' stroke-width='2'/>"
               "<rect x='7' y='5.5' width='10' height='2' fill='C'/>"
               "<path d='M3 12h18l-1 9H4z' fill='none' stroke='C' stroke-width='2' stroke-linejoin='round'/>"
               "<circle cx='8' cy='15' r='1.1' fill='C'/><circle cx='12' cy='15' r='1.1' fill='C'/>"
               "<circle cx='16' cy='15' r='1.1' fill='C'/><circle cx='8' cy='18.2' r='1.1' fill='C'/>"
               "<circle cx='12' cy='18.2' r='1.1' fill='C'/><circle cx='16' cy='18.2' r='1.1' fill='C'/>";
    case Icon::Error:
        return "<circle cx='12' cy='12' r='9' fill='none' stroke='C' stroke-width='2'/>"
               "<path d='M12 7v6' stroke='C' stroke-width='2.2' stroke-linecap='round'/>"
               "<circle cx='12' cy='16.5' r='1.3' fill='C'/>";
    case Icon::Refresh:
        return "<path d='M19 12a7 7 0 1 1-2.05-4.95' fill='none' stroke='C' stroke-width='2.2' stroke-linecap='round'/>"
               "<path d='M19.5 3.5v5h-5z' fill='C'/>";
    case Icon::Construction:
        return "<path d='M3 21h18' stroke='C' stroke-width='2' stroke-linecap='round'/>"
               "<path d='M8 21l3.2-15h1.6L16 21' fill='none' stroke='C' stroke-width='2' stroke-linejoin='round'/>"
               "<path d='M9.6 13.5h4.8M8.6 17.5h6.8' stroke='C' stroke-width='2'/>"
               "<path d='M10.5 3.5h3' stroke='C' stroke-width='2' stroke-linecap='round'/>";
    case Icon::SystemUpdate:
        return "<rect x='6' y='2' width='12' height='20' rx='2' fill='none' stroke='C' stroke-width='2'/>"
               "<path d='M12 7v8' stroke='C' stroke-width='2' stroke-linecap='round'/>"
               "<path d='M8.5 12l3.5 3.5 3.5-3.5' fill='none' stroke='C' stroke-width='2' stroke-linecap='round' stroke-linejoin='round'/>"
               "<path d='M10 19h4' stroke='C' stroke-width='1.6' stroke-linecap='round'/>";
    case Icon::Download:
        return "<path d='M12 4v11' stroke='C' stroke-width='2.2' stroke-linecap='round'/>"
               "<path d='M7 10.5l5 5 5-5' fill='none' stroke='C' stroke-width='2.2' stroke-linecap='round' stroke-linejoin='round'/>"
               "<path d='M5 20h14' stroke='C' stroke-width='2.2' stroke-linecap='round'/>";
    }
    // Reached only by a value outside the enumeration; pixmap() then renders an empty drawing and
    // returns a transparent picture.
    return "";
}

} // namespace

QPixmap pixmap(Icon icon, int size, const QColor &color, qreal devicePixelRatio)
{
    QByteArray svg = QByteArrayLiteral("<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'>");
    // The quotes belong to the search text, so only whole attribute values of C change and no
    // letter inside path data is touched. HexRgb leaves out the alpha; the painter's opacity below
    // brings it back.
    svg += QByteArray(shapeOf(icon)).replace("'C'", "'" + color.name(QColor::HexRgb).toLatin1() + "'");
    svg += "</svg>";
    QSvgRenderer renderer(svg);
    // A size of 24 at a ratio of 1.5 gives 36 pixels each way.
    const int pixels = qRound(size * devicePixelRatio);
    QPixmap result(pixels, pixels);
    // A new QPixmap holds undefined pixels, so it is cleared before drawing.
    result.fill(Qt::transparent);
    QPainter painter(&result);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(color.alphaF());
    renderer.render(&painter);
    painter.end();
    // Set after the drawing, so the render above works in plain device pixels; from here 36 pixels
    // at 1.5 measure 24 again.
    result.setDevicePixelRatio(devicePixelRatio);
    return result;
}

QIcon icon(Icon which, const QColor &color, int size)
{
    QIcon result;
    result.addPixmap(pixmap(which, size, color, 1.0));
    // Size 24 gives 24 and 48 pixels, so QIcon need not enlarge the small one on a dense display.
    result.addPixmap(pixmap(which, size, color, 2.0));
    return result;
}

} // namespace tolvex::screenIcons
