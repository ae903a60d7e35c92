// The reader of a command call's body on arbitrary bytes, as both hosts run it on the main loop. The work
// it counts stays within a bound linear in the body. A body it accepts is the value the plain JSON reader
// makes of it, no deeper than the bound and with no member given twice, reads again to itself, and stays
// accepted when wrapped up to the bound; wrapped once more, or given one of its members twice, it is
// refused. A body it refuses is refused again for the same fault, and the plain reader confirms that fault.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "check.h"
#include "command.h"

using brenza::BodyFault;
using brenza::Json;
using brenza::kMaxBodyDepth;

namespace {

// What the first reading of a body may cost, in the steps it counts: every value, name, opening and closing
// takes at least a byte, and each name is compared with at most 2·log2(m + 1) + 1 others of an object of m
// names (a red-black tree's depth), a member taking at least five bytes: under ten steps a byte up to the
// hosts' 16 MiB. A count, not a clock, so that a busy machine does not count against the reader; one that
// compared each name with every other would take m²/2 steps, past this bound from 150 members on.
constexpr std::uint64_t kBaseSteps = 64;
constexpr std::uint64_t kStepsPerByte = 12;

// The plain reader's view of the bytes, whether or not they are JSON: its value (discarded when they are
// not), the names it meets (repeats included) and the deepest level it opens before it stops. It ends its
// input at a NUL byte; JSON text holds none anywhere (a string holds only the escaped one), so bytes with a
// NUL are not JSON, whatever it made of what came before.
struct Plain {
  Json value;
  std::size_t names = 0;
  std::size_t deepest = 0;
};

Plain read_plainly(std::string_view bytes) {
  Plain plain;
  const Json::parser_callback_t watch = [&](int depth, Json::parse_event_t event, Json&) {
    if (event == Json::parse_event_t::key) ++plain.names;
    if (event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) {
      plain.deepest = std::max(plain.deepest, static_cast<std::size_t>(depth) + 1);
    }
    return true;
  };
  plain.value = Json::parse(bytes.begin(), bytes.end(), watch, false);
  if (bytes.find('\0') != std::string_view::npos) plain.value = Json(Json::value_t::discarded);
  return plain;
}

struct Shape {
  std::size_t depth = 0;    // levels of objects and arrays
  std::size_t members = 0;  // members of all its objects
};

// Walked without recursion: the plain reader's values may be deeper than a stack allows.
Shape shape_of(const Json& root) {
  Shape shape;
  std::vector<std::pair<const Json*, std::size_t>> pending{{&root, 1}};
  while (!pending.empty()) {
    const auto [value, level] = pending.back();
    pending.pop_back();
    if (!value->is_structured()) continue;
    shape.depth = std::max(shape.depth, level);
    if (value->is_object()) shape.members += value->size();
    for (const auto& item : *value) pending.emplace_back(&item, level + 1);
  }
  return shape;
}

std::string wrapped(const std::string& body, std::size_t levels) {
  return std::string(levels, '[') + body + std::string(levels, ']');
}

bool same(const BodyFault& a, const BodyFault& b) { return a.kind == b.kind && a.key == b.key && a.member == b.member; }

void check_accepted(std::string_view bytes, const Json& args) {
  if (bytes.empty()) {
    FUZZ_CHECK(args == Json::object());
    return;
  }
  const Plain plain = read_plainly(bytes);
  FUZZ_CHECK(!plain.value.is_discarded() && plain.value == args);
  const Shape shape = shape_of(args);
  FUZZ_CHECK(shape.depth <= kMaxBodyDepth && shape.depth == plain.deepest);
  FUZZ_CHECK(plain.names == shape.members);  // every name met is a member kept: none was given twice

  const std::string text = args.dump();
  const auto again = brenza::parse_call_body(text);
  FUZZ_CHECK(!again.fault && again.args == args);
  // The bound is exact: wrapped up to it the body is read, one level more is refused.
  const auto at_bound = brenza::parse_call_body(wrapped(text, kMaxBodyDepth - shape.depth));
  FUZZ_CHECK(!at_bound.fault);
  const auto over = brenza::parse_call_body(wrapped(text, kMaxBodyDepth - shape.depth + 1));
  FUZZ_CHECK(over.fault && over.fault->kind == BodyFault::Kind::TooDeep);
  // One of its members given twice is refused, naming it.
  if (args.is_object() && !args.empty()) {
    const auto first = args.begin();
    const std::string twice = "{" + Json(first.key()).dump() + ":" + first.value().dump() + "," + text.substr(1);
    const auto repeated = brenza::parse_call_body(twice);
    FUZZ_CHECK(repeated.fault && repeated.fault->kind == BodyFault::Kind::Repeated);
    FUZZ_CHECK(repeated.fault->key == first.key() && repeated.fault->member == first.key());
  }
}

void check_refused(std::string_view bytes, const BodyFault& fault) {
  FUZZ_CHECK(!bytes.empty());
  const auto again = brenza::parse_call_body(bytes);
  FUZZ_CHECK(again.fault && same(*again.fault, fault));
  FUZZ_CHECK(brenza::body_fault_text("scan_files", fault).starts_with("invalid args"));
  const Plain plain = read_plainly(bytes);
  switch (fault.kind) {
    case BodyFault::Kind::NotJson: FUZZ_CHECK(plain.value.is_discarded()); break;
    case BodyFault::Kind::TooDeep: FUZZ_CHECK(plain.deepest > kMaxBodyDepth); break;
    case BodyFault::Kind::Repeated:
      // The plain reader keeps one value per name: fewer members than the names it met.
      if (!plain.value.is_discarded()) FUZZ_CHECK(shape_of(plain.value).members < plain.names);
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  brenza::CallBody body;
  try {
    body = brenza::parse_call_body(bytes);
  } catch (...) {
    std::fprintf(stderr, "an exception left the reader\n");
    std::abort();
  }
  if (body.steps > kBaseSteps + kStepsPerByte * size) {
    std::fprintf(stderr, "%zu bytes read in %zu steps\n", size, body.steps);
    FUZZ_CHECK(body.steps <= kBaseSteps + kStepsPerByte * size);
  }
  if (body.fault) {
    check_refused(bytes, *body.fault);
  } else {
    check_accepted(bytes, body.args);
  }
  return 0;
}
