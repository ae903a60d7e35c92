#include "scan/result_group.h"

#include <mutex>
#include <set>

namespace brenza::scan {

const std::string& Caution::intern(std::string_view text) {
  static std::mutex lock;
  static std::set<std::string, std::less<>> texts;  // a tree: a text, once in, never moves
  std::lock_guard guard(lock);
  auto it = texts.find(text);
  if (it == texts.end()) it = texts.emplace(text).first;
  return *it;
}

}  // namespace brenza::scan
