/*
 * Turns a quarantine record to and from the bytes of its JSON file, and writes it back through a
 * temporary file. Parsing makes two passes. First, a SAX pass with RepeatWatch looks only for
 * duplicated members of the record, its stamp and its identity, which the DOM parse would
 * otherwise silently merge. Then a DOM parse is read member by member through json::read_record.
 * Writing checks every path as UTF-8 before dumping, and rewrite_quarantine_record, which
 * note_reservation also uses, fills a fresh "<id>.<uuid>.tmp" file that replaces the record whole.
 */
#include "scan/quarantine/record.h"

#include <array>
#include <set>
#include <vector>

#include "command.h"
#include "platform/data_folder.h"
#include "platform/files.h"
#include "platform/held_folder.h"
#include "platform/text.h"
#include "scan/json_reader.h"
#include "scan/stamp_json.h"
#include "uuid_text.h"

namespace brenza::scan::quarantine {

namespace {

// What an open container is to the watch: the record itself, its stamp, its identity, or anything
// else, whose member names are not checked.
enum class Role { other, record, stamp, identity };

// Only these names are checked for repeats, each list only within the object of its own role.
constexpr std::array<std::string_view, 8> kRecordMembers = {"id",    "original", "stored",       "moved",
                                                            "stamp", "identity", "restoring_to", "reservation"};
constexpr std::array<std::string_view, 5> kStampMembers = {"size", "created", "modified", "modified_ticks",
                                                           "created_ticks"};
constexpr std::array<std::string_view, 2> kIdentityMembers = {"volume", "index"};

template <std::size_t N>
bool among(std::string_view name, const std::array<std::string_view, N>& names) {
  for (auto n : names) {
    if (n == name) return true;
  }
  return false;
}

// Finds a member of the record, of its stamp or of its identity given twice; members of other names, and
// whatever their values hold, are of no concern.
class RepeatWatch : public nlohmann::json_sax<Json> {
 public:
  // Set by key() on the first repeat, which also stops the parse; the caller checks it because a
  // false from sax_parse alone cannot tell a repeat from bad JSON.
  bool repeated = false;

