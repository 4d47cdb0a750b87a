#pragma once

// Pieces of the console's user pages: the round initial of a shop, a row that opens a page, and
// the dimmed caption colour.

#include <QColor>
#include <QPushButton>

#include <functional>

class QFrame;
class QLabel;

namespace tolvex::adminUi {

// A circle of `diameter` in `fill` with the letter in `textColor`, `fontSize` pixels.
QLabel *avatar(const QString &letter, int diameter, const QColor &fill, const QColor &textColor, int fontSize, QWidget *parent);

// The console's card under an object name of its own (tests and style sheets find it by name).
QFrame *namedCard(const QString &name, QWidget *parent, const QColor &tint = QColor());

// The on-surface colour faded to `alpha` over the card, for captions: as far as still reads.
QColor dimmed(const QWidget *widget, qreal alpha = 0.6);

// A flat, full-width row that lays out its own content and runs `onPress` when pressed.
class PressableRow : public QPushButton {
    Q_OBJECT
public:
    PressableRow(std::function<void()> onPress, QWidget *parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
};

} // namespace tolvex::adminUi
