#include "command.h"

#include <cstddef>
#include <iterator>
#include <limits>
#include <set>

namespace brenza {

Reply Reply::json(const OrderedJson& value) {
  try {
    return {Kind::JsonText, value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::strict)};
  } catch (const std::exception& e) {
    return reject(e.what());
  }
}

std::string describe_unexpected(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
    case Json::value_t::number_float: return "floating point `" + value.dump() + "`";
    case Json::value_t::string:
      return "string " + value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

std::string invalid_type(const Json& value, std::string_view expected) {
  return "invalid type: " + describe_unexpected(value) + ", expected " + std::string(expected);
}

std::string invalid_value(const Json& value, std::string_view expected) {
  return "invalid value: " + describe_unexpected(value) + ", expected " + std::string(expected);
}

// An unsigned 64-bit integer written without fraction or exponent; `message` is set on failure.
std::uint64_t decode_u64(const Json& value, std::string& message) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    // The parser stores only negative integers signed, but a value built in the program may be a signed 42.
    const auto n = value.get<std::int64_t>();
    if (n >= 0) return static_cast<std::uint64_t>(n);
    message = invalid_value(value, "u64");
    return 0;
  }
  message = invalid_type(value, "u64");
  return 0;
}

const Json* Args::find(std::string_view key) const {
  if (!args_.is_object()) return nullptr;
  auto it = args_.find(key);
  return it == args_.end() ? nullptr : &*it;
}