  // A scalar only advances the position in an enclosing array, so that the elements at 4 and 5 of
  // an array-form record are still found as stamp and identity.
  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool string(string_t&) override { return value(); }
  bool binary(binary_t&) override { return value(); }
  bool start_object(std::size_t) override { return enter(true); }
  bool start_array(std::size_t) override { return enter(false); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  // Keys arrive only inside an object, so frames_ has a back frame here; the key is kept so
  // next_role can tell which member a nested container is.
  bool key(string_t& name) override {
    Frame& frame = frames_.back();
    frame.key = name;
    // A name counts only in a frame of the matching role: a second "size" inside "stamp" sets
    // repeated, while two "size" members at the record level pass.
    const bool watched = (frame.role == Role::record && among(name, kRecordMembers)) ||
                         (frame.role == Role::stamp && among(name, kStampMembers)) ||
                         (frame.role == Role::identity && among(name, kIdentityMembers));
    if (watched && !frame.seen.insert(name).second) {
      repeated = true;
      return false;
    }
    return true;
  }
  // Returning false makes sax_parse give false, so malformed JSON is refused as well.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  // One open object or array: index counts the array elements seen so far, key holds the latest
  // member name, and seen holds the watched names already met in this object.
  struct Frame {
    bool object = false;
    Role role = Role::other;
    std::size_t index = 0;
    std::string key;
    std::set<std::string> seen;
  };

  // The role of the value that starts now; counts it in its array.
  Role next_role() {
    // The outermost value is the record, whether it is an object or an array.
    if (frames_.empty()) return Role::record;
    Frame& parent = frames_.back();
    Role role = Role::other;
    if (parent.role == Role::record) {
      if (parent.object) {
        role = parent.key == "stamp" ? Role::stamp : parent.key == "identity" ? Role::identity : Role::other;
      } else {
        // In a record written as an array, position 4 holds the stamp and position 5 the identity,
        // following the order of kRecordMembers.
        role = parent.index == 4 ? Role::stamp : parent.index == 5 ? Role::identity : Role::other;
      }
    }
    // The index advances only after its use, so the first element sees 0.
    if (!parent.object) ++parent.index;
    return role;
  }
  bool value() {
    if (!frames_.empty() && !frames_.back().object) ++frames_.back().index;
    return true;
  }
  bool enter(bool object) {
    Frame frame;
    frame.role = next_role();
    frame.object = object;
    frames_.push_back(std::move(frame));
    return true;
  }
  bool close() {
    frames_.pop_back();
    return true;
  }

  std::vector<Frame> frames_;
};

// Reads the optional "reservation" object; once it is present, all four of its members are
// required.
RecordedReservation read_reservation(const Json& value) {
  RecordedReservation reservation;
  const json::Member members[] = {
      {"place", true, [&](const Json& v) { reservation.place = json::read_string(v); }},
      {"device", true, [&](const Json& v) { reservation.device = json::read_u64(v); }},
      {"inode", true, [&](const Json& v) { reservation.inode = json::read_u64(v); }},
      {"changed", true, [&](const Json& v) { reservation.changed_ns = json::read_i64(v); }},
  };
  json::read_record(value, "RecordedReservation", members);
  return reservation;
}

std::string read_id(const Json& value) {
  // An "id" that does not parse as a UUID fails the whole record.
  auto id = parse_uuid_text(json::read_string(value), true);
  if (!id) json::fail("not a UUID");
  return *id;
}

}  // namespace

std::optional<std::string> serialize_quarantine_record(const QuarantineRecord& record) {
  // nlohmann's dump throws on a string that is not valid UTF-8, so every path is checked first and
  // a bad one yields none instead.
  if (!platform::is_valid_utf8(record.original) || !platform::is_valid_utf8(record.stored) ||
      (record.restoring_to && !platform::is_valid_utf8(*record.restoring_to)) ||
      (record.reservation && !platform::is_valid_utf8(record.reservation->place))) {
    return std::nullopt;
  }
  // OrderedJson keeps insertion order, so the file lists the members in the order written here.
  OrderedJson out = OrderedJson::object();
  out["id"] = record.id;
  out["original"] = record.original;
  out["stored"] = record.stored;
  out["moved"] = record.moved;
  out["stamp"] = stamp_to_json(record.stamp);
  out["identity"] = identity_to_json(record.identity);
  // restoring_to is always written, as null when there is none, whereas reservation is left out
  // entirely when absent.
  out["restoring_to"] = record.restoring_to ? OrderedJson(*record.restoring_to) : OrderedJson(nullptr);
  if (record.reservation) {
    OrderedJson reservation = OrderedJson::object();
    reservation["place"] = record.reservation->place;
    reservation["device"] = record.reservation->device;
    reservation["inode"] = record.reservation->inode;
    reservation["changed"] = record.reservation->changed_ns;
    out["reservation"] = std::move(reservation);
  }
  return out.dump();
}

std::optional<QuarantineRecord> parse_quarantine_record(std::string_view bytes) {
  // A UTF-8 byte-order mark is refused outright rather than skipped.
  if (bytes.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  RepeatWatch watch;
  // This pass only finds repeats and bad syntax; the values themselves are read by the second
  // parse.
  if (!Json::sax_parse(bytes.begin(), bytes.end(), &watch) || watch.repeated) return std::nullopt;
  // With exceptions off, a failure shows up as a discarded value instead of a throw.
  Json value = Json::parse(bytes.begin(), bytes.end(), nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  QuarantineRecord record;
  const json::Member members[] = {
      {"id", true, [&](const Json& v) { record.id = read_id(v); }},
      {"original", true, [&](const Json& v) { record.original = json::read_string(v); }},
      {"stored", true, [&](const Json& v) { record.stored = json::read_string(v); }},
      {"moved", true, [&](const Json& v) { record.moved = json::read_u64(v); }},
      {"stamp", true, [&](const Json& v) { record.stamp = read_stamp(v); }},
      {"identity", true, [&](const Json& v) { record.identity = read_identity(v); }},
      {"restoring_to", false, [&](const Json& v) { record.restoring_to = json::read_optional(v, json::read_string); }},
      {"reservation", false, [&](const Json& v) { record.reservation = json::read_optional(v, read_reservation); }},
  };
  // An array shorter than the six required members is refused before it is read.
  if (value.is_array() && value.size() < 6) return std::nullopt;
  try {
    json::read_record(value, "QuarantineRecord", members, true);
  } catch (const json::DecodeError&) {
    return std::nullopt;
  } catch (const Json::exception&) {
    return std::nullopt;
  }
  return record;
}

std::string record_rewrite_name(std::string_view id) {
  // A 36-character id gives a 77-character name, the length is_record_rewrite expects.
  return std::string(id) + "." + platform::new_uuid_v4() + ".tmp";
}

bool is_record_rewrite(const std::string& name) {
  constexpr std::size_t kIdLength = 36;
  // 36 + 1 + 36 + 4 = 77 bytes: the id, a dot, a second UUID and ".tmp".
  if (name.size() != 2 * kIdLength + 5 || name[kIdLength] != '.' || !name.ends_with(".tmp")) return false;
  const std::string id = name.substr(0, kIdLength), uuid = name.substr(kIdLength + 1, kIdLength);
  // Each part must come back from parse_uuid_text unchanged, so a spelling it would rewrite is not
  // taken for a rewrite file.
  return parse_uuid_text(id) == id && parse_uuid_text(uuid) == uuid;
}

Result<void> rewrite_quarantine_record(int records, const std::string& record_name, const QuarantineRecord& record) {
  auto bytes = serialize_quarantine_record(record);
  // A path that is not valid UTF-8 is reported as EILSEQ.
  if (!bytes) return Error::system(EILSEQ);
  const std::string temp = record_rewrite_name(record.id);
  // The file is created new with mode 0600, so an existing file of that name is never reused, and
  // only the user can read it.
  auto file = platform::create_new_file(records, temp, 0600);
  if (!file) return file.error();
  return platform::write_file_replacing_at(records, std::move(*file), temp, record_name, *bytes);
}

Result<void> note_reservation(int records, const std::string& record_name, QuarantineRecord& record,
                              const std::string& place, const platform::Reservation& reservation) {
  // The record is changed in place before the write, so the caller's copy notes the reservation
  // even when the write fails.
  record.reservation = RecordedReservation{place, static_cast<std::uint64_t>(reservation.device),
                                           static_cast<std::uint64_t>(reservation.inode), reservation.changed_ns};
  return rewrite_quarantine_record(records, record_name, record);
}

Result<QuarantineRecord> read_quarantine_record(int folder, const std::filesystem::path& folder_path,
                                                 const std::string& name) {
  // A record is a file of the program's own: one that is not the user's alone is not trusted.
  auto bytes = platform::read_own_file(folder, folder_path, name, kRecordSizeCap);
  if (!bytes) return Error::message(std::string(kRecordReadFailed) + bytes.error().display());
  // A file that is missing is read as none and reported with the text of ENOENT.
  if (!*bytes) return Error::message(std::string(kRecordReadFailed) + Error::system(ENOENT).display());
  auto record = parse_quarantine_record(**bytes);
  // Every parse refusal, whatever its reason, gives this same message.
  if (!record) return Error::message(std::string(kRecordIncomplete));
  return std::move(*record);
}

}  // namespace brenza::scan::quarantine
