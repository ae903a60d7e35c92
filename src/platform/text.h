// Text helpers for names and paths: lossy UTF-8, Unicode lower case (ICU, root locale, never the process
// locale), white-space trimming and the extension of a file name.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brenza::platform {

// The bytes decoded as UTF-8; every invalid sequence (a maximal ill-formed part) becomes U+FFFD.
std::string utf8_lossy(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

// Full Unicode lower case of UTF-8 text (one character may become several; the final sigma rule applies).
// Invalid sequences are replaced first.
std::string unicode_lower(std::string_view text);

// The text without Unicode white space (the White_Space property) at either end.
std::string_view trim_unicode_space(std::string_view text);

char ascii_lower(char c);
// The value of a hexadecimal digit (either case); -1 for any other character.
inline int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
std::string ascii_lower(std::string_view text);
bool ascii_iequals(std::string_view a, std::string_view b);

// The text after the last dot of a file name, when that dot is not the name's first character. A name
// without such a dot has none; a name ending in a dot has the empty extension.
std::optional<std::string_view> file_extension(std::string_view name);

}  // namespace brenza::platform
