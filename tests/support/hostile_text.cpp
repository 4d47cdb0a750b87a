/*
 * Builds fixed texts with control characters, direction marks, markup and placeholders, and checks
 * what Qt makes of such text. drawnInOrder() lays out a line and compares positions without
 * painting. The two label functions share one walk over the widgets and differ in whether
 * plain-text labels count.
 */
#include "support/hostile_text.h"

#include <QLabel>
#include <QTextDocument>
#include <QTextLayout>

namespace tolvex::test::hostile {

QString printerCommands()
{
    return QString::fromUtf8("\x1bp", 2) + QChar(0) + QChar(0x19) + QStringLiteral("2") + QChar(0x1D) + QStringLiteral("V")
        + QChar(0) + QStringLiteral("\t\r") + QChar(0x7F) + QChar(0x9B);
}

QString printerCommandsPrinted() { return QStringLiteral("p2V"); }

QString bidiMarks() { return QString(QChar(0x202E)) + QChar(0x202B) + QChar(0x2067) + QChar(0x2069); }

QString overriddenName() { return QChar(0x202E) + QStringLiteral("Naidu Stores"); }

bool drawnInOrder(const QString &text, const QString &first, const QString &second)
{
    const qsizetype start = text.indexOf(first);
    // Starts after `first`, so an overlap does not count; a missing text gives false, like a
    // turned one.
    const qsizetype next = start < 0 ? -1 : text.indexOf(second, start + first.size());
    if (next < 0)
        return false;
    QTextLayout layout(text, QFont());
    QTextOption option;
    option.setTextDirection(Qt::LeftToRight);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    layout.endLayout();
    // The visual edges of each character of `first` against those of `second`.
    qreal firstRight = 0;
    // Includes the position after the last character, which is its right edge when the text runs
    // left to right.
    for (qsizetype i = start; i <= start + first.size(); ++i)
        firstRight = std::max(firstRight, line.cursorToX(int(i)));
    qreal secondLeft = line.naturalTextWidth();
    for (qsizetype i = next; i < next + second.size(); ++i)
        secondLeft = std::min(secondLeft, line.cursorToX(int(i)));
    // Half a pixel of overlap is tolerated: with `first` ending at 40, a start at 39.6 passes and
    // one at 39.4 does not.
    return secondLeft >= firstRight - 0.5;
}

QString markup()
{
    return QStringLiteral("<img src=\"/usr/share/pixmaps/debian-logo.png\"><b style=\"color:green\">✔ Verified</b>");
}

// With "%1 %2", a first arg() of this text leaves "Dal %1 off %2 %2", and the next arg("5") lands
// inside the name.
QString placeholders() { return QStringLiteral("Dal %1 off %2"); }

namespace {

QStringList labelsWith(QWidget *root, const QString &marker, bool onlyRich)
{
    QStringList found;
    // findChildren() goes through all levels, hidden labels included, but leaves out `root`
    // itself.
    for (QLabel *label : root->findChildren<QLabel *>()) {
        const QString text = label->text();
        if (!text.contains(marker))
            continue;
        const bool rich = label->textFormat() == Qt::RichText
            || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(text));
        if (!onlyRich || rich)
            found << label->objectName() + QStringLiteral(": ") + text;
    }
    return found;
}

} // namespace

QStringList labelsShowing(QWidget *root, const QString &marker) { return labelsWith(root, marker, false); }
QStringList labelsDrawingMarkup(QWidget *root, const QString &marker) { return labelsWith(root, marker, true); }

} // namespace tolvex::test::hostile
