#pragma once

// Building blocks of the admin console's review pages: cards, section headers, badges, figures
// and the centred empty forms, in the console's state colours.

#include "platform/ui/icons.h"

#include <QColor>
#include <QString>

#include <functional>

class QFrame;
class QLabel;
class QVBoxLayout;
class QWidget;

namespace tolvex {
class PageAppBar;
}

namespace tolvex::adminUi {

namespace colors {
QColor green();
QColor orange();
QColor amber();
QColor red();
QColor blue();
QColor teal();
QColor purple();
QColor indigo();
QColor blueGrey();
QColor grey();
// The grey for captions and small print: as deep as reading on the theme's cards needs.
QColor captionGrey();
} // namespace colors

// A rounded card; with a tint, a light fill and outline of that colour.
QFrame *card(QWidget *parent, const QColor &tint = QColor());
// A label of plain text (a shop's name is never drawn as markup) in the size, weight and colour.
QLabel *text(const QString &content, int pixelSize, bool bold, const QColor &color, QWidget *parent);
QLabel *iconLabel(ui::Icon icon, const QColor &color, int size, QWidget *parent);
// A title beside a tinted icon.
QWidget *sectionHeader(const QString &title, ui::Icon icon, const QColor &color, QWidget *parent);
// A small rounded pill of text in (or filled with) a colour.
QLabel *pill(const QString &content, const QColor &color, QWidget *parent, bool filled = false);
// An icon, a title and a line below, centred: the empty form of a list.
QWidget *emptyForm(ui::Icon icon, const QString &title, const QString &subtitle, const QColor &color, QWidget *parent);
// A centred spinner in a box of the given height.
QWidget *loadingBox(int height, QWidget *parent);
// An icon, the value in bold and its caption below.
QWidget *figure(ui::Icon icon, const QColor &color, const QString &value, const QString &caption, QWidget *parent);

// A margin-less vertical layout for a section that is rebuilt as a whole.
QVBoxLayout *column(QWidget *widget);

// Removes and deletes every item of the widget's layout.
void clearLayout(QWidget *widget);

// The page bar's refresh button ("refreshButton"), with its tooltip.
void addRefreshAction(PageAppBar *bar, const QString &toolTip, std::function<void()> onRefresh);

} // namespace tolvex::adminUi
