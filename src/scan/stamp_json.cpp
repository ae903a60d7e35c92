/*
 * Converts a file's Stamp and Identity to ordered JSON objects and reads them back. The writers
 * emit a fixed key order. Each reader fills a local record through a table of members, one per
 * key, giving the key, whether it is required, and a setter that decodes the value into one field.
 * json::read_record then walks the input against that table.
 */
#include "scan/stamp_json.h"

#include "scan/json_reader.h"

namespace brenza::scan {

namespace {

// An absent time is written as JSON null rather than leaving the key out, so every stored stamp
// has all five keys.
OrderedJson optional_number(const std::optional<std::int64_t>& value) {
  return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

}  // namespace

OrderedJson stamp_to_json(const platform::Stamp& stamp) {
  OrderedJson out = OrderedJson::object();
  out["size"] = stamp.size;
  out["created"] = optional_number(stamp.created);
  out["modified"] = optional_number(stamp.modified);
  out["modified_ticks"] = stamp.modified_ticks;
  out["created_ticks"] = stamp.created_ticks;
  return out;
}

OrderedJson identity_to_json(const platform::Identity& identity) {
  OrderedJson out = OrderedJson::object();
  out["volume"] = identity.volume;
  out["index"] = identity.index;
  return out;
}

// Only size and the two tick counts are required. created and modified may be missing or null, and
// then stay empty through read_optional.
platform::Stamp read_stamp(const Json& value) {
  platform::Stamp s;
  const json::Member members[] = {
      {"size", true, [&](const Json& v) { s.size = json::read_u64(v); }},
      {"created", false, [&](const Json& v) { s.created = json::read_optional(v, json::read_i64); }},
      {"modified", false, [&](const Json& v) { s.modified = json::read_optional(v, json::read_i64); }},
      {"modified_ticks", true, [&](const Json& v) { s.modified_ticks = json::read_u64(v); }},
      {"created_ticks", true, [&](const Json& v) { s.created_ticks = json::read_u64(v); }},
  };
  json::read_record(value, "Stamp", members);
  return s;
}

platform::Identity read_identity(const Json& value) {
  platform::Identity id;
  const json::Member members[] = {
      {"volume", true, [&](const Json& v) { id.volume = json::read_u32(v); }},
      {"index", true, [&](const Json& v) { id.index = json::read_u64(v); }},
  };
  json::read_record(value, "Identity", members);
  return id;
}

}  // namespace brenza::scan
