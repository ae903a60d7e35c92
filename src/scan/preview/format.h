// What a preview can show: the kind of a file from its first bytes and its extension, the size each kind
// may have, and the decoding of a text file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace brenza::scan::preview {

enum class PreviewKind : std::uint8_t {
  none = 0,
  text = 1,
  png = 2,
  jpeg = 3,
  gif = 4,
  webp = 5,
  bmp = 6,
  pdf = 7,
  mp4 = 8,
  webm = 9,
  mp3 = 10,
  wav = 11,
  ogg = 12,
  flac = 13,
  m4a = 14,
};

inline constexpr std::string_view kUnsupportedFormat = "La vista previa no está disponible para este formato.";
inline constexpr std::string_view kUnknownEncoding =
    "No se reconoce la codificación del texto. Se admite UTF-8 y UTF-16 con marca de orden.";
inline constexpr std::string_view kBadUtf16 = "No se pudo leer el texto UTF-16.";

inline constexpr std::uint64_t kTextLimit = 131'072;
inline constexpr std::uint64_t kImageLimit = 20ull << 20;
inline constexpr std::uint64_t kPdfLimit = 32ull << 20;
inline constexpr std::uint64_t kMediaLimit = 64ull << 20;
inline constexpr std::uint64_t kThumbnailLimit = 1ull << 20;
// How many bytes of the start of a file decide its kind.
inline constexpr std::size_t kHeadSize = 32;

// The image kind (png to bmp) whose signature `bytes` begin with, else none.
PreviewKind sniff_image(std::string_view bytes);

// The kind of a file: an image signature first, else its extension with the signature that extension
// requires. None when the file cannot be previewed.
PreviewKind preview_kind(const std::filesystem::path& path, std::string_view head);

// The largest file a kind serves (text: how much of it is read).
std::uint64_t read_limit(PreviewKind kind);

// The 16-bit units of consecutive byte pairs; a trailing odd byte is ignored.
std::vector<char16_t> utf16_units_from_bytes(std::string_view bytes, bool big_endian);

// The text of a file as UTF-8: UTF-16 with a byte-order mark, else UTF-8 (its mark skipped). `truncated`
// says the bytes were cut at the read limit, so that a character cut there is forgiven.
Result<std::string> decode_preview_text(std::string_view bytes, bool truncated);

}  // namespace brenza::scan::preview
