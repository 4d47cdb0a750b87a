#pragma once

// Rows that come and go beside a control the user is working with (what a payment method adds,
// the split line under a typed amount, a field's message, a password's strength meter, a form's
// error box) keep their room while they are away, so that nothing under the pointer moves as the
// user types or chooses: a click aimed at one control never lands on the one that moved into its
// place.

#include <initializer_list>

class QString;
class QWidget;

namespace tolvex::ui {

// Keeps `widget`'s room in its layout while it is hidden. It is polished at once, so that its
// room is measured in the fonts its style sheet gives it, not in those it would have before it
// first shows.
void keepRoomWhenHidden(QWidget *widget);

// One place below a row of choices where `rows` take turns (at most one of them shows at a time):
// it is as tall as the tallest of them, whichever shows or none, and each stands at its top.
// The rows become children of the place, which is made in `parent` with `objectName`.
QWidget *placeForTurns(QWidget *parent, const QString &objectName, std::initializer_list<QWidget *> rows);

} // namespace tolvex::ui
