#include "scan/sort.h"

#include <cstring>

#include "platform/text.h"

namespace brenza::scan {

namespace {

enum class Kind { Root = 0, Parent = 1, Name = 2 };

struct Component {
  Kind kind;
  std::string_view name;
};

// Calls `visit` for each component of a path in order.
template <class Visit>
void for_each_component(std::string_view text, Visit&& visit) {
  std::size_t i = 0;
  if (!text.empty() && text[0] == '/') {
    if (!visit(Component{Kind::Root, {}})) return;
    i = 1;
  }
  while (i < text.size()) {
    std::size_t end = text.find('/', i);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view name = text.substr(i, end - i);
    i = end + 1;
    if (name.empty() || name == ".") continue;
    if (!visit(Component{name == ".." ? Kind::Parent : Kind::Name, name})) return;
  }
}

std::vector<Component> components(std::string_view text) {
  std::vector<Component> out;
  for_each_component(text, [&](Component c) {
    out.push_back(c);
    return true;
  });
  return out;
}

}  // namespace

std::strong_ordering compare_text(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  if (n > 0) {
    const int c = std::memcmp(a.data(), b.data(), n);
    if (c != 0) return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
  }
  return a.size() <=> b.size();
}

std::strong_ordering compare_paths(const fs::path& a, const fs::path& b) { return compare_paths(a.native(), b.native()); }

std::strong_ordering compare_paths(const std::string& a, const std::string& b) {
  const auto left = components(a);
  const auto right = components(b);
  const std::size_t n = std::min(left.size(), right.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (left[i].kind != right[i].kind) return left[i].kind <=> right[i].kind;
    if (left[i].kind == Kind::Name) {
      if (auto c = compare_text(left[i].name, right[i].name); c != 0) return c;
    }
  }
  return left.size() <=> right.size();
}

std::size_t path_depth(const fs::path& path) {
  std::size_t depth = 0;
  for_each_component(path.native(), [&](Component) {
    ++depth;
    return true;
  });
  return depth;
}

std::vector<std::size_t> folder_children_order(const std::vector<std::string>& names) {
  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) keys.emplace_back(platform::unicode_lower(names[i]), i);
  std::stable_sort(keys.begin(), keys.end(),
                   [](const auto& a, const auto& b) { return compare_text(a.first, b.first) < 0; });
  std::vector<std::size_t> order;
  order.reserve(keys.size());
  for (const auto& k : keys) order.push_back(k.second);
  return order;
}

}  // namespace brenza::scan
