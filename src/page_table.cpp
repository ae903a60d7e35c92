/*
 * Serves built-in pages from a table of Brotli-packed entries and unpacks each entry at most once.
 * lookup finds the entry by exact path and, under one process-wide lock, decodes it on first use
 * into a cache keyed by the entry's address. Later calls return views into that cache. A failed
 * decode is cached too, so that entry keeps returning nothing. unpacked_count reports how many
 * decodes were attempted, and content_type picks a MIME type from the path's suffix.
 */
#include "page_table.h"

#include <brotli/decode.h>

#include <mutex>
#include <unordered_map>

namespace brenza::pages {

namespace {

struct Unpacked {
  std::mutex lock;
  // Node-based: a kept entry's bytes never move while others are added.
  std::unordered_map<const PageEntry*, std::optional<std::string>> bytes;
  // Counts decode attempts, successful or not, with at most one per entry.
  std::size_t count = 0;
};

Unpacked& unpacked() {
  static Unpacked* kept = new Unpacked;  // never destroyed: pages may be served while the program ends
  return *kept;
}

std::optional<std::string> unpack(const PageEntry& entry) {
  // The output buffer has exactly the expected length; a stream that unpacks to more or fewer
  // bytes fails.
  std::string plain(entry.plain_size, '\0');
  size_t size = plain.size();
  auto status = BrotliDecoderDecompress(entry.packed.size(), entry.packed.data(), &size,
                                        reinterpret_cast<uint8_t*>(plain.data()));
  if (status != BROTLI_DECODER_RESULT_SUCCESS || size != entry.plain_size) return std::nullopt;
  return plain;
}

}  // namespace

std::optional<std::string_view> lookup(std::span<const PageEntry> table, std::string_view path) {
  for (const auto& entry : table) {
    if (path != entry.path) continue;
    Unpacked& kept = unpacked();
    // The lock is held across decoding, so concurrent callers wait rather than unpacking the same
    // entry twice.
    std::lock_guard hold(kept.lock);
    auto found = kept.bytes.find(&entry);
    if (found == kept.bytes.end()) {
      ++kept.count;
      found = kept.bytes.emplace(&entry, unpack(entry)).first;
    }
    if (!found->second) return std::nullopt;
    // The view points into the never-destroyed, node-based cache, so it stays valid for the rest
    // of the run.
    return std::string_view(*found->second);
  }
  return std::nullopt;
}

std::size_t unpacked_count() {
  Unpacked& kept = unpacked();
  std::lock_guard hold(kept.lock);
  return kept.count;
}

std::string_view content_type(std::string_view path) {
  struct Type {
    std::string_view ext, type;
  };
  static constexpr Type kTypes[] = {
      {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
      {".svg", "image/svg+xml"}, {".png", "image/png"}, {".ico", "image/x-icon"},
      {".json", "application/json"}, {".woff2", "font/woff2"}, {".txt", "text/plain; charset=utf-8"},
  };
  for (const auto& t : kTypes) {
    // Case-sensitive suffix match: "a.html" is HTML, while "a.HTML" falls through to
    // application/octet-stream.
    if (path.size() >= t.ext.size() && path.substr(path.size() - t.ext.size()) == t.ext) return t.type;
  }
  return "application/octet-stream";
}

}  // namespace brenza::pages
