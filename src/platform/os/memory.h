#pragma once

namespace tolvex::os {

// Called first in main(): large blocks (4 MiB and more) get memory of their own from the
// system and give it back when freed. By default glibc raises that bound to the size of each
// large block freed, up to 32 MiB, so after the start's passing buffers (a whole result read
// once, a list being joined) the later ones of a few MiB land in the heap and leave holes the
// program keeps for the rest of the session.
void keepLargeBlocksOutOfTheHeap();

} // namespace tolvex::os
