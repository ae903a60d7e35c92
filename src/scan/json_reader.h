// Strict readers for the records and enumerations that pages send and that the program stores. A record
// is a JSON object whose members are matched by exact name (others ignored), or an array of its member
// values in declared order; an enumeration is its variant name, or an object whose single member is the
// variant name with the value null. Messages follow the command layer's reader style.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "command.h"

namespace brenza::scan::json {

namespace fs = std::filesystem;

// Thrown by the readers below; `message` is the reader's text (no key or command prefix).
struct DecodeError {
  std::string message;
};

[[noreturn]] void fail(std::string message);

std::uint64_t read_u64(const Json& value);
std::uint32_t read_u32(const Json& value);
std::uint8_t read_u8(const Json& value);
std::int64_t read_i64(const Json& value);
bool read_bool(const Json& value);
// Texts and paths holding U+0000 are refused: a path would be cut short.
std::string read_string(const Json& value);
fs::path read_path(const Json& value);
std::vector<std::string> read_strings(const Json& value);
std::vector<fs::path> read_paths(const Json& value);

// Null gives none; anything else goes to `read_value`.
template <class T>
std::optional<T> read_optional(const Json& value, T (*read_value)(const Json&)) {
  if (value.is_null()) return std::nullopt;
  return read_value(value);
}

// The index of the variant named by `value` among `names`.
std::size_t read_variant(const Json& value, std::span<const std::string_view> names);

// One member of a record: its name, whether the object form requires it, and how its value is read.
struct Member {
  std::string_view name;
  bool required;
  std::function<void(const Json&)> read;
};

// Reads a record called `type_name` ("Options"). The array form must hold exactly as many values as there
// are members, or, when `array_may_be_short`, at most that many (missing ones keep their defaults).
void read_record(const Json& value, std::string_view type_name, std::span<const Member> members,
                 bool array_may_be_short = false);

}  // namespace brenza::scan::json
