// The history store: saving through a temporary file, the lenient reader, the listing's order and cap,
// and the `analysis_history` command.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include "dispatch.h"
#include "history.h"
#include "program.h"
#include "test_support.h"

namespace brenza::history {
namespace {

using brenza::test::make_user_link;
using brenza::test::TempDir;
using brenza::test::write_file;

// Builds the record whose compact text is kStored when finished is 42. Tests compare parsed and
// listed records against it with ==, so every field here must match kStored member by member. The
// roots carry a backslash, quotes and a non-ASCII letter so that escaping is exercised.
HistoryRecord sample(std::uint64_t finished, std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e") {
  HistoryRecord r;
  r.id = std::move(id);
  r.kind = scan::Kind::photos;
  r.outcome = HistoryOutcome::cancelled;
  r.finishedAt = finished;
  r.elapsedMs = 1500;
  r.roots = {"/datos/C:\\x \"y\"", "/ñ"};
  r.excluded = {};
  r.files = 10;
  r.results = 3;
  r.possibleOnly = false;
  r.potentialBytes = 4096;
  r.errors = 1;
  return r;
}

// Gives each i a distinct id in UUID form, with i in the first eight hex digits; for example, 149
// gives "00000095-0000-4000-8000-000000000000". The 36 characters plus the terminator fill text
// exactly, and ids compare in the same order as i.
std::string id_of(int i) {
  char text[37];
  std::snprintf(text, sizeof text, "%08x-0000-4000-8000-000000000000", static_cast<unsigned>(i));
  return text;
}

// The exact bytes expected on disk for sample(42): members in this order, no spaces, the backslash
// and quotes of the first root escaped, and the ñ written as is.
constexpr const char* kStored =
    R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","kind":"photos","outcome":"cancelled","finishedAt":42,)"
    R"("elapsedMs":1500,"roots":["/datos/C:\\x \"y\"","/ñ"],"excluded":[],"files":10,"results":3,)"
    R"("possibleOnly":false,"potentialBytes":4096,"errors":1})";

// The folder sits two levels below the temporary directory and neither level exists yet, so the
// listing must treat an absent folder as an empty history without creating it, and the save must
// create both levels.
TEST(History, SavesOneCompactFileUnderItsTimeAndId) {
  TempDir dir;
  const fs::path folder = dir / "a" / "historial";
  EXPECT_TRUE(list_history_in(folder)->empty());  // no folder yet: an empty history
  EXPECT_FALSE(fs::exists(folder));
  ASSERT_TRUE(save_history_record_in(folder, sample(42)).ok());
  // The name is finishedAt zero-padded to 20 digits (enough for any 64-bit value), a hyphen, the
  // id and ".json"; 42 becomes eighteen zeros followed by 42.
  const fs::path file = folder / "00000000000000000042-0f8fad5b-d9cb-469f-a165-70867728950e.json";
  EXPECT_EQ(brenza::test::read_file(file), kStored);
  // Exactly one entry after the save shows that the temporary file used while writing was not left
  // behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
  auto listed = list_history_in(folder);
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->at(0), sample(42));
}

TEST(History, AFolderReplacedByALinkIsNeitherWrittenNorReadThrough) {
  TempDir dir;
  const fs::path data = dir / "datos";
  ASSERT_TRUE(save_history_record_in(data / "historial", sample(1)).ok());
  // While the program runs, the data folder is replaced by a link to a place of someone else's.
  fs::create_directories(dir / "fuera/historial");
  // The data folder is moved aside and a link takes its path, pointing at a folder that already
  // holds an empty historial.
  fs::rename(data, dir / "antes");
  make_user_link(dir / "fuera", data);
  EXPECT_FALSE(save_history_record_in(data / "historial", sample(2)).ok());
  // The target's historial stays empty, so the refused save wrote nothing through the link.
  EXPECT_TRUE(fs::is_empty(dir / "fuera/historial"));
  EXPECT_FALSE(list_history_in(data / "historial").ok());
  // A link in the place of the history folder itself, or of a folder still to be made, is refused too.
  fs::remove(data);
  fs::create_directories(data);
  make_user_link(dir / "fuera/historial", data / "historial");
  EXPECT_FALSE(save_history_record_in(data / "historial", sample(3)).ok());
  EXPECT_FALSE(save_history_record_in(data / "historial/nueva", sample(3)).ok());
  EXPECT_TRUE(fs::is_empty(dir / "fuera/historial"));
}

