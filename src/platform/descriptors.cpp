#include "platform/descriptors.h"

#include <sys/resource.h>

namespace brenza::platform {

bool leaves_spare_descriptors(int newest, int spare) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return true;
  return static_cast<rlim_t>(newest) + 1 + static_cast<rlim_t>(spare) <= limit.rlim_cur;
}

}  // namespace brenza::platform
