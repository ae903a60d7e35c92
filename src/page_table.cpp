#include "page_table.h"

#include <brotli/decode.h>

namespace brenza::pages {

std::optional<std::string> lookup(std::span<const PageEntry> table, std::string_view path) {
  for (const auto& entry : table) {
    if (path != entry.path) continue;
    std::string plain(entry.plain_size, '\0');
    size_t size = plain.size();
    auto status = BrotliDecoderDecompress(entry.packed.size(), entry.packed.data(), &size,
                                          reinterpret_cast<uint8_t*>(plain.data()));
    if (status != BROTLI_DECODER_RESULT_SUCCESS || size != entry.plain_size) return std::nullopt;
    return plain;
  }
  return std::nullopt;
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
    if (path.size() >= t.ext.size() && path.substr(path.size() - t.ext.size()) == t.ext) return t.type;
  }
  return "application/octet-stream";
}

}  // namespace brenza::pages
