// The built pages, compiled into the programs: one raw Brotli stream per file of the page build (the build
// folder's dist/), keyed by its path.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace brenza::pages {

struct PageEntry {
  const char* path;                         // "/index.html", "/assets/main-1a2b3c4d.js", ...
  std::span<const unsigned char> packed;    // raw Brotli stream
  std::size_t plain_size;
};

// The table generated from the page build at build time. Only the two programs link it (brenza_pages); the
// core is handed it at start (build_context_on_own_thread).
std::span<const PageEntry> embedded_pages();

// The decompressed bytes of the entry whose key equals `path` exactly, or nothing. Each entry is
// decompressed once, when first asked for, and its bytes are kept for the life of the program (a page is
// asked for on every load, and a local client may ask for one thousands of times): the table must live as
// long, as the embedded one does. Safe to call from any thread.
std::optional<std::string_view> lookup(std::span<const PageEntry> table, std::string_view path);

// How many times an entry has been decompressed since the program started, for tests.
std::size_t unpacked_count();

// The content type to serve a page file with, chosen by its extension.
std::string_view content_type(std::string_view path);

}  // namespace brenza::pages
