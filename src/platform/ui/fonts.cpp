#include "platform/ui/fonts.h"

#include <QFontDatabase>

#include <algorithm>
#include <cmath>

namespace tolvex::ui {

QString Fonts::defaultFamily() { return QStringLiteral("Noto Sans"); }

QStringList Fonts::scriptFamilies()
{
    return {QStringLiteral("Noto Sans Devanagari"), QStringLiteral("Noto Sans Telugu"), QStringLiteral("Noto Color Emoji")};
}

bool Fonts::isInstalled(const QString &family)
{
    return !family.isEmpty() && QFontDatabase::families().contains(family, Qt::CaseInsensitive);
}

QStringList Fonts::familiesFor(const QString &family)
{
    if (!isInstalled(family))
        throw FontUnavailable("Font family \"" + family.toStdString() + "\" is not installed");
    return QStringList{family} + scriptFamilies();
}

QStringList Fonts::familiesOrDefault(const QString &family)
{
    return isInstalled(family) ? QStringList{family} + scriptFamilies() : defaultFamilies();
}

QStringList Fonts::defaultFamilies() { return QStringList{defaultFamily()} + scriptFamilies(); }

QFont Fonts::font(const QStringList &families, qreal pixelSize, int weight)
{
    QFont f;
    f.setFamilies(families);
    f.setPixelSize(std::max(1, int(std::lround(pixelSize))));
    f.setWeight(QFont::Weight(weight));
    return f;
}

QFont Fonts::sized(QFont base, int pixelSize, QFont::Weight weight)
{
    base.setPixelSize(pixelSize);
    base.setWeight(weight);
    return base;
}

QFont Fonts::scaled(QFont font, qreal factor)
{
    if (font.pixelSize() > 0)
        font.setPixelSize(std::max(1, qRound(font.pixelSize() * factor)));
    else if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * factor);
    return font;
}

qreal Fonts::scriptScale(const QString &text)
{
    for (const QChar c : text) {
        const QChar::Script script = c.script();
        if (script == QChar::Script_Devanagari || script == QChar::Script_Telugu)
            return 1.15;
    }
    return 1.0;
}

} // namespace tolvex::ui
