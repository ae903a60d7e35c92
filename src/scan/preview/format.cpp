/*
 * Decides how a file can be previewed and turns preview bytes into UTF-8 text. preview_kind first
 * sniffs the leading bytes for an image format, whatever the name says. Otherwise the lower-cased
 * extension picks a kind from the table, which is kept only if the head carries that kind's
 * signature. read_limit gives the byte limit for a kind. decode_preview_text accepts UTF-16 with a
 * byte-order mark, or UTF-8 with or without one; when the bytes were cut at a limit, an incomplete
 * last character is dropped instead of failing.
 */
#include "scan/preview/format.h"

#include <array>

namespace brenza::scan::preview {

namespace {

bool starts_with(std::string_view bytes, std::string_view prefix, std::size_t at = 0) {
  return bytes.size() >= at + prefix.size() && bytes.substr(at, prefix.size()) == prefix;
}

std::uint8_t byte(std::string_view bytes, std::size_t at) { return static_cast<std::uint8_t>(bytes[at]); }

// The extension of the file name in ASCII lower case; none for a name that starts with its only dot or an
// extension that is not UTF-8.
std::optional<std::string> extension_of(const std::filesystem::path& path);

bool valid_utf8(std::string_view s, std::size_t& good_end);

struct ExtensionRule {
  std::string_view extension;
  PreviewKind kind;
};

// Lookup is by exact match of the lower-cased extension; an extension absent from here gives no
// preview kind.
constexpr std::array kExtensions{
    ExtensionRule{"txt", PreviewKind::text},  ExtensionRule{"csv", PreviewKind::text},
    ExtensionRule{"tsv", PreviewKind::text},  ExtensionRule{"log", PreviewKind::text},
    ExtensionRule{"ini", PreviewKind::text},  ExtensionRule{"xml", PreviewKind::text},
    ExtensionRule{"yml", PreviewKind::text},  ExtensionRule{"md", PreviewKind::text},
    ExtensionRule{"json", PreviewKind::text}, ExtensionRule{"yaml", PreviewKind::text},
    ExtensionRule{"pdf", PreviewKind::pdf},   ExtensionRule{"mp4", PreviewKind::mp4},
    ExtensionRule{"m4v", PreviewKind::mp4},   ExtensionRule{"mov", PreviewKind::mp4},
    ExtensionRule{"webm", PreviewKind::webm}, ExtensionRule{"mp3", PreviewKind::mp3},
    ExtensionRule{"wav", PreviewKind::wav},   ExtensionRule{"ogg", PreviewKind::ogg},
    ExtensionRule{"oga", PreviewKind::ogg},   ExtensionRule{"opus", PreviewKind::ogg},
    ExtensionRule{"flac", PreviewKind::flac}, ExtensionRule{"m4a", PreviewKind::m4a},
};

bool has_signature(PreviewKind kind, std::string_view head) {
  switch (kind) {
    case PreviewKind::text: return true;
    case PreviewKind::pdf: return starts_with(head, "%PDF-");
    case PreviewKind::mp4:
    case PreviewKind::m4a: return starts_with(head, "ftyp", 4);
    case PreviewKind::webm: return starts_with(head, "\x1A\x45\xDF\xA3");
    // An ID3 tag, or a first byte 0xFF followed by one whose top three bits are set, that is
    // eleven leading one bits.
    case PreviewKind::mp3: return starts_with(head, "ID3") || (head.size() >= 2 && byte(head, 0) == 0xFF && byte(head, 1) >= 0xE0);
    case PreviewKind::wav: return starts_with(head, "RIFF") && starts_with(head, "WAVE", 8);
    case PreviewKind::ogg: return starts_with(head, "OggS");
    case PreviewKind::flac: return starts_with(head, "fLaC");
    default: return false;
  }
}

std::optional<std::string> extension_of(const std::filesystem::path& path) {
  const std::string name = path.filename().native();
  const auto dot = name.rfind('.');
  // No dot, or a dot only at the front as in .profile, means no extension; for a.tar.gz the last
  // dot gives gz.
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  std::string ext = name.substr(dot + 1);
  std::size_t good = 0;
  if (!valid_utf8(ext, good)) return std::nullopt;
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext;
}

// Whether `s` is valid UTF-8; `good_end` is the end of the last complete character before the first fault.
bool valid_utf8(std::string_view s, std::size_t& good_end) {
  std::size_t i = 0;
  // On each failure good_end is the start of the offending character, so everything before it is
  // complete, valid text.
  while (i < s.size()) {
    const std::uint8_t c = byte(s, i);
    std::size_t len = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      len = 1;
      cp = c;
    } else if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else {
      good_end = i;
      return false;
    }
    for (std::size_t k = 1; k < len; ++k) {
      // A continuation byte missing because the string ends counts as a fault here; cut_character
      // tells that case apart.
      if (i + k >= s.size() || (byte(s, i + k) & 0xC0) != 0x80) {
        good_end = i;
        return false;
      }
      cp = (cp << 6) | (byte(s, i + k) & 0x3F);
    }
    const bool overlong = (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      good_end = i;
      return false;
    }
    i += len;
  }
  good_end = i;
  return true;
}

// Whether the bytes from `from` to the end are the start of one character that the end cut short.
bool cut_character(std::string_view s, std::size_t from) {
  const std::size_t rest = s.size() - from;
  // A character cut short leaves one to three bytes, so an empty or longer tail is not a cut.
  if (rest == 0 || rest > 3) return false;
  const std::uint8_t c = byte(s, from);
  std::size_t len = 0;
  if (c >= 0xC2 && c <= 0xDF) len = 2;
  else if (c >= 0xE0 && c <= 0xEF) len = 3;
  else if (c >= 0xF0 && c <= 0xF4) len = 4;
  // A byte that starts no multi-byte character leaves len at 0 and returns false here, as does a
  // tail already as long as its character.
  if (rest >= len) return false;
  for (std::size_t k = 1; k < rest; ++k) {
    const std::uint8_t b = byte(s, from + k);
    if ((b & 0xC0) != 0x80) return false;
    // The second byte of these leads has a narrower range (no overlong form, no surrogate, nothing past U+10FFFF).
    if (k == 1 && ((c == 0xE0 && b < 0xA0) || (c == 0xED && b > 0x9F) || (c == 0xF0 && b < 0x90) ||
                   (c == 0xF4 && b > 0x8F))) {
      return false;
    }
  }
  return true;
}

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

Result<std::string> decode_utf16(std::string_view bytes, bool big_endian, bool lenient) {
  const std::vector<char16_t> units = utf16_units_from_bytes(bytes, big_endian);
  std::string out;
  out.reserve(units.size() * 3);
  for (std::size_t i = 0; i < units.size(); ++i) {
    const std::uint32_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      if (!lenient) return Error::message(std::string(kBadUtf16));
      append_utf8(out, 0xFFFD);
    } else {
      append_utf8(out, u);
    }
  }
  return out;
}

}  // namespace

