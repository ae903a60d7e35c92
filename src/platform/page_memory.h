// Memory taken from the system in whole pages and given back the moment it is freed, whatever the
// allocator's own thresholds: for large blocks that are dropped one by one while another one fills, so
// that the two never add up.
#pragma once

#include <cstddef>
#include <new>

namespace brenza::platform {

// Whole pages from the system, or nullptr; and their return.
void* map_pages(std::size_t bytes) noexcept;
void unmap_pages(void* block, std::size_t bytes) noexcept;

template <class T>
struct PageAllocator {
  using value_type = T;

  PageAllocator() = default;
  template <class U>
  PageAllocator(const PageAllocator<U>&) {}

  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    void* block = map_pages(n * sizeof(T));
    if (block == nullptr) throw std::bad_alloc();
    return static_cast<T*>(block);
  }
  void deallocate(T* block, std::size_t n) { unmap_pages(block, n * sizeof(T)); }

  template <class U>
  bool operator==(const PageAllocator<U>&) const {
    return true;
  }
};

}  // namespace brenza::platform