void Args::fail(std::string_view key, const std::string& message) const {
  throw ArgumentError("invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + message);
}

const Json& Args::required(std::string_view key) const {
  const Json* value = find(key);
  if (value == nullptr) fail(key, "command " + command_ + " missing required key " + std::string(key));
  return *value;
}

std::uint64_t Args::u64(std::string_view key) const {
  std::string message;
  std::uint64_t n = decode_u64(required(key), message);
  if (!message.empty()) fail(key, message);
  return n;
}

std::uint32_t Args::u32(std::string_view key) const {
  const Json& value = required(key);
  std::string message;
  std::uint64_t n = decode_u64(value, message);
  if (!message.empty()) fail(key, message == invalid_value(value, "u64") ? invalid_value(value, "u32")
                                                                           : invalid_type(value, "u32"));
  if (n > std::numeric_limits<std::uint32_t>::max()) fail(key, invalid_value(value, "u32"));
  return static_cast<std::uint32_t>(n);
}

bool Args::boolean(std::string_view key) const {
  const Json& value = required(key);
  if (!value.is_boolean()) fail(key, invalid_type(value, "a boolean"));
  return value.get<bool>();
}

std::string Args::text(std::string_view key) const {
  const Json& value = required(key);
  if (!value.is_string()) fail(key, invalid_type(value, "a string"));
  const auto& s = value.get_ref<const std::string&>();
  if (s.find('\0') != std::string::npos) fail(key, invalid_value(value, "a string without U+0000"));
  return s;
}

std::vector<std::string> Args::texts(std::string_view key) const {
  const Json& value = required(key);
  if (!value.is_array()) fail(key, invalid_type(value, "a sequence"));
  std::vector<std::string> out;
  out.reserve(value.size());
  for (const auto& item : value) {
    if (!item.is_string()) fail(key, invalid_type(item, "a string"));
    const auto& s = item.get_ref<const std::string&>();
    if (s.find('\0') != std::string::npos) fail(key, invalid_value(item, "a string without U+0000"));
    out.push_back(s);
  }
  return out;
}

std::optional<bool> Args::optional_bool(std::string_view key) const {
  const Json* value = find(key);
  if (value == nullptr || value->is_null()) return std::nullopt;
  if (!value->is_boolean()) fail(key, invalid_type(*value, "a boolean"));
  return value->get<bool>();
}

std::optional<std::uint64_t> Args::optional_u64(std::string_view key) const {
  const Json* value = find(key);
  if (value == nullptr || value->is_null()) return std::nullopt;
  std::string message;
  std::uint64_t n = decode_u64(*value, message);
  if (!message.empty()) fail(key, message);
  return n;
}

const Json& Args::record(std::string_view key) const { return required(key); }

namespace {

// The first reading of a call's body, which builds nothing: it keeps the names met in each open object and
// stops at the first fault, before the body is read into values.
class BodyCheck : public nlohmann::json_sax<Json> {
 public:
  std::optional<BodyFault> fault;
  std::size_t steps = 0;

  bool null() override { return step(); }
  bool boolean(bool) override { return step(); }
  bool number_integer(number_integer_t) override { return step(); }
  bool number_unsigned(number_unsigned_t) override { return step(); }
  bool number_float(number_float_t, const string_t&) override { return step(); }
  bool string(string_t&) override { return step(); }
  bool binary(binary_t&) override { return step(); }
  bool start_object(std::size_t) override { return step() && open(); }
  bool start_array(std::size_t) override { return step() && open(); }
  bool end_object() override { return step() && close(); }
  bool end_array() override { return step() && close(); }
  bool key(string_t& name) override {
    step();
    if (levels_.size() == 1) top_key_ = name;
    if (levels_.back().insert(name).second) return true;
    fault = BodyFault{BodyFault::Kind::Repeated, top_key_, name};
    return false;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    fault = BodyFault{BodyFault::Kind::NotJson};
    return false;
  }

 private:
  // Orders the names of an object, counting each comparison as a step.
  struct CountedLess {
    std::size_t* steps;
    bool operator()(const std::string& a, const std::string& b) const {
      ++*steps;
      return a < b;
    }
  };

  bool step() {
    ++steps;
    return true;
  }
  // An array's level keeps no names.
  bool open() {
    if (levels_.size() == kMaxBodyDepth) {
      fault = BodyFault{BodyFault::Kind::TooDeep};
      return false;
    }
    levels_.emplace_back(CountedLess{&steps});
    return true;
  }
  bool close() {
    levels_.pop_back();
    return true;
  }

  std::vector<std::set<std::string, CountedLess>> levels_;
  std::string top_key_;  // the member of the body's object being read
};

// A body's bytes as the JSON reader takes them, to the body's length. The reader ends its input at a NUL
// byte wherever it comes, which would leave whatever follows a NUL unread; here a NUL is handed on as
// another control byte, which JSON allows nowhere (neither between values nor raw inside a string), so
// that it is refused where it stands, as any other stray byte is. An escaped "\u0000" is not a NUL byte
// and reads as before.
class WholeBody {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = char;

  WholeBody() = default;
  explicit WholeBody(const char* at) : at_(at) {}
  char operator*() const { return *at_ == '\0' ? '\x01' : *at_; }
  WholeBody& operator++() {
    ++at_;
    return *this;
  }
  WholeBody operator++(int) {
    WholeBody before = *this;
    ++at_;
    return before;
  }
  bool operator==(const WholeBody&) const = default;

 private:
  const char* at_ = nullptr;
};

}  // namespace

CallBody parse_call_body(std::string_view body) {
  if (body.empty()) return {Json::object(), std::nullopt};
  const WholeBody begin(body.data()), end(body.data() + body.size());
  BodyCheck check;
  if (!Json::sax_parse(begin, end, &check)) {
    return {Json(Json::value_t::discarded), check.fault.value_or(BodyFault{}), check.steps};
  }
  Json args = Json::parse(begin, end, nullptr, false);
  if (args.is_discarded()) return {std::move(args), BodyFault{}, check.steps};
  return {std::move(args), std::nullopt, check.steps};
}

std::string body_fault_text(std::string_view command, const BodyFault& fault) {
  const std::string for_command = " for command `" + std::string(command) + "`: ";
  if (fault.kind == BodyFault::Kind::Repeated) {
    const std::string where = fault.key.empty() ? "" : " `" + fault.key + "`";
    return "invalid args" + where + for_command + "duplicate field `" + fault.member + "`";
  }
  if (fault.kind == BodyFault::Kind::TooDeep) {
    return "invalid args" + for_command + "el cuerpo de la llamada tiene más de " + std::to_string(kMaxBodyDepth) +
           " niveles anidados";
  }
  return "invalid args" + for_command + "el cuerpo de la llamada no es JSON válido";
}

}  // namespace brenza