PreviewKind sniff_image(std::string_view b) {
  if (starts_with(b, "\x89PNG\r\n\x1A\n")) return PreviewKind::png;
  if (starts_with(b, "\xFF\xD8\xFF")) return PreviewKind::jpeg;
  if (starts_with(b, "GIF87a") || starts_with(b, "GIF89a")) return PreviewKind::gif;
  if (b.size() >= 12 && starts_with(b, "RIFF") && starts_with(b, "WEBP", 8)) return PreviewKind::webp;
  // BMP needs at least 18 bytes and zero in the four bytes at offset 6.
  if (b.size() >= 18 && starts_with(b, "BM") && b.substr(6, 4) == std::string_view("\0\0\0\0", 4)) {
    return PreviewKind::bmp;
  }
  return PreviewKind::none;
}

PreviewKind preview_kind(const std::filesystem::path& path, std::string_view head) {
  // Image content wins over the extension, so PNG bytes named .txt preview as an image.
  if (const PreviewKind image = sniff_image(head); image != PreviewKind::none) return image;
  const auto ext = extension_of(path);
  if (!ext) return PreviewKind::none;
  for (const auto& rule : kExtensions) {
    // The first matching rule decides; a signature mismatch gives none rather than trying another
    // rule.
    if (rule.extension == *ext) return has_signature(rule.kind, head) ? rule.kind : PreviewKind::none;
  }
  return PreviewKind::none;
}

std::uint64_t read_limit(PreviewKind kind) {
  switch (kind) {
    case PreviewKind::text: return kTextLimit;
    case PreviewKind::png:
    case PreviewKind::jpeg:
    case PreviewKind::gif:
    case PreviewKind::webp:
    case PreviewKind::bmp: return kImageLimit;
    case PreviewKind::pdf: return kPdfLimit;
    default: return kMediaLimit;
  }
}

std::vector<char16_t> utf16_units_from_bytes(std::string_view bytes, bool big_endian) {
  std::vector<char16_t> units;
  units.reserve(bytes.size() / 2);
  // A trailing odd byte is dropped: bytes 41 00 42 make the single unit 0x0041 in little-endian
  // order.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const std::uint16_t first = byte(bytes, i), second = byte(bytes, i + 1);
    units.push_back(static_cast<char16_t>(big_endian ? (first << 8) | second : (second << 8) | first));
  }
  return units;
}

Result<std::string> decode_preview_text(std::string_view bytes, bool truncated) {
  // FF FE means little-endian and FE FF big-endian; the mark itself is removed before decoding.
  if (bytes.size() >= 2 && (starts_with(bytes, "\xFF\xFE") || starts_with(bytes, "\xFE\xFF"))) {
    // An odd length is an error only for a complete file; truncated input is also decoded
    // leniently, with lone surrogates becoming U+FFFD.
    if (bytes.size() % 2 != 0 && !truncated) return Error::message(std::string(kUnknownEncoding));
    return decode_utf16(bytes.substr(2), byte(bytes, 0) == 0xFE, truncated);
  }
  if (starts_with(bytes, "\xEF\xBB\xBF")) bytes.remove_prefix(3);
  // A NUL byte is taken as a sign of another encoding, not text.
  if (bytes.find('\0') != std::string_view::npos) return Error::message(std::string(kUnknownEncoding));
  std::size_t good = 0;
  if (valid_utf8(bytes, good)) return std::string(bytes);
  // Example: truncated bytes ending in E2 82 stop valid_utf8 with good at E2; cut_character
  // accepts those two bytes, and the text is returned without them.
  if (truncated && cut_character(bytes, good)) return std::string(bytes.substr(0, good));
  return Error::message(std::string(kUnknownEncoding));
}

}  // namespace brenza::scan::preview
