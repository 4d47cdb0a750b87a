#pragma once

// Look shared by the splash, maintenance and forced-update screens: they stand before the theme
// exists, so they carry their own fonts, colours and controls.

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

#include "platform/ui/icons.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace tolvex::preApp {

// Background of the maintenance and forced-update screens.
QColor lightGrey();
QColor titleText();
QColor bodyText();

QFont font(int pixelSize, int weight = QFont::Normal);
QLabel *label(const QString &text, int pixelSize, int weight, const QColor &colour, QWidget *parent);
void styleButton(QPushButton *button, const QColor &background, const QColor &foreground);

void addCentred(QVBoxLayout *column, QWidget *widget);

// The frame of the maintenance and forced-update screens: a light grey page with a centred
// column of the icon, the title and the message (objects named `<name>Title` and
// `<name>Message`). Answers the column for what follows; the caller closes it with a stretch.
QVBoxLayout *noticeColumn(QWidget *screen, const QString &name, ui::Icon icon, const QColor &iconColour,
                          const QString &title, const QString &message);

} // namespace tolvex::preApp
