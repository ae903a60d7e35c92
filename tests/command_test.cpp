// Argument decoding, reply writing, the dispatcher's table and threads, and the blocking pool.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "call_bodies.h"
#include "command_names.h"
#include "config.h"
#include "dispatch.h"
#include "license.h"
#include "program.h"
#include "test_support.h"

namespace brenza {
namespace {

using fuzz::nested;
using fuzz::repeating;
using test::call_and_wait;
using namespace std::string_literals;

// Waits until `observed()` holds, for at most `bound`; true when it held. The bound only turns a state that
// never comes into a failure: the state normally comes within milliseconds.
bool wait_for_state(const std::function<bool()>& observed, std::chrono::seconds bound = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!observed()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

enum class Kind { U64, U32, Bool, Text, Texts, OptBool, OptU64 };

// Decodes `key` of `args_json` as `kind`; returns the decoded value as JSON, or the failure text.
std::string decode(std::string_view command, std::string_view args_json, std::string_view key, Kind kind) {
  Json args = Json::parse(args_json);
  Args reader(command, args);
  try {
    switch (kind) {
      case Kind::U64: return Json(reader.u64(key)).dump();
      case Kind::U32: return Json(reader.u32(key)).dump();
      case Kind::Bool: return Json(reader.boolean(key)).dump();
      case Kind::Text: return Json(reader.text(key)).dump();
      case Kind::Texts: return Json(reader.texts(key)).dump();
      case Kind::OptBool: {
        auto v = reader.optional_bool(key);
        return v ? Json(*v).dump() : "none";
      }
      case Kind::OptU64: {
        auto v = reader.optional_u64(key);
        return v ? Json(*v).dump() : "none";
      }
    }
  } catch (const ArgumentError& e) {
    return e.text();
  }
  return "unreachable";
}

TEST(Args, DecodesStrictlyWithExactTexts) {
  struct Case {
    std::string_view command, args, key;
    Kind kind;
    std::string_view expected;
  };
  const Case cases[] = {
      {"scan_files", R"({"offset":0})", "offset", Kind::U64, "0"},
      {"scan_files", R"({"offset":18446744073709551615})", "offset", Kind::U64, "18446744073709551615"},
      {"start_scan", R"({})", "options", Kind::U64,
       "invalid args `options` for command `start_scan`: command start_scan missing required key options"},
      {"scan_files", R"({"offset":null})", "offset", Kind::U64,
       "invalid args `offset` for command `scan_files`: invalid type: null, expected u64"},
      {"scan_files", R"({"offset":1.0})", "offset", Kind::U64,
       "invalid args `offset` for command `scan_files`: invalid type: floating point `1.0`, expected u64"},
      {"scan_files", R"({"offset":-1})", "offset", Kind::U64,
       "invalid args `offset` for command `scan_files`: invalid value: integer `-1`, expected u64"},
      {"scan_files", R"({"offset":1e0})", "offset", Kind::U64,
       "invalid args `offset` for command `scan_files`: invalid type: floating point `1.0`, expected u64"},
      {"scan_files", R"({"offset":"5"})", "offset", Kind::U64,
       "invalid args `offset` for command `scan_files`: invalid type: string \"5\", expected u64"},
      {"scan_files", R"({"offset":18446744073709551616})", "offset", Kind::U64,
       "invalid args `offset` for command `scan_files`: invalid type: floating point `1.8446744073709552e+19`, "
       "expected u64"},
      {"media_clip", R"({"seconds":4294967295})", "seconds", Kind::U32, "4294967295"},
      {"media_clip", R"({"seconds":4294967296})", "seconds", Kind::U32,
       "invalid args `seconds` for command `media_clip`: invalid value: integer `4294967296`, expected u32"},
      {"media_clip", R"({"seconds":-3})", "seconds", Kind::U32,
       "invalid args `seconds` for command `media_clip`: invalid value: integer `-3`, expected u32"},
      {"media_clip", R"({"seconds":true})", "seconds", Kind::U32,
       "invalid args `seconds` for command `media_clip`: invalid type: boolean `true`, expected u32"},
      {"scan_results", R"({"attention":1})", "attention", Kind::Bool,
       "invalid args `attention` for command `scan_results`: invalid type: integer `1`, expected a boolean"},
      {"check_folders", R"({"paths":["/home",3]})", "paths", Kind::Texts,
       "invalid args `paths` for command `check_folders`: invalid type: integer `3`, expected a string"},
      {"check_folders", R"({"paths":"/home"})", "paths", Kind::Texts,
       "invalid args `paths` for command `check_folders`: invalid type: string \"/home\", expected a sequence"},
      {"check_folders", R"({"paths":[]})", "paths", Kind::Texts, "[]"},
      {"check_folders", R"({"paths":["/a","/b"],"extra":1})", "paths", Kind::Texts, R"(["/a","/b"])"},
      {"list_folder_children", R"({"path":"/a\u0000b"})", "path", Kind::Text,
       "invalid args `path` for command `list_folder_children`: invalid value: string \"/a\\u0000b\", expected a "
       "string without U+0000"},
      {"list_folder_children", R"({"path":{}})", "path", Kind::Text,
       "invalid args `path` for command `list_folder_children`: invalid type: map, expected a string"},
      {"preview_file", R"({})", "thumbnail", Kind::OptBool, "none"},
      {"preview_file", R"({"thumbnail":null})", "thumbnail", Kind::OptBool, "none"},
      {"preview_file", R"({"thumbnail":true})", "thumbnail", Kind::OptBool, "true"},
      {"preview_file", R"({"thumbnail":"yes"})", "thumbnail", Kind::OptBool,
       "invalid args `thumbnail` for command `preview_file`: invalid type: string \"yes\", expected a boolean"},
      {"quarantine_file", R"({"keep":null})", "keep", Kind::OptU64, "none"},
      {"quarantine_file", R"({"keep":7})", "keep", Kind::OptU64, "7"},
      {"quarantine_file", R"({"keep":0.5})", "keep", Kind::OptU64,
       "invalid args `keep` for command `quarantine_file`: invalid type: floating point `0.5`, expected u64"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode(c.command, c.args, c.key, c.kind), c.expected) << c.command << " " << c.args;
  }
}

TEST(Args, ArgumentsThatAreNotAnObjectMissEveryKey) {
  Json args = Json::array();
  Args reader("scan_files", args);
  EXPECT_THROW((void)reader.u64("id"), ArgumentError);
  EXPECT_FALSE(reader.optional_u64("keep").has_value());
}

TEST(CallBody, TheFirstFaultRefusesTheBody) {
  const std::string deep_arrays = std::string(kMaxBodyDepth, '[') + std::string(kMaxBodyDepth, ']');
  const std::string too_deep_arrays = "[" + deep_arrays + "]";
  const char* too_deep = "invalid args for command `inspect`: el cuerpo de la llamada tiene más de 64 niveles anidados";
  const char* not_json = "invalid args for command `inspect`: el cuerpo de la llamada no es JSON válido";
  struct Case {
    std::string body;
    const char* refusal;  // for the command `inspect`; empty when the body is accepted
  };
  const Case cases[] = {
      {"", ""},
      {R"({"id":1,"options":{"kind":"large","roots":["/a"],"rule":{"by":"ext"}}})", ""},
      {R"({"a":{"x":1},"b":{"x":1},"c":[{"x":1},{"x":1}]})", "" /* the same name in different objects */},
      {R"({"a":)", not_json},
      {R"({"a":1} x)", not_json},
      // A member given twice, wherever it is: the member of the body that holds it is named.
      {R"({"id":1,"id":2})", "invalid args `id` for command `inspect`: duplicate field `id`"},
      {R"({"options":{"kind":"large","roots":[],"kind":"empty"}})",
       "invalid args `options` for command `inspect`: duplicate field `kind`"},
      {R"({"a":[{"x":1,"x":2}]})", "invalid args `a` for command `inspect`: duplicate field `x`"},
      {R"([{"x":1,"x":2}])", "invalid args for command `inspect`: duplicate field `x`"},
      // The first repeat counts, and the reading stops there: what follows is not read.
      {R"({"a":{"b":{"c":1,"c":2}},"a":0,"z":)", "invalid args `a` for command `inspect`: duplicate field `c`"},
      // Nesting: the bound is accepted, one level more is refused, whatever follows.
      {nested(kMaxBodyDepth, "0"), ""},
      {nested(kMaxBodyDepth, "{}"), too_deep},
      {deep_arrays, ""},
      {too_deep_arrays, too_deep},
      {nested(kMaxBodyDepth, "{"), too_deep},
      // Bodies that took seconds, or ended the program, when each repeat was kept with the path to it.
      {nested(20'000, repeating(20'000)), too_deep},  // 234 KiB
      {nested(45'000, repeating(45'000)), too_deep},  // 540 KB
      {nested(kMaxBodyDepth - 1, repeating(200'000)), "invalid args `a` for command `inspect`: duplicate field `k`"},
      {repeating(200'000), "invalid args `k` for command `inspect`: duplicate field `k`"},
      {std::string(16u << 20, '['), too_deep},
      // The body is read to its length: a NUL byte is no end of it. JSON has no NUL outside a string and only
      // the escaped one inside.
      {"{}\0{\"a\":1,\"a\":2}"s, not_json},
      {"{\"a\":1}\0garbage"s, not_json},
      {"{\"a\":1}\0"s, not_json},
      {"[1]\0]"s, not_json},
      {"\0{}"s, not_json},
      {"{\"a\":\0 1}"s, not_json},
      {"{\"a\":\"x\0y\"}"s, not_json},
      {R"({"a":"x\u0000y"})", ""},
      {"{\"a\":1,\"a\":2}\0"s, "invalid args `a` for command `inspect`: duplicate field `a`"},
  };
  for (const auto& c : cases) {
    const std::string shown = c.body.substr(0, 80);
    auto parsed = parse_call_body(c.body);
    if (*c.refusal == '\0') {
      EXPECT_FALSE(parsed.fault.has_value()) << shown << ": " << body_fault_text("inspect", *parsed.fault);
      EXPECT_TRUE(parsed.args.is_object() || parsed.args.is_array()) << shown;
    } else {
      ASSERT_TRUE(parsed.fault.has_value()) << shown;
      EXPECT_EQ(body_fault_text("inspect", *parsed.fault), c.refusal) << shown;
      EXPECT_TRUE(parsed.args.is_discarded()) << shown;
    }
  }
  EXPECT_EQ(parse_call_body("").args, Json::object());
  EXPECT_EQ(parse_call_body(R"({"a":{"x":1},"b":[{"x":1}]})").args, Json::parse(R"({"a":{"x":1},"b":[{"x":1}]})"));
  EXPECT_EQ(parse_call_body(R"({"a":"x\u0000y"})").args.at("a"), "x\0y"s);
  // The deepest body accepted is read in full.
  const Json deepest = parse_call_body(nested(kMaxBodyDepth - 1, R"({"end":true})")).args;
  const Json* inner = &deepest;
  for (std::size_t i = 0; i + 1 < kMaxBodyDepth; ++i) inner = &inner->at("a");
  EXPECT_EQ(*inner, Json::parse(R"({"end":true})"));
}

// The names of an object are told apart through the reader's counted comparator and nothing else. For a flat
// object of n distinct names, every step the reading counts beyond its n names, n values and two braces is
// one comparison. A red-black tree's every path holds at least half its height, so the n insertions make at
// least log2(n!)/2 of them and at most n·(2·log2(n + 1) + 1); a name given again costs one more search, and
// two names are only known to be the same by a comparison each way. A reader that compared the names another
// way, each with every earlier one, would count none of that work, and one that counted it would be past
// the bound from a few hundred names.
TEST(CallBody, NamesAreToldApartThroughTheCountedComparator) {
  for (const std::size_t n : {1u, 2u, 3u, 10u, 1'000u, 20'000u}) {
    std::string body = "{";
    for (std::size_t i = 0; i < n; ++i) body += (i == 0 ? "\"k" : ",\"k") + std::to_string(i) + "\":0";
    const CallBody distinct = parse_call_body(body + "}");
    ASSERT_FALSE(distinct.fault.has_value()) << n;
    ASSERT_GE(distinct.steps, 2 * n + 2) << n;
    const std::size_t comparisons = distinct.steps - (2 * n + 2);
    const double least = std::lgamma(static_cast<double>(n) + 1) / std::log(2.0) / 2;
    const double most = static_cast<double>(n) * (2 * std::log2(static_cast<double>(n) + 1) + 1);
    EXPECT_GE(static_cast<double>(comparisons), std::floor(least)) << n << " names";
    EXPECT_LE(static_cast<double>(comparisons), most) << n << " names";

    // The first name again: the reading stops at it, having searched the names for it once.
    const CallBody repeated = parse_call_body(body + ",\"k0\":0}");
    ASSERT_TRUE(repeated.fault.has_value()) << n;
    EXPECT_EQ(body_fault_text("inspect", *repeated.fault),
              "invalid args `k0` for command `inspect`: duplicate field `k0`");
    ASSERT_GE(repeated.steps, distinct.steps) << n;
    const std::size_t search = repeated.steps - distinct.steps;
    EXPECT_GE(search, 2u) << n << " names: the repeat was not found by the comparator";
    EXPECT_LE(static_cast<double>(search), 2 * std::log2(static_cast<double>(n) + 1) + 2) << n << " names";
  }
}

TEST(Reply, JsonIsCompactInDeclaredOrder) {
  OrderedJson record;
  record["status"] = "restored";
  record["path"] = "C:/ñ \"x\"";
  record["size"] = 18446744073709551615ULL;
  record["none"] = nullptr;
  record["list"] = OrderedJson::array();
  Reply reply = Reply::json(record);
  EXPECT_EQ(reply.kind, Reply::Kind::JsonText);
  EXPECT_EQ(reply.body, R"({"status":"restored","path":"C:/ñ \"x\"","size":18446744073709551615,"none":null,"list":[]})");

  // A text that is not UTF-8 cannot be written: the writer's message becomes the rejection.
  Reply bad = Reply::json(OrderedJson(std::string("\xff")));
  EXPECT_EQ(bad.kind, Reply::Kind::Rejection);
  EXPECT_FALSE(bad.body.empty());
}

// One table names every command once, with its window, its place behind the terms gate and its thread;
// the windows' permissions and the gate are taken from it.
TEST(CommandTable, NamesEachCommandOnceWithItsWindowGateAndThread) {
  const auto table = command_table();
  std::vector<std::string_view> names;
  for (const auto& entry : table) names.push_back(entry.name);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end()) << "a command listed twice";
  EXPECT_TRUE(std::equal(names.begin(), names.end(), test::kCommandNames.begin(), test::kCommandNames.end()));

  auto listed = [](const auto& list, std::string_view name) {
    return std::find(list.begin(), list.end(), name) != list.end();
  };
  for (const auto& entry : table) {
    EXPECT_EQ(find_command(entry.name), &entry) << entry.name;
    EXPECT_EQ(entry.caller == Caller::Splash, entry.name == "splash_painted") << entry.name;
    EXPECT_EQ(entry.gate == Gate::Open, listed(test::kOpenBeforeConsent, entry.name)) << entry.name;
    EXPECT_EQ(entry.runs == Runs::Ui, listed(test::kUiThreadCommands, entry.name)) << entry.name;
    // A body for the dispatcher's own threads, a handler for a command that picks its thread per call.
    EXPECT_EQ(entry.body == nullptr, entry.runs == Runs::Own) << entry.name;
    EXPECT_EQ(entry.handler != nullptr, entry.runs == Runs::Own) << entry.name;
  }
  EXPECT_EQ(find_command("Terms_status"), nullptr);
  EXPECT_EQ(find_command("shell.listen"), nullptr);

  // The main window may call the 26 others and the shell's folder picker and events; the splash only
  // `splash_painted` and the events.
  const config::AppContext context = config::build_app_context({});
  std::set<std::string> main, splash;
  for (const auto& grant : context.grants) {
    EXPECT_EQ(main.count(grant.command) + splash.count(grant.command), 0u) << grant.command << " granted twice";
    for (const auto& window : grant.windows) (window == "main" ? main : splash).insert(grant.command);
  }
  std::set<std::string> want_main{std::string(config::kShellOpenFolders), std::string(config::kShellListen),
                                  std::string(config::kShellUnlisten)};
  for (auto name : test::kCommandNames) {
    if (name != "splash_painted") want_main.insert(std::string(name));
  }
  EXPECT_EQ(main, want_main);
  EXPECT_EQ(splash, (std::set<std::string>{"splash_painted", std::string(config::kShellListen),
                                           std::string(config::kShellUnlisten)}));
}

// The dispatcher and pool run against a real application with a recording host.
class DispatchTest : public ::testing::Test {
 protected:
  DispatchTest() : context_(config::build_app_context({})), app_(context_, shell_) {
    context_.data_base = dir_.path() / "data";
    register_states(app_);
  }
  test::TempDir dir_;
  config::AppContext context_;
  test::RecordingShell shell_;
  App app_;
};

TEST_F(DispatchTest, UnknownNamesAreNotHandled) {
  for (std::string name : {"no_such_command", "Terms_status", "TERMS_STATUS", "terms_status ", "", "shell.emit"}) {
    bool replied = false;
    bool handled = dispatch_command(app_, CommandCall{name, Json::object(), "main", [&](Reply) { replied = true; }});
    EXPECT_FALSE(handled) << name;
    EXPECT_FALSE(replied) << name;
  }
}

TEST_F(DispatchTest, UiCommandsReplyBeforeReturning) {
  std::optional<Reply> got;
  ASSERT_TRUE(dispatch_command(app_, CommandCall{"terms_status", Json::object(), "main", [&](Reply r) { got = r; }}));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->body, "false");
}

TEST_F(DispatchTest, CloseApplicationAsksTheHostToExitWithZero) {
  Reply reply = call_and_wait([&](CommandCall&& c) { dispatch_command(app_, std::move(c)); }, "close_application",
                              Json{{"ignored", 1}});
  EXPECT_EQ(reply.body, "null");
  EXPECT_EQ(shell_.exit_code, 0);
}

Reply throwing_body(App&, const CommandCall&, const Args&) { throw std::runtime_error("disco desconectado"); }
Reply decoding_body(App&, const CommandCall&, const Args& args) { return Reply::json(args.u64("id")); }
Reply null_body(App&, const CommandCall&, const Args&) { return Reply::null(); }

TEST_F(DispatchTest, PoolJobsReplyOnTheMainThreadAndNeverEndTheProcess) {
  auto send = [&](CommandBody body) {
    return [this, body](CommandCall&& c) { run_on_pool(app_, std::move(c), body); };
  };
  Reply failed = call_and_wait(send(throwing_body), "list_drives");
  EXPECT_EQ(failed.kind, Reply::Kind::Rejection);
  EXPECT_EQ(failed.body, "La tarea en segundo plano no terminó: disco desconectado");

  Reply bad_arg = call_and_wait(send(decoding_body), "scan_files", Json{{"id", -1}});
  EXPECT_EQ(bad_arg.body, "invalid args `id` for command `scan_files`: invalid value: integer `-1`, expected u64");

  Reply good = call_and_wait(send(decoding_body), "scan_files", Json{{"id", 42}});
  EXPECT_EQ(good.kind, Reply::Kind::JsonText);
  EXPECT_EQ(good.body, "42");

  // The reply sink runs on the thread that iterates the main context (this one).
  const auto main_thread = std::this_thread::get_id();
  std::optional<std::thread::id> sink_thread;
  run_on_pool(app_, CommandCall{"x", Json::object(), "main", [&](Reply) { sink_thread = std::this_thread::get_id(); }},
              null_body);
  while (!sink_thread) g_main_context_iteration(nullptr, TRUE);
  EXPECT_EQ(*sink_thread, main_thread);
}

TEST(BlockingPool, TenBlockedJobsRunAtOnce) {
  BlockingPool pool;
  std::mutex mutex;
  std::condition_variable cv;
  int started = 0;
  bool release = false;
  for (int i = 0; i < 10; ++i) {
    pool.submit([&] {
      std::unique_lock lock(mutex);
      ++started;
      cv.notify_all();
      cv.wait(lock, [&] { return release; });
    });
  }
  {
    // Every job starts although none has finished: no job waits for another.
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return started == 10; });
    release = true;
  }
  cv.notify_all();
  EXPECT_GE(pool.threads(), 10u);
}

TEST(BlockingPool, IdleThreadsRetireAndQueuedJobsFinishBeforeDestruction) {
  std::atomic<int> done{0};
  {
    BlockingPool pool(std::chrono::milliseconds(20));
    pool.submit([&] { ++done; });
    ASSERT_TRUE(wait_for_state([&] { return done.load() == 1; })) << "the job never ran";
    ASSERT_TRUE(wait_for_state([&] { return pool.threads() == 0; })) << "the idle thread never retired";
    for (int i = 0; i < 50; ++i) pool.submit([&] { ++done; });
  }
  EXPECT_EQ(done.load(), 51);
}

}  // namespace
}  // namespace brenza
