#pragma once

// Keeps one widget's own style sheet from reaching another widget made later at its address.
//
// Qt's style sheet style keeps each widget's parsed own sheet by the widget's address, and drops
// it when the widget goes only if the widget itself was ever polished. A container whose
// children were laid out or measured (so their rules read its sheet) and that went before it
// was shown leaves its sheet behind; a new widget with a sheet of its own that is made at the
// same address then styles its children with the old one: a dialog in the dark look showed its
// heading in the light look's text colour, invisible on its dark panel.
//
// The guard has the style polish every holder of a sheet before the first of its descendants is
// polished, which is when Qt starts tracking it. Showing would polish it anyway.

namespace tolvex::ui {

// Installs the guard for the whole application (once; later calls do nothing).
void installStyleSheetHolderPolish();

} // namespace tolvex::ui
