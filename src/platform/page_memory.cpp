/*
 * Takes read-write private anonymous pages straight from the kernel with mmap and returns them
 * with munmap.
 */
#include "platform/page_memory.h"

#include <sys/mman.h>

namespace brenza::platform {

void* map_pages(std::size_t bytes) noexcept {
  void* block = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // mmap reports failure as MAP_FAILED, not null, so it is mapped to nullptr here.
  return block == MAP_FAILED ? nullptr : block;
}

void unmap_pages(void* block, std::size_t bytes) noexcept { ::munmap(block, bytes); }

}  // namespace brenza::platform
