/*
 * Probes descriptor room by duplicating one open descriptor repeatedly, then closing all copies
 * before answering.
 */
#include "platform/descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>

namespace brenza::platform {

bool leaves_spare_descriptors(int open_descriptor, int spare) {
  std::array<int, 16> copies{};
  // At most 16 copies fit: spare 20 tests 16; a negative spare tests none and returns true.
  const int wanted = std::clamp(spare, 0, static_cast<int>(copies.size()));
  int made = 0;
  while (made < wanted) {
    const int copy = ::fcntl(open_descriptor, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) break;
    copies[static_cast<std::size_t>(made++)] = copy;
  }
  for (int i = 0; i < made; ++i) ::close(copies[static_cast<std::size_t>(i)]);
  return made == wanted;
}

}  // namespace brenza::platform