TEST(History, TheReaderIsLenientOnlyWhereItMayBe) {
  const std::string obj = kStored;
  // Replaces the first occurrence of from in kStored. Each case's from text must occur there,
  // because find returning npos would break replace.
  auto with = [&](const std::string& from, const std::string& to) {
    std::string s = obj;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  struct Case {
    const char* what;
    std::string text;
    bool read;
  };
  // Readable cases must yield exactly sample(42). These include surrounding white space, unknown
  // members (even repeated), the positional form of twelve values in member order, an enum written
  // as a one-key object, and ids in braces, upper case, urn form or without hyphens, all coming
  // back lowercase and hyphenated. The refused cases include a repeated known member, a missing
  // member, any text around the value other than white space, the wrong letter case, counts that
  // are negative, fractional or over 64 bits, and eleven values.
  const Case cases[] = {
      {"as written", obj, true},
      {"white space around", " \r\n\t" + obj + "\n ", true},
      {"extra member", with(R"("errors":1)", R"("errors":1,"extra":{"a":[1,2]},"extra":2)"), true},
      {"array form",
       R"(["0f8fad5b-d9cb-469f-a165-70867728950e","photos","cancelled",42,1500,["/datos/C:\\x \"y\"","/ñ"],[],10,3,false,4096,1])",
       true},
      {"enum as object", with(R"("kind":"photos")", R"("kind":{"photos":null})"), true},
      {"uuid in braces, upper case", with(R"("0f8fad5b-d9cb-469f-a165-70867728950e")", R"("{0F8FAD5B-D9CB-469F-A165-70867728950E}")"), true},
      {"uuid as urn", with(R"("0f8fad5b-)", R"("urn:uuid:0f8fad5b-)"), true},
      {"uuid without hyphens", with(R"("0f8fad5b-d9cb-469f-a165-70867728950e")", R"("0f8fad5bd9cb469fa16570867728950e")"), true},
      {"byte-order mark", "\xEF\xBB\xBF" + obj, false},
      {"trailing text", obj + "x", false},
      {"missing member", with(R"(,"errors":1)", ""), false},
      {"repeated member", with(R"("errors":1)", R"("errors":1,"errors":1)"), false},
      {"kind with a capital", with(R"("photos")", R"("Photos")"), false},
      {"negative count", with(R"("files":10)", R"("files":-10)"), false},
      {"count with fraction", with(R"("files":10)", R"("files":10.0)"), false},
      {"count over 64 bits", with(R"("files":10)", R"("files":18446744073709551616)"), false},
      {"bad uuid", with(R"("0f8fad5b-d9cb)", R"("0f8fad5b_d9cb)"), false},
      {"root not a string", with(R"("/ñ"])", R"(1])"), false},
      {"array of 11", R"(["0f8fad5b-d9cb-469f-a165-70867728950e","photos","cancelled",42,1500,[],[],10,3,false,4096])", false},
      {"not JSON", "historial", false},
      {"a number", "12", false},
  };
  for (const auto& c : cases) {
    // parse_history_record returns an empty optional for any refused text.
    auto record = parse_history_record(c.text);
    EXPECT_EQ(record.has_value(), c.read) << c.what;
    if (record) {
      EXPECT_EQ(*record, sample(42)) << c.what;
    }
  }
}

TEST(History, ListingPassesOverWhatIsNotARecord) {
  TempDir dir;
  const fs::path folder = dir / "historial";
  ASSERT_TRUE(save_history_record_in(folder, sample(5)).ok());
  // None of these is listed: a leftover .tmp, JSON from another program, an upper-case extension,
  // a folder with a .json name, or a link to a valid record outside the folder.
  write_file(folder / "00000000000000000009-0f8fad5b-d9cb-469f-a165-70867728950e.tmp", kStored);  // left over
  write_file(folder / "ajeno.json", R"({"nombre":"otro programa"})");
  write_file(folder / "MAYUSCULAS.JSON", kStored);
  fs::create_directories(folder / "carpeta.json");
  write_file(dir / "fuera.json", kStored);
  make_user_link(dir / "fuera.json", folder / "zz-enlace.json");
  // Exactly 1 MiB is read; one byte more is passed over.
  std::string padded = kStored;
  // Pads with trailing spaces to exactly kRecordSizeCap bytes. Since trailing white space is
  // accepted, this file still parses.
  padded.resize(kRecordSizeCap, ' ');
  write_file(folder / "00000000000000000007-0f8fad5b-d9cb-469f-a165-70867728950e.json", padded);
  // This file is one byte over the cap, so it is skipped.
  write_file(folder / "00000000000000000008-0f8fad5b-d9cb-469f-a165-70867728950e.json", padded + " ");

  auto listed = list_history_in(folder);
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ(listed->at(0).finishedAt, 42u);  // the padded file's content says 42
  EXPECT_EQ(listed->at(1).finishedAt, 5u);

  // A record over 1 MiB is saved but never listed.
  HistoryRecord big = sample(100);
  // Each of the 20,000 strings of 60 characters takes about 63 bytes with its quotes and comma, so
  // the record comes to roughly 1.26 MB, over the cap. It is saved, but the count stays at 2.
  big.excluded.assign(20'000, std::string(60, 'e'));
  ASSERT_TRUE(save_history_record_in(folder, big).ok());
  EXPECT_EQ(list_history_in(folder)->size(), 2u);
}

// An oversized record is refused by its size: none of its bytes is read. The kernel reports every read of
// a watched file (IN_ACCESS); opening and closing it without reading report none.
TEST(History, AnOversizedRecordIsNeverRead) {
  TempDir dir;
  const fs::path folder = dir / "historial";
  ASSERT_TRUE(save_history_record_in(folder, sample(5)).ok());
  std::string padded = kStored;
  padded.resize(kRecordSizeCap + 1, ' ');
  const fs::path big = folder / "00000000000000000008-0f8fad5b-d9cb-469f-a165-70867728950e.json";
  write_file(big, padded);

  // The descriptor is non-blocking, so the draining loop below ends with read returning -1 once no
  // events are left, instead of waiting.
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, big.c_str(), IN_ACCESS | IN_CLOSE_NOWRITE), 0);
  auto listed = list_history_in(folder);
  ASSERT_TRUE(listed.ok());
  EXPECT_EQ(listed->size(), 1u);

  bool read = false;
  alignas(inotify_event) char events[4096];
  for (ssize_t n; (n = ::read(watch, events, sizeof events)) > 0;) {
    for (char* at = events; at < events + n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(at);
      if (event->mask & IN_ACCESS) read = true;
      // Each event is a fixed header followed by len bytes of name, so this steps to the next one.
      at += sizeof(inotify_event) + event->len;
    }
  }
  ::close(watch);
  EXPECT_FALSE(read) << "the oversized record was read before it was refused";
}

