// A scan driven as the page drives it: start_scan, scan_status polled until the end, control_scan, and
// the history listed through analysis_history.
#include <gtest/gtest.h>

#include <thread>

#include "dispatch.h"
#include "platform/files.h"
#include "program.h"
#include "test_support.h"

namespace brenza {
namespace {

using test::TempDir;

class ScanCommands : public ::testing::Test {
 protected:
  ScanCommands() : context_(config::build_app_context({})), app_(context_, shell_) {
    context_.data_base = dir_.path() / "datos";
    register_states(app_);
    root_ = *platform::check_no_reparse_ancestors(dir_.path()) / "fotos";
    fs::create_directories(root_ / "viaje");
    test::write_file(root_ / "a.jpg", "aaaa");
    test::write_file(root_ / "viaje" / "b.jpg", "aaaa");
    test::write_file(root_ / "viaje" / ".c.jpg", "aaaa");
  }
  Reply call(const std::string& name, Json args = Json::object()) {
    return test::call_and_wait([&](CommandCall&& c) { dispatch_command(app_, std::move(c)); }, name,
                               std::move(args));
  }
  Json options() const {
    return Json{{"roots", {root_.string()}}, {"excluded", Json::array()}, {"recursive", true}, {"mode", "standard"},
                {"verifyBytes", false}, {"sampleKib", 64}, {"filters", {{"minCopies", 2}}}};
  }
  Json poll_until_finished() {
    for (;;) {
      Json status = Json::parse(call("scan_status").body);
      if (status["finishedAt"].is_number()) return status;
      std::this_thread::yield();
    }
  }

  TempDir dir_;
  config::AppContext context_;
  test::RecordingShell shell_;
  App app_;
  fs::path root_;
};

TEST_F(ScanCommands, AScanRunsToItsEndAndLeavesOneHistoryRecord) {
  EXPECT_EQ(call("scan_status").body, "null");
  EXPECT_EQ(call("control_scan", {{"id", 0}, {"action", "pause"}}).body, "No hay un análisis disponible.");
  EXPECT_EQ(call("start_scan").body,
            "invalid args `options` for command `start_scan`: command start_scan missing required key options");

  Reply started = call("start_scan", {{"options", options()}});
  ASSERT_EQ(started.kind, Reply::Kind::JsonText) << started.body;
  EXPECT_EQ(started.body, "1");
  const Json end = poll_until_finished();
  EXPECT_EQ(end["id"], 1);
  EXPECT_EQ(end["stage"], "completed");
  EXPECT_EQ(end["files"], 2);
  EXPECT_EQ(end["folders"], 2);
  EXPECT_EQ(end["skipped"], 1);
  EXPECT_EQ(end["dataBytes"], 8);
  EXPECT_EQ(end["groups"], 1);
  EXPECT_EQ(end["duplicates"], 1);
  EXPECT_EQ(end["recoverable"], 4);
  EXPECT_EQ(end["errors"], 0);

  Reply history = call("analysis_history");
  ASSERT_EQ(history.kind, Reply::Kind::JsonText) << history.body;
  const Json records = Json::parse(history.body);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["kind"], "exact");
  EXPECT_EQ(records[0]["outcome"], "completed");
  EXPECT_EQ(records[0]["finishedAt"], end["finishedAt"]);
  EXPECT_EQ(records[0]["roots"], Json::array({root_.string()}));
  EXPECT_EQ(records[0]["files"], 2);
  EXPECT_EQ(records[0]["errors"], 0);
  EXPECT_EQ(records[0]["results"], 1);
  EXPECT_EQ(records[0]["potentialBytes"], 4);

  // The next scan replaces the first, whose id is then gone.
  EXPECT_EQ(call("start_scan", {{"options", options()}}).body, "2");
  EXPECT_EQ(call("control_scan", {{"id", 1}, {"action", "cancel"}}).body, "Este análisis ya no está disponible.");
  EXPECT_EQ(call("control_scan", {{"id", 2}, {"action", "stop"}}).body, "Control de análisis inválido.");
  poll_until_finished();
  EXPECT_EQ(Json::parse(call("analysis_history").body).size(), 2u);
}

}  // namespace
}  // namespace brenza
