// How many descriptors this process may still open.
#pragma once

namespace brenza::platform {

// Whether, once `newest` has been handed out, at least `spare` descriptors are left below the process's
// limit. New descriptors take the lowest free number, so every number below `newest` is in use.
bool leaves_spare_descriptors(int newest, int spare);

}  // namespace brenza::platform
