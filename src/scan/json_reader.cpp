/*
 * Decoding helpers that read typed values out of a parsed JSON value and throw `DecodeError`
 * through `fail` on the first problem. Each reader checks the JSON kind first, reporting a wrong
 * kind with `invalid_type` and a right kind with a bad value with `invalid_value`. `read_record`
 * fills a struct from either an object, matched by member name, or an array, matched by position,
 * through each `Member`'s `read` callback. `read_variant` accepts a bare variant name or a map
 * with one key whose value is null.
 */
#include "scan/json_reader.h"

#include <limits>

namespace brenza::scan::json {

namespace {

const std::string& checked_text(const Json& value) {
  const auto& s = value.get_ref<const std::string&>();
  // A string containing U+0000 is refused wherever text or paths are read.
  if (s.find('\0') != std::string::npos) fail(invalid_value(value, "a string without U+0000"));
  return s;
}

// For `a`, `b`, `c` this gives "one of `a`, `b`, `c`"; for two names it gives "`a` or `b`".
std::string one_of(std::span<const std::string_view> names) {
  auto quoted = [](std::string_view n) { return "`" + std::string(n) + "`"; };
  if (names.empty()) return "there are no variants";
  if (names.size() == 1) return quoted(names[0]);
  if (names.size() == 2) return quoted(names[0]) + " or " + quoted(names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) out += (i ? ", " : "") + quoted(names[i]);
  return out;
}

std::size_t variant_named(const std::string& name, std::span<const std::string_view> names) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return i;
  }
  // `fail` always throws, so no index is returned on a miss.
  fail("unknown variant `" + name + "`, expected " + one_of(names));
}

// An unsigned integer no greater than `max`, named `expected` in messages.
std::uint64_t read_unsigned(const Json& value, std::uint64_t max, std::string_view expected) {
  std::string message;
  // `decode_u64` reports failure by filling `message`; an empty message means `n` holds the value.
  const std::uint64_t n = decode_u64(value, message);
  if (!message.empty()) {
    // An integer that `decode_u64` rejects, such as a negative one, is a bad value; any other kind
    // is a wrong type.
    fail(value.is_number_integer() ? invalid_value(value, expected) : invalid_type(value, expected));
  }
  // 300 read as a u8 fails here, so the narrowing casts below never truncate.
  if (n > max) fail(invalid_value(value, expected));
  return n;
}

}  // namespace

void fail(std::string message) { throw DecodeError{std::move(message)}; }

std::uint64_t read_u64(const Json& value) {
  return read_unsigned(value, std::numeric_limits<std::uint64_t>::max(), "u64");
}

std::uint32_t read_u32(const Json& value) {
  return static_cast<std::uint32_t>(read_unsigned(value, std::numeric_limits<std::uint32_t>::max(), "u32"));
}

std::uint8_t read_u8(const Json& value) {
  return static_cast<std::uint8_t>(read_unsigned(value, std::numeric_limits<std::uint8_t>::max(), "u8"));
}

std::int64_t read_i64(const Json& value) {
  // Checked before the signed test because values above the int64 maximum only fit as unsigned:
  // 2^63 is refused as an invalid value.
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) fail(invalid_value(value, "i64"));
    return static_cast<std::int64_t>(n);
  }
  // Negative integers arrive here; floats and every other kind fall through to the type error.
  if (value.is_number_integer()) return value.get<std::int64_t>();
  fail(invalid_type(value, "i64"));
}

bool read_bool(const Json& value) {
  if (!value.is_boolean()) fail(invalid_type(value, "a boolean"));
  return value.get<bool>();
}

std::string read_string(const Json& value) {
  if (!value.is_string()) fail(invalid_type(value, "a string"));
  return checked_text(value);
}

fs::path read_path(const Json& value) {
  if (!value.is_string()) fail(invalid_type(value, "path string"));
  return fs::path(checked_text(value));
}

std::vector<std::string> read_strings(const Json& value) {
  if (!value.is_array()) fail(invalid_type(value, "a sequence"));
  std::vector<std::string> out;
  out.reserve(value.size());
  // The first bad element throws, so no partial list is ever returned.
  for (const auto& item : value) out.push_back(read_string(item));
  return out;
}

std::vector<fs::path> read_paths(const Json& value) {
  if (!value.is_array()) fail(invalid_type(value, "a sequence"));
  std::vector<fs::path> out;
  out.reserve(value.size());
  for (const auto& item : value) out.push_back(read_path(item));
  return out;
}

std::size_t read_variant(const Json& value, std::span<const std::string_view> names) {
  if (value.is_string()) return variant_named(value.get<std::string>(), names);
  if (value.is_object()) {
    // An empty map or one with two keys is refused before any name is looked up.
    if (value.size() != 1) fail(invalid_value(value, "map with a single key"));
    const auto item = value.items().begin();
    const std::size_t index = variant_named(item.key(), names);
    if (!item.value().is_null()) fail(invalid_type(item.value(), "unit"));
    return index;
  }
  fail(invalid_type(value, "string or map"));
}

void read_record(const Json& value, std::string_view type_name, std::span<const Member> members,
                 bool array_may_be_short) {
  if (value.is_object()) {
    // Members in the reader's own order (sorted by name), so the first bad member by name is reported
    // before any missing one.
    std::vector<bool> seen(members.size(), false);
    // Keys that match no member are ignored; a member whose `read` throws stops decoding before
    // the check for missing members.
    for (const auto& item : value.items()) {
      for (std::size_t i = 0; i < members.size(); ++i) {
        if (members[i].name == item.key()) {
          members[i].read(item.value());
          seen[i] = true;
          break;
        }
      }
    }
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (members[i].required && !seen[i]) fail("missing field `" + std::string(members[i].name) + "`");
    }
    return;
  }
  if (value.is_array()) {
    // Elements are read by position first, so an error inside an element is reported before a
    // length error.
    const std::size_t n = std::min(value.size(), members.size());
    for (std::size_t i = 0; i < n; ++i) members[i].read(value[i]);
    // A short array is allowed only with `array_may_be_short`; the members past its end are then
    // never read.
    if (value.size() < members.size() && !array_may_be_short) {
      fail("invalid length " + std::to_string(value.size()) + ", expected struct " + std::string(type_name) +
           " with " + std::to_string(members.size()) + " elements");
    }
    if (value.size() > members.size()) {
      fail("invalid length " + std::to_string(value.size()) + ", expected fewer elements in array");
    }
    return;
  }
  fail(invalid_type(value, "struct " + std::string(type_name)));
}

}  // namespace brenza::scan::json