TEST(History, TheNewestHundredComeFirst) {
  TempDir dir;
  const fs::path folder = dir / "historial";
  // Creates 150 records ending at 1000 through 1149 with ids id_of(0..149), then one more ending
  // at 0, which must fall outside the hundred.
  for (int i = 0; i < 150; ++i) ASSERT_TRUE(save_history_record_in(folder, sample(1000 + static_cast<std::uint64_t>(i), id_of(i))).ok());
  ASSERT_TRUE(save_history_record_in(folder, sample(0, id_of(999))).ok());
  // Two unreadable files among the newest: older records fill their places.
  write_file(folder / "00000000000000009999-aaaaaaaa-0000-4000-8000-000000000000.json", "{}");
  write_file(folder / "00000000000000001149-ffffffff-0000-4000-8000-000000000000.json", "roto");
  // Equal end times: the greater id first.
  ASSERT_TRUE(save_history_record_in(folder, sample(1149, id_of(0x7fff))).ok());

  auto listed = list_history_in(folder);
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed->size(), 100u);
  EXPECT_EQ(listed->at(0).finishedAt, 1149u);
  EXPECT_EQ(listed->at(0).id, id_of(0x7fff));
  EXPECT_EQ(listed->at(1).id, id_of(149));
  // Index 0 and index 1 both end at 1149, and index k ≥ 1 ends at 1150 − k, so index 99 ends at
  // 1051. The two unreadable files take no place in the hundred.
  EXPECT_EQ(listed->back().finishedAt, 1149u - 98u);
  for (std::size_t i = 1; i < listed->size(); ++i) EXPECT_GE(listed->at(i - 1).finishedAt, listed->at(i).finishedAt);
}

class HistoryCommand : public ::testing::Test {
 protected:
  // Members are built in declaration order: dir_ first, then context_, shell_, and app_ holding
  // both. The data base is moved into the temporary directory before the states are registered.
  HistoryCommand() : context_(config::build_app_context({})), app_(context_, shell_) {
    context_.data_base = dir_.path() / "datos";
    register_states(app_);
  }
  // Dispatches an analysis_history command to the app and waits for its reply.
  Reply call() {
    return brenza::test::call_and_wait([&](CommandCall&& c) { dispatch_command(app_, std::move(c)); },
                                       "analysis_history");
  }
  TempDir dir_;
  config::AppContext context_;
  brenza::test::RecordingShell shell_;
  App app_;
};

TEST_F(HistoryCommand, RepliesTheRecordsOrTheReadFailure) {
  EXPECT_EQ(call().body, "[]");
  ASSERT_TRUE(save_history_record(app_, sample(42)).ok());
  // The reply is a JSON array of the records in the same compact text they are saved in.
  EXPECT_EQ(call().body, std::string("[") + kStored + "]");

  fs::remove_all(dir_.path() / "datos");
  // The data base path now holds a regular file, which must make the command fail.
  write_file(dir_.path() / "datos", "no es una carpeta");
  Reply failed = call();
  EXPECT_EQ(failed.kind, Reply::Kind::Rejection);
  // The data folder is judged before anything in it is read: it is no folder, and the refusal names it.
  EXPECT_EQ(failed.body, "No se pudo leer el historial: la ubicación no es un directorio: " +
                             (dir_.path() / "datos").string() + "." + std::string(platform::kRemakeFolder));
}

}  // namespace
}  // namespace brenza::history
