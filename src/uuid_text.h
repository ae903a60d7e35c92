// UUIDs written as text: the forms the program accepts when it reads one.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brenza {

// A UUID given as 32 hexadecimal digits, in the hyphenated 8-4-4-4-12 form, in that form between braces,
// or after the prefix "urn:uuid:" (in any letter case when `urn_any_case`), digits in either case; returned
// in the 36-character lower-case hyphenated form. Anything else gives none.
std::optional<std::string> parse_uuid_text(std::string_view text, bool urn_any_case = false);

}  // namespace brenza
