#pragma once

#include <QColor>
#include <QString>

class QWidget;

namespace tolvex {

// The state colours of the catalogue's messages.
namespace productColors {
inline const QColor success{0x22, 0xC5, 0x5E};
inline const QColor warning{0xF5, 0x9E, 0x0B};
inline const QColor error{0xEF, 0x44, 0x44};
} // namespace productColors

// A snack bar on the context's window in one of the state colours.
void showProductSnack(QWidget *context, const QString &text, const QColor &color);

} // namespace tolvex
