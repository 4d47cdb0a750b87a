/*
 * Turns one line of text into a black and white raster for a receipt printer. draw() first rules
 * out text it cannot render, then measures the wrapped height, paints at that size, reduces each
 * pixel to ink or paper and stretches the rows last. Measuring and painting share one font and one
 * set of flags, so the lines break at the same places in both.
 */
#include "platform/printing/text_picture.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>

#include <algorithm>
#include <climits>

namespace tolvex::printing {

namespace {

// Spaces and joiners have no glyph of their own to look for.
bool needsGlyph(uint c) { return !QChar::isSpace(c) && QChar::category(c) != QChar::Other_Format; }

} // namespace

QFont TextPicture::font(const TextPictureStyle &style)
{
    QFont f;
    f.setFamilies(style.families);
    // Qt accepts only pixel sizes above zero, so a smaller one becomes 1.
    f.setPixelSize(std::max(1, style.pixelSize));
    f.setWeight(style.bold ? QFont::Bold : QFont::Normal);
    f.setStyleStrategy(QFont::NoAntialias);
    return f;
}

std::optional<QImage> TextPicture::draw(const QString &text, int widthDots, const TextPictureStyle &style)
{
    // Whole code points, so that a character stored as a surrogate pair is looked up once and not
    // as two halves.
    const QList<uint> characters = text.toUcs4();
    if (widthDots < 1 || style.verticalScale < 1 || std::none_of(characters.begin(), characters.end(), needsGlyph)
        || !qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return std::nullopt;
    const QFont f = font(style);
    const QFontMetrics metrics(f);
    for (const uint c : characters) {
        if (needsGlyph(c) && !metrics.inFontUcs4(c))
            return std::nullopt;
    }

    const int flags = Qt::AlignTop | (style.centred ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::TextWrapAnywhere;
    // The height is practically unlimited so that wrapping alone decides it; a quarter of INT_MAX
    // leaves room for sums of coordinates.
    const QRect bounds = metrics.boundingRect(QRect(0, 0, widthDots, INT_MAX / 4), flags, text);
    const int textHeight = bounds.y() + bounds.height();
    if (textHeight < 1)
        return std::nullopt;
    QImage picture(widthDots, textHeight, QImage::Format_Grayscale8);
    if (picture.isNull())
        return std::nullopt;
    // A new QImage holds uninitialised memory, so the paper has to be painted too.
    picture.fill(Qt::white);
    {
        QPainter painter(&picture);
        painter.setFont(f);
        painter.setPen(Qt::black);
        painter.drawText(QRect(0, 0, widthDots, textHeight), flags, text);
    }
    // A printer dot is ink or paper: anything darker than middle grey becomes ink.
    for (int y = 0; y < picture.height(); ++y) {
        // Fetched per row because QImage pads its rows to four bytes; a value of 127 becomes 0 and
        // 128 becomes 255.
        uchar *row = picture.scanLine(y);
        for (int x = 0; x < picture.width(); ++x)
            row[x] = row[x] < 128 ? 0 : 255;
    }
    // Double height repeats every row, as the printer stretches its own letters.
    if (style.verticalScale > 1)
        picture = picture.scaled(widthDots, textHeight * style.verticalScale, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    if (picture.isNull())
        return std::nullopt;
    return picture;
}

} // namespace tolvex::printing
