// Validation of a scan request and normalisation of its filters.
#include "platform/text.h"
#include "scan/options.h"

namespace brenza::scan {

namespace {

// A path counts as absolute only when its native text begins with '/'; an empty path does not.
bool is_absolute(const fs::path& path) { return !path.native().empty() && path.native()[0] == '/'; }

template <class T>
bool ordered(const std::optional<T>& low, const std::optional<T>& high) {
  // A bound missing on either side counts as ordered, and equal bounds pass.
  return !low || !high || *low <= *high;
}

}  // namespace

std::optional<std::string> validate_scan_options(const Options& options) {
  // The count limits are checked first, so an oversized list gets kTooManyPlaces even when its
  // paths are also relative.
  if (options.roots.size() > kMaxRoots || options.excluded.size() > kMaxExclusions) {
    return std::string(kTooManyPlaces);
  }
  if (options.roots.empty()) return std::string(kNeedAbsolutePlace);
  // Excluded paths must be absolute too, and a relative one gets the same message as a relative
  // root.
  for (const auto* list : {&options.roots, &options.excluded}) {
    for (const auto& path : *list) {
      if (!is_absolute(path)) return std::string(kNeedAbsolutePlace);
    }
  }
  // Both ends are allowed: 64 and 1024 MiB are accepted.
  if (options.indexLimitMib < 64 || options.indexLimitMib > 1024) return std::string(kResourceLimits);
  const auto cpu = options.cpuPercent;
  // Only these four percentages are accepted; 30, for example, is refused.
  if (cpu != 25 && cpu != 50 && cpu != 75 && cpu != 100) return std::string(kResourceLimits);
  const auto& f = options.filters;
  // Copies must lie within 2..1,000,000 and the sample within 4..128 KiB, inclusive; both share
  // one message.
  if (f.minCopies < 2 || f.minCopies > 1'000'000 || options.sampleKib < 4 || options.sampleKib > 128) {
    return std::string(kSampleOrCopies);
  }
  if (!ordered(f.minBytes, f.maxBytes) || !ordered(f.createdFrom, f.createdTo) ||
      !ordered(f.modifiedFrom, f.modifiedTo)) {
    return std::string(kBoundsOrder);
  }
  return std::nullopt;
}

std::vector<std::string> normalize_extension_list(const std::vector<std::string>& extensions) {
  std::vector<std::string> out;
  out.reserve(extensions.size());
  for (const auto& entry : extensions) {
    // Trimming comes before removing the dots, so " ..JPG " becomes "JPG" and then "jpg".
    std::string_view text = platform::trim_unicode_space(entry);
    while (!text.empty() && text.front() == '.') text.remove_prefix(1);
    if (text.empty()) continue;
    out.push_back(platform::unicode_lower(text));
  }
  return out;
}

void normalize_filters(Filters& filters) {
  filters.extensions = normalize_extension_list(filters.extensions);
  filters.name = platform::unicode_lower(platform::trim_unicode_space(filters.name));
  filters.folder = platform::unicode_lower(platform::trim_unicode_space(filters.folder));
  // The unit names a mount point: "/media/usb/" and " /media/usb " both become "/media/usb".
  std::string_view unit = platform::trim_unicode_space(filters.unit);
  while (unit.size() > 1 && unit.back() == '/') unit.remove_suffix(1);
  filters.unit = std::string(unit);
}

}  // namespace brenza::scan
