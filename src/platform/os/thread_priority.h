#pragma once

namespace tolvex::os {

// The calling thread gives way to the window's on a busy machine: on two processors an
// import's commits, the catalogue rebuilt beside them and the window's own turns want three,
// and a turn of the window cut into slices by the others is what the cashier sees as a stall.
// Work done here still gets every processor the window leaves idle. A thread asks once; its
// later asks change nothing (a thread of the background pool keeps it for the work it runs
// later).
void giveWayToTheWindow();

} // namespace tolvex::os
