// How many descriptors this process may still open.
#pragma once

namespace brenza::platform {

// Whether at least `spare` more descriptors could be opened now, below the process's limit: tried by
// duplicating `open_descriptor` that many times and closing the copies at once. Counting by trial holds
// however the open numbers are spread (a low number handed out does not mean few are open above it).
bool leaves_spare_descriptors(int open_descriptor, int spare);

}  // namespace brenza::platform
