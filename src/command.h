// The command protocol: one call from a page (a name, one JSON object of arguments, the calling window)
// and exactly one reply (a JSON value, raw bytes, or an error text).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace brenza {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

struct Reply {
  enum class Kind {
    JsonText,   // success: `body` is compact JSON text
    Bytes,      // success: `body` holds raw bytes
    Rejection,  // the command refused: `body` is the error text shown to the user
    Refused,    // the calling window may not use the command (shell's own text)
    NotFound,   // no command of that name (shell's own text)
  };
  Kind kind = Kind::JsonText;
  std::string body;

  bool success() const { return kind == Kind::JsonText || kind == Kind::Bytes; }

  // Writes `value` as compact JSON; a value that cannot be written becomes a rejection with the writer's message.
  static Reply json(const OrderedJson& value);
  static Reply null() { return {Kind::JsonText, "null"}; }
  static Reply bytes(std::string raw) { return {Kind::Bytes, std::move(raw)}; }
  static Reply reject(std::string text) { return {Kind::Rejection, std::move(text)}; }
};

// Accepts exactly one reply, on the main thread.
using ReplySink = std::function<void(Reply)>;

struct CommandCall {
  std::string name;
  Json args;           // the page's argument object
  std::string window;  // label of the calling window, supplied by the host
  ReplySink reply;
};

// Deepest nesting of objects and arrays a call's body may hold, the body itself being the first level. The
// pages' own bodies use four levels at most.
inline constexpr std::size_t kMaxBodyDepth = 64;

// Why a call's body was refused before any command saw it.
struct BodyFault {
  enum class Kind {
    NotJson,   // not one JSON value
    TooDeep,   // more than kMaxBodyDepth levels
    Repeated,  // an object gives a member twice: which value the page meant would be a guess
  };
  Kind kind = Kind::NotJson;
  // Repeated: the member of the body's object that holds the repeat (empty when the body is not an
  // object), and the name given twice.
  std::string key = {};
  std::string member = {};
};

// A call's body read as its argument object. An empty body is an empty object. The reading stops at the
// first fault, so its cost stays linear in the body whatever the body holds; `args` is then discarded.
struct CallBody {
  Json args;
  std::optional<BodyFault> fault;
  // The first reading's work, counted: one step for each value, name, opening and closing met and one for
  // each comparison of two names of an object. Its own bound is linear in the body's size.
  std::size_t steps = 0;
};
CallBody parse_call_body(std::string_view body);

// The rejection text of a refused body, for the command it was sent to.
std::string body_fault_text(std::string_view command, const BodyFault& fault);

// A failed argument: the call is rejected with `text()` and its body never runs.
class ArgumentError : public std::exception {
 public:
  explicit ArgumentError(std::string text) : text_(std::move(text)) {}
  const char* what() const noexcept override { return text_.c_str(); }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// Strict decoding of a command's arguments, one key at a time, in the command's own order. The first
// failure throws ArgumentError with "invalid args `key` for command `name`: " and the reader's message.
class Args {
 public:
  Args(std::string_view command, const Json& args) : command_(command), args_(args) {}

  std::uint64_t u64(std::string_view key) const;
  std::uint32_t u32(std::string_view key) const;
  bool boolean(std::string_view key) const;
  // A text holding U+0000 is refused: a path would be cut short.
  std::string text(std::string_view key) const;
  std::vector<std::string> texts(std::string_view key) const;
  std::optional<bool> optional_bool(std::string_view key) const;
  std::optional<std::uint64_t> optional_u64(std::string_view key) const;
  // The value of a required key, for records that their owners decode: a missing key fails here; any value,
  // null included, goes to the record's own reader, whose message names the record it expected.
  const Json& record(std::string_view key) const;

  [[noreturn]] void fail(std::string_view key, const std::string& message) const;
  const std::string& command() const { return command_; }

 private:
  const Json* find(std::string_view key) const;
  const Json& required(std::string_view key) const;

  std::string command_;
  const Json& args_;
};

// Reader messages, shared with the decoders of records.
std::string describe_unexpected(const Json& value);
std::string invalid_type(const Json& value, std::string_view expected);
std::string invalid_value(const Json& value, std::string_view expected);
std::uint64_t decode_u64(const Json& value, std::string& message);

}  // namespace brenza
