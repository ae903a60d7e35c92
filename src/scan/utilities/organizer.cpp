/*
 * Computes the names the organiser proposes: the category or extension sub-folder a file goes to,
 * whether a planned folder may be used, and a free destination name found by probing numbered
 * candidates. Nothing here writes to disk; unique_destination_name only reads entry kinds and
 * records chosen keys in the caller's set, so one set must serve every file of a plan to keep two
 * proposals from sharing a name.
 */
#include "scan/utilities/organizer.h"

#include "platform/app_risk.h"
#include "platform/attributes.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace brenza::scan::utilities {

namespace {

// ASCII only and locale-independent, so accented letters never count.
bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The longest start of `text` made of whole UTF-8 characters that fits in `budget` bytes.
std::string_view cut_at_characters(std::string_view text, std::size_t budget) {
  if (text.size() <= budget) return text;
  std::size_t end = budget;
  // Step back over continuation bytes so that no character is cut in two.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace

std::string_view category_display_name(std::string_view category) {
  if (category == "image") return "Imágenes";
  if (category == "video") return "Vídeos";
  if (category == "audio") return "Audio";
  if (category == "document") return "Documentos";
  if (category == "archive") return "Comprimidos";
  return "Otros";
}

std::string destination_subfolder(std::string_view file_name, Rule rule) {
  auto ext = platform::file_extension(file_name);
  std::string lower;
  if (ext && platform::is_valid_utf8(*ext)) lower = platform::unicode_lower(*ext);
  // A missing or non-UTF-8 extension leaves lower empty, so the category rule asks file_category
  // for an empty key.
  if (rule == Rule::category) return std::string(category_display_name(platform::file_category(lower)));
  // One to twenty ASCII letters or digits: "photo.JPG" gives "Tipo - jpg"; an extension with an
  // accent or a dash goes to "Sin extensión u otros".
  const bool plain = !lower.empty() && lower.size() <= 20 &&
                     std::all_of(lower.begin(), lower.end(), [](char c) { return is_ascii_alnum(c); });
  return plain ? "Tipo - " + lower : "Sin extensión u otros";
}

bool check_destination_folder(const fs::path& path) {
  auto kind = platform::entry_kind(path);
  // A failure reading the entry yields false.
  return kind && (*kind == platform::EntryKind::folder || *kind == platform::EntryKind::missing);
}

Result<Destination> unique_destination_name(const fs::path& source, const fs::path& folder,
                                            std::set<std::string>& taken) {
  const std::string name = source.filename().native();
  if (name.empty() || name == "." || name == "..") return Error::message(std::string(kNoFileName));
  auto ext = platform::file_extension(name);
  // A non-UTF-8 extension is dropped from numbered names and a non-UTF-8 stem becomes "Archivo";
  // the first candidate still uses the original bytes.
  const std::string ext_text = ext && platform::is_valid_utf8(*ext) ? "." + std::string(*ext) : "";
  std::string_view stem = name;
  // Removes the extension and its dot from the stem.
  if (ext) stem = stem.substr(0, stem.size() - ext->size() - 1);
  const std::string stem_text = platform::is_valid_utf8(stem) ? std::string(stem) : "Archivo";

  for (unsigned n = 1; n <= 10000; ++n) {
    fs::path candidate;
    if (n == 1) {
      candidate = folder / name;
    } else {
      const std::string suffix = " (" + std::to_string(n) + ")";
      const std::size_t used = suffix.size() + ext_text.size();
      // With " (2)" and ".jpg", 8 bytes are used, leaving 237 bytes of stem.
      const std::size_t budget = used > kNumberedNameBudget ? 0 : kNumberedNameBudget - used;
      const std::string_view cut = cut_at_characters(stem_text, budget);
      // When nothing of the stem fits, the candidate falls back to "Archivo (n)" without the
      // extension.
      candidate = folder / (cut.empty() ? "Archivo" + suffix : std::string(cut) + suffix + ext_text);
    }
    std::string key = platform::path_key(candidate);
    // Names already proposed in this plan are skipped before the disk is asked.
    if (taken.contains(key)) continue;
    auto kind = platform::entry_kind(candidate);
    // An entry that cannot be examined ends the search instead of being skipped.
    if (!kind) return kind.error();
    // Any existing entry, a folder or link included, makes the name unavailable.
    if (*kind != platform::EntryKind::missing) continue;
    taken.insert(std::move(key));
    // conflict is true whenever the file's own name could not be kept.
    return Destination{std::move(candidate), n > 1};
  }
  return Error::message(std::string(kNoFreeName));
}

}  // namespace brenza::scan::utilities
