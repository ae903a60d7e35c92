/*
 * Reads a UUID from its text forms and rewrites it as 36 lower-case characters, with hyphens after
 * the 8th, 12th, 16th and 20th digits.
 */
#include "uuid_text.h"

#include "platform/text.h"

namespace brenza {

std::optional<std::string> parse_uuid_text(std::string_view text, bool urn_any_case) {
  constexpr std::string_view kUrn = "urn:uuid:";
  // The prefix alone, with nothing after it, is not taken as a URN.
  const bool urn = text.size() > kUrn.size() && (urn_any_case ? platform::ascii_iequals(text.substr(0, kUrn.size()), kUrn)
                                                              : text.starts_with(kUrn));
  if (urn) {
    text.remove_prefix(kUrn.size());
    // After the prefix only the hyphenated form is accepted; braces or 32 bare digits give none.
    if (text.size() != 36) return std::nullopt;
  } else if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    text = text.substr(1, 36);
  }
  const bool hyphenated = text.size() == 36;
  if (!hyphenated && text.size() != 32) return std::nullopt;
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  std::size_t digits = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (hyphenated && (i == 8 || i == 13 || i == 18 || i == 23)) {
      if (text[i] != '-') return std::nullopt;
      continue;
    }
    const int v = platform::hex_digit_value(text[i]);
    if (v < 0) return std::nullopt;
    // Hyphens are placed by digit count rather than input position, so 32 bare digits come out
    // hyphenated too.
    if (digits == 8 || digits == 12 || digits == 16 || digits == 20) out.push_back('-');
    out.push_back(kDigits[v]);
    ++digits;
  }
  return out;
}

}  // namespace brenza
