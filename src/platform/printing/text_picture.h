#pragma once

// Text drawn as a 1-bit picture for a printer that has no glyphs of its own for it: receipt
// printers carry Latin fonts only, so Hindi and Telugu names go to them as raster images.

#include <QImage>
#include <QString>
#include <QStringList>

#include <optional>

namespace tolvex::printing {

struct TextPictureStyle {
    // Named explicitly (the main family, then the script families), so that the picture does not
    // change with whatever else is installed.
    QStringList families;
    // The height of the printer's own character cell, in dots.
    int pixelSize = 24;
    bool bold = false;
    bool centred = false;
    // 2 draws the text twice as tall, as the printer's double-height mode prints.
    int verticalScale = 1;
};

class TextPicture {
public:
    // One line of text (no line feed) as black ink on white, `widthDots` wide, wrapped where the
    // paper ends as a printer wraps (between any two letters, never inside a letter with its
    // vowel signs). Every pixel is pure black or pure white. Nothing when the line has nothing to
    // draw, when no font of this machine can draw one of its characters, or when the program
    // runs without a GUI (fonts need one); the caller then sends the text as it is.
    static std::optional<QImage> draw(const QString &text, int widthDots, const TextPictureStyle &style);

    // The font a line is drawn with: the families at the pixel size, without anti-aliasing, so
    // that the picture is the glyphs' own 1-bit form.
    static QFont font(const TextPictureStyle &style);
};

} // namespace tolvex::printing
