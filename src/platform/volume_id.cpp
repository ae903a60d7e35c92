#include "platform/volume_id.h"

#include <sys/statfs.h>
#include <sys/sysmacros.h>


namespace brenza::platform {

std::uint32_t volume_number(int fd, dev_t device) {
  struct statfs sf{};
  if (::fstatfs(fd, &sf) == 0) {
    const auto low = static_cast<std::uint32_t>(sf.f_fsid.__val[0]);
    const auto high = static_cast<std::uint32_t>(sf.f_fsid.__val[1]);
    if ((low ^ high) != 0) return low ^ high;
  }
  // The kernel's new_encode_dev.
  const auto maj = static_cast<std::uint32_t>(major(device)), min = static_cast<std::uint32_t>(minor(device));
  return (min & 0xffu) | (maj << 8) | ((min & ~0xffu) << 12);
}

std::uint32_t VolumeNumbers::of(int fd, dev_t device) {
  for (const auto& k : known_) {
    if (k.device == device) return k.volume;
  }
  const std::uint32_t volume = volume_number(fd, device);
  known_.push_back({device, volume});
  return volume;
}

bool is_path_prefix(const fs::path& prefix, const fs::path& path) {
  auto p = prefix.begin(), q = path.begin();
  for (; p != prefix.end(); ++p) {
    if (p->empty()) continue;  // a trailing separator
    while (q != path.end() && q->empty()) ++q;
    if (q == path.end() || *p != *q) return false;
    ++q;
  }
  return true;
}

}  // namespace brenza::platform
