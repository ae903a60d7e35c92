// The process-wide portable data folder: kept apart from the start-up code, since every check of the
// protected places reads it.
#include <atomic>
#include <mutex>

#include "program.h"

namespace brenza {

namespace {

std::once_flag portable_once;
std::atomic<const fs::path*> portable_folder{nullptr};

}  // namespace

std::optional<fs::path> portable_data_folder() {
  const fs::path* folder = portable_folder.load(std::memory_order_acquire);
  return folder ? std::optional<fs::path>(*folder) : std::nullopt;
}

void set_portable_data_folder(const fs::path& folder) {
  std::call_once(portable_once, [&] { portable_folder.store(new fs::path(folder), std::memory_order_release); });
}

}  // namespace brenza
