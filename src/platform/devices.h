// The devices this process may use: a GPU's render node, for the web views' renderer.
#pragma once

namespace brenza::platform {

// Whether /dev/dri holds a render node ("renderD…") that this process may read and write, as the kernel
// judges it for the process's effective ids.
bool render_node_available();

}  // namespace brenza::platform
