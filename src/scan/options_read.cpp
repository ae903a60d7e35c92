// Reading scan options, filters, inspection options and the enumerations from JSON.
#include "scan/json_reader.h"
#include "scan/options.h"

namespace brenza::scan {

using json::Member;

namespace {

template <class E, std::size_t N>
E read_enum(const Json& value, const std::array<std::string_view, N>& names) {
  // The value json::read_variant returns is cast straight to E, so each enumerator's value must
  // equal the position of its name in the array, as the enums in options.h are declared.
  return static_cast<E>(json::read_variant(value, names));
}

}  // namespace

// at() throws std::out_of_range for a value beyond the names array instead of reading past it.
std::string_view name_of(Mode value) { return kModeNames.at(static_cast<std::size_t>(value)); }
std::string_view name_of(Similarity value) { return kSimilarityNames.at(static_cast<std::size_t>(value)); }
std::string_view name_of(MediaKind value) { return kMediaKindNames.at(static_cast<std::size_t>(value)); }
std::string_view name_of(Kind value) { return kKindNames.at(static_cast<std::size_t>(value)); }
std::string_view name_of(Rule value) { return kRuleNames.at(static_cast<std::size_t>(value)); }

Mode read_mode(const Json& value) { return read_enum<Mode>(value, kModeNames); }
Similarity read_similarity(const Json& value) { return read_enum<Similarity>(value, kSimilarityNames); }
MediaKind read_media_kind(const Json& value) { return read_enum<MediaKind>(value, kMediaKindNames); }
Kind read_kind(const Json& value) { return read_enum<Kind>(value, kKindNames); }
Rule read_rule(const Json& value) { return read_enum<Rule>(value, kRuleNames); }

// Fields start at the struct's defaults (minCopies 0, hidden and system false), and a field that
// no member reader sets keeps its default.
Filters read_filters(const Json& value) {
  Filters f;
  // Each helper returns a reader that captures its target field by reference; the targets belong
  // to f, which outlives the members array and the read_record call that uses it.
  auto optional_u64 = [](std::optional<std::uint64_t>& out) {
    return [&out](const Json& v) { out = json::read_optional(v, json::read_u64); };
  };
  auto optional_i64 = [](std::optional<std::int64_t>& out) {
    return [&out](const Json& v) { out = json::read_optional(v, json::read_i64); };
  };
  // Every filter member carries the flag false, whereas read_options marks roots, excluded,
  // recursive, mode, verifyBytes, sampleKib and filters true.
  const Member members[] = {
      {"extensions", false, [&](const Json& v) { f.extensions = json::read_strings(v); }},
      {"category", false, [&](const Json& v) { f.category = json::read_string(v); }},
      {"name", false, [&](const Json& v) { f.name = json::read_string(v); }},
      {"folder", false, [&](const Json& v) { f.folder = json::read_string(v); }},
      {"unit", false, [&](const Json& v) { f.unit = json::read_string(v); }},
      {"minBytes", false, optional_u64(f.minBytes)},
      {"maxBytes", false, optional_u64(f.maxBytes)},
      {"createdFrom", false, optional_i64(f.createdFrom)},
      {"createdTo", false, optional_i64(f.createdTo)},
      {"modifiedFrom", false, optional_i64(f.modifiedFrom)},
      {"modifiedTo", false, optional_i64(f.modifiedTo)},
      {"hidden", false, [&](const Json& v) { f.hidden = json::read_bool(v); }},
      {"system", false, [&](const Json& v) { f.system = json::read_bool(v); }},
      {"minCopies", false, [&](const Json& v) { f.minCopies = json::read_u64(v); }},
  };
  // Filters are the only record read with array_may_be_short set; read_options and
  // read_inspection_options leave the argument at its default.
  json::read_record(value, "Filters", members, /*array_may_be_short=*/true);
  return f;
}

// Nothing here checks ranges or bounds order: a decoded request still has to pass
// validate_scan_options before it may start.
Options read_options(const Json& value) {
  // Defaults such as standard mode, indexLimitMib 256 and cpuPercent 100 stay in place unless a
  // member reader overwrites them.
  Options o;
  const Member members[] = {
      {"roots", true, [&](const Json& v) { o.roots = json::read_paths(v); }},
      {"photoSimilarity", false, [&](const Json& v) { o.photoSimilarity = json::read_optional(v, read_similarity); }},
      {"mediaKind", false, [&](const Json& v) { o.mediaKind = json::read_optional(v, read_media_kind); }},
      {"excluded", true, [&](const Json& v) { o.excluded = json::read_paths(v); }},
      {"recursive", true, [&](const Json& v) { o.recursive = json::read_bool(v); }},
      {"mode", true, [&](const Json& v) { o.mode = read_mode(v); }},
      {"verifyBytes", true, [&](const Json& v) { o.verifyBytes = json::read_bool(v); }},
      {"sampleKib", true, [&](const Json& v) { o.sampleKib = json::read_u64(v); }},
      {"indexLimitMib", false, [&](const Json& v) { o.indexLimitMib = json::read_u64(v); }},
      {"cpuPercent", false, [&](const Json& v) { o.cpuPercent = json::read_u8(v); }},
      {"filters", true, [&](const Json& v) { o.filters = read_filters(v); }},
  };
  json::read_record(value, "Options", members);
  return o;
}

InspectionOptions read_inspection_options(const Json& value) {
  InspectionOptions o;
  const Member members[] = {
      {"kind", true, [&](const Json& v) { o.kind = read_kind(v); }},
      {"roots", true, [&](const Json& v) { o.roots = json::read_paths(v); }},
      {"recursive", true, [&](const Json& v) { o.recursive = json::read_bool(v); }},
      {"minBytes", false, [&](const Json& v) { o.minBytes = json::read_optional(v, json::read_u64); }},
      {"name", false, [&](const Json& v) { o.name = json::read_optional(v, json::read_string); }},
      {"rule", false, [&](const Json& v) { o.rule = json::read_optional(v, read_rule); }},
  };
  // The same record name "Options" as read_options is passed here.
  json::read_record(value, "Options", members);
  return o;
}

Options options_argument(const Args& args, std::string_view key) {
  // The record is fetched outside the try block, so only a json::DecodeError raised while reading
  // its members is turned into the argument failure below.
  const Json& value = args.record(key);
  try {
    return read_options(value);
  } catch (const json::DecodeError& e) {
    // The failure names the argument's key with the decoder's message, giving the header's
    // "invalid args `options` for command ..." form.
    args.fail(key, e.message);
  }
}

InspectionOptions inspection_options_argument(const Args& args, std::string_view key) {
  const Json& value = args.record(key);
  try {
    // Handled exactly as in options_argument, but with the inspection reader.
    return read_inspection_options(value);
  } catch (const json::DecodeError& e) {
    args.fail(key, e.message);
  }
}

}  // namespace brenza::scan
