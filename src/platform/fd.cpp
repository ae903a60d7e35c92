/*
 * Closes a descriptor through the system call and discards its result.
 */
#include "platform/fd.h"

#include <unistd.h>

namespace brenza::platform {

void close_descriptor(int fd) noexcept { ::close(fd); }

}  // namespace brenza::platform
