// The review scope of a finished scan and the folders the user hides from its review. A hidden folder
// hides every file below it, at any depth, from the results pages, the previews and the file actions;
// its copies elsewhere stay listed. The exclusions belong to one scan and are never stored on disk.
//
// Keys are path keys: the display text without trailing '/', compared byte for byte and case-sensitively,
// so /x/Fotos and /x/fotos are different folders and "/" (key "") hides everything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app.h"
#include "command.h"
#include "platform/result.h"

namespace brenza::scan {

class Scanner;
class ScanState;

inline constexpr std::string_view kWaitForScan = "Espera a que termine la búsqueda.";
inline constexpr std::string_view kWaitForOperation = "Espera a que termine la operación en curso.";
inline constexpr std::string_view kScopeMissing = "No se encontraron las carpetas del análisis.";
inline constexpr std::string_view kChooseFolder = "Selecciona una carpeta de este equipo.";
inline constexpr std::string_view kFolderCheckFailed = "No se pudo comprobar la carpeta ";

// A scan's hidden folders: path key -> display path, in key order.
using ReviewExclusions = std::map<std::string, std::string>;

// True when a folder above `text` (a file's display path) is hidden: the part of the text before each
// '/' is looked up, from the last '/' to the first. The whole text itself is not looked up.
bool is_review_excluded(const ReviewExclusions& map, std::string_view text);
// Hides the folder; an entry with the same key takes the new display path.
void add_review_exclusion(ReviewExclusions& map, std::string display_path);
// Shows the folder again; a text that matches no key changes nothing.
void remove_review_exclusion(ReviewExclusions& map, std::string_view text);

// The keys of a scan's review exclusions, copied once (under the lock, briefly) for the many visibility
// tests of one request; later changes of the map do not reach the copy.
class ReviewKeys {
 public:
  ReviewKeys() = default;
  explicit ReviewKeys(const ReviewExclusions& map);
  static ReviewKeys of(ScanState& state);

  bool empty() const { return keys_.empty(); }
  // Same rule as `is_review_excluded`.
  bool excludes(std::string_view text) const;

 private:
  // Up to this many keys are compared one by one; beyond it they are searched.
  static constexpr std::size_t kDirectTestLimit = 16;
  bool contains(std::string_view key) const;
  std::vector<std::string> keys_;  // sorted by bytes
};

// The visibility tests of the many files of one request: the answer for the files of one parent folder is
// worked out once, since copies gather in few folders. The texts handed in must outlive the memo.
class FolderMemo {
 public:
  explicit FolderMemo(const ReviewKeys& keys) : keys_(keys) {}
  // Same rule as `is_review_excluded`.
  bool excludes(std::string_view text);

 private:
  const ReviewKeys& keys_;
  std::unordered_map<std::string_view, bool> folders_;  // parent folder -> hidden
};

// What a finished scan covered, and which folders are hidden from its review.
struct ReviewScope {
  std::vector<std::string> roots;     // display paths of the scan's roots, as the options gave them
  std::vector<std::string> skipped;   // display paths of the scan's own exclusions
  std::vector<std::string> excluded;  // display paths of the hidden folders, in key order
  bool recursive = false;
  bool hidden = false;
  bool system = false;
};

Result<ReviewScope> review_scope(Scanner& scanner, std::uint64_t id);
// Hides the folders of `add` and shows those of `remove` again: every `add` entry is checked first (the
// first that fails refuses the whole change), then, in one hold of the map's lock, the removals and
// after them the additions. A folder named in both lists ends hidden.
Result<void> change_review_folders(Scanner& scanner, std::uint64_t id, const std::vector<std::string>& add,
                                   const std::vector<std::string>& remove);

OrderedJson serialize_review_scope(const ReviewScope& scope);

// Command bodies.
Reply review_scope_command(App& app, const CommandCall& call, const Args& args);
Reply change_review_folders_command(App& app, const CommandCall& call, const Args& args);

}  // namespace brenza::scan
