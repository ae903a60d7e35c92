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

// Reads the components of a path one at a time: the root, then the names between separators (empty names
// and "." are skipped).
class ComponentCursor {
 public:
  explicit ComponentCursor(std::string_view text) : text_(text) {
    if (!text_.empty() && text_[0] == '/') {
      root_ = true;
      i_ = 1;
    }
  }
  // The next component, or false after the last.
  bool next(Component& out) {
    if (root_) {
      root_ = false;
      out = Component{Kind::Root, {}};
      return true;
    }
    while (i_ < text_.size()) {
      std::size_t end = text_.find('/', i_);
      if (end == std::string_view::npos) end = text_.size();
      const std::string_view name = text_.substr(i_, end - i_);
      i_ = end + 1;
      if (name.empty() || name == ".") continue;
      out = Component{name == ".." ? Kind::Parent : Kind::Name, name};
      return true;
    }
    return false;
  }

 private:
  std::string_view text_;
  std::size_t i_ = 0;
  bool root_ = false;
};

// The components of a folder's path, then those of a name in it.
class JoinedCursor {
 public:
  JoinedCursor(std::string_view folder, std::string_view name) : folder_(folder), name_(name) {}
  bool next(Component& out) { return folder_.next(out) || name_.next(out); }

 private:
  ComponentCursor folder_;
  ComponentCursor name_;
};

template <class Cursor>
std::strong_ordering compare_cursors(Cursor& left, Cursor& right) {
  for (;;) {
    Component l{};
    Component r{};
    const bool has_left = left.next(l);
    const bool has_right = right.next(r);
    if (!has_left || !has_right) return has_left <=> has_right;  // the shorter path first
    if (l.kind != r.kind) return l.kind <=> r.kind;
    if (l.kind == Kind::Name) {
      if (auto c = compare_text(l.name, r.name); c != 0) return c;
    }
  }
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
  // Sorting many paths calls this often: the components are compared as they are read, nothing is allocated.
  ComponentCursor left(a);
  ComponentCursor right(b);
  return compare_cursors(left, right);
}

std::strong_ordering compare_paths(std::string_view folder_a, std::string_view name_a, std::string_view folder_b,
                                   std::string_view name_b) {
  // A name never starts with '/': its components simply follow the folder's.
  JoinedCursor left(folder_a, name_a);
  JoinedCursor right(folder_b, name_b);
  return compare_cursors(left, right);
}

std::size_t path_depth(const fs::path& path) {
  ComponentCursor cursor(path.native());
  std::size_t depth = 0;
  for (Component c{}; cursor.next(c);) ++depth;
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
