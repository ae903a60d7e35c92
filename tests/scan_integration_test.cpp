// A scan driven as the page drives it: start_scan, scan_status polled until the end, control_scan, and
// the history listed through analysis_history.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "dispatch.h"
#include "pictures.h"
#include "platform/files.h"
#include "program.h"
#include "test_support.h"

namespace brenza {
namespace {

using test::TempDir;

// Each test gets a new temporary folder holding fotos/a.jpg, fotos/viaje/b.jpg and the hidden
// fotos/viaje/.c.jpg, all with the same four bytes, so an exact scan finds one pair. Members are
// built in declaration order: dir_, context_ and shell_ exist before app_ takes context_ and
// shell_, and dir_ is destroyed last.
class ScanCommands : public ::testing::Test {
 protected:
  ScanCommands() : context_(config::build_app_context({})), app_(context_, shell_) {
    // The data base is pointed into the fresh temporary folder before the states are registered,
    // so the history that each test counts starts empty.
    context_.data_base = dir_.path() / "datos";
    register_states(app_);
    // Scan roots and the roots kept in the history are compared with root_'s string, so root_ is
    // built from the checked form of the temporary path. The result is dereferenced on the
    // assumption that the check passes.
    root_ = *platform::check_no_reparse_ancestors(dir_.path()) / "fotos";
    fs::create_directories(root_ / "viaje");
    test::write_file(root_ / "a.jpg", "aaaa");
    test::write_file(root_ / "viaje" / "b.jpg", "aaaa");
    test::write_file(root_ / "viaje" / ".c.jpg", "aaaa");
  }
  // Runs one command through the dispatcher and waits for its Reply. The arguments default to an
  // empty object.
  Reply call(const std::string& name, Json args = Json::object()) {
    return test::call_and_wait([&](CommandCall&& c) { dispatch_command(app_, std::move(c)); }, name,
                               std::move(args));
  }
  // A recursive standard scan of root_ alone, with no byte verification. minCopies 2 means a group
  // must hold at least two copies to be reported.
  Json options() const {
    return Json{{"roots", {root_.string()}}, {"excluded", Json::array()}, {"recursive", true}, {"mode", "standard"},
                {"verifyBytes", false}, {"sampleKib", 64}, {"filters", {{"minCopies", 2}}}};
  }
  // Runs a scan of `folder` with one more option (the kind of similarity) to its end; its final status.
  Json scan_folder_to_end(const fs::path& folder, const std::string& key, const std::string& value) {
    // Starts from the usual options but scans only `folder`.
    Json scan = options();
    scan["roots"] = {folder.string()};
    scan[key] = value;
    // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions that
    // return void.
    EXPECT_EQ(call("start_scan", {{"options", scan}}).kind, Reply::Kind::JsonText);
    const Json end = poll_until_finished();
    EXPECT_EQ(end["stage"], "completed");
    return end;
  }
  // Polls scan_status, yielding between calls, until finishedAt is a number. It sets no limit of
  // its own on the number of polls.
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
  // Before any scan, the status is null and control_scan reports that no analysis exists.
  // start_scan without its options is refused with the argument error.
  EXPECT_EQ(call("scan_status").body, "null");
  EXPECT_EQ(call("control_scan", {{"id", 0}, {"action", "pause"}}).body, "No hay un análisis disponible.");
  EXPECT_EQ(call("start_scan").body,
            "invalid args `options` for command `start_scan`: command start_scan missing required key options");

  Reply started = call("start_scan", {{"options", options()}});
  ASSERT_EQ(started.kind, Reply::Kind::JsonText) << started.body;
  // Scan ids start at 1.
  EXPECT_EQ(started.body, "1");
  const Json end = poll_until_finished();
  EXPECT_EQ(end["id"], 1);
  EXPECT_EQ(end["stage"], "completed");
  // Worked counts: the hidden .c.jpg is skipped, which leaves 2 files in 2 folders (fotos and
  // viaje) and 8 bytes. The two four-byte copies form 1 group with 1 duplicate, and 4 bytes are
  // recoverable.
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
  // A standard scan is recorded as kind "exact" with the status's finish time. Its results count
  // the 1 group, and potentialBytes equals the recoverable 4.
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
  // "stop" is not an accepted action, so even the live scan 2 answers with the invalid-control
  // message.
  EXPECT_EQ(call("control_scan", {{"id", 2}, {"action", "stop"}}).body, "Control de análisis inválido.");
  // Scan 2 must finish before the history is read; the history then holds one record per scan.
  poll_until_finished();
  EXPECT_EQ(Json::parse(call("analysis_history").body).size(), 2u);
}

// c.png uses the same picture index as a.png but with the flag set. The strict similarity pairs
// only a.png with b.jpg, yet all three files are read.
TEST_F(ScanCommands, APhotoScanShowsItsPairsWithTheirPicturesAndCountsThemInTheHistory) {
  const fs::path photos = root_ / "similares";
  fs::create_directories(photos);
  test::write_file(photos / "a.png", test::picture_png(0));
  test::write_file(photos / "b.jpg", test::picture_jpeg(10));
  test::write_file(photos / "c.png", test::picture_png(0, true));
  const Json end = scan_folder_to_end(photos, "photoSimilarity", "strict");
  EXPECT_EQ(end["photos"], true);
  EXPECT_EQ(end["photosRead"], 3);
  // A similarity group holds no byte-identical copies, so both the duplicates and the group's
  // bytes are 0.
  EXPECT_EQ(end["groups"], 1);
  EXPECT_EQ(end["duplicates"], 0);
  EXPECT_EQ(end["errors"], 0);
  const auto id = end["id"].get<std::uint64_t>();

  // The id taken from the final status addresses the results; offset 0 asks for the first page.
  Reply results = call("scan_results", {{"id", id}, {"offset", 0}, {"attention", false}});
  ASSERT_EQ(results.kind, Reply::Kind::JsonText) << results.body;
  const Json page = Json::parse(results.body);
  ASSERT_EQ(page["groups"].size(), 1u);
  const Json& group = page["groups"][0];
  EXPECT_TRUE(group["similarity"].is_number());
  EXPECT_EQ(group["bytes"], 0);
  ASSERT_EQ(group["files"].size(), 2u);
  EXPECT_EQ(group["files"][0]["path"], (photos / "a.png").string());
  // The members come in their fixed order, the picture's facts last.
  EXPECT_NE(results.body.find(R"("links":1,"photo":{"size":)" + std::to_string(fs::file_size(photos / "a.png")) +
                              R"(,"width":160,"height":120,"format":"PNG"}})"),
            std::string::npos)
      << results.body;
  // The second member is b.jpg, read as JPEG. Photo scans add no "media" object.
  EXPECT_EQ(group["files"][1]["photo"]["format"], "JPEG");
  EXPECT_FALSE(group["files"][0].contains("media"));

  // scan_files lists a group's members exactly as scan_results showed them.
  Reply files = call("scan_files", {{"id", id}, {"group", 0}, {"offset", 0}});
  ASSERT_EQ(files.kind, Reply::Kind::JsonText) << files.body;
  EXPECT_EQ(Json::parse(files.body), group["files"]);

  const Json records = Json::parse(call("analysis_history").body);
  ASSERT_EQ(records.size(), 1u);
  // The history counts all 3 pictures read as files, but only the 1 pair as a result.
  EXPECT_EQ(records[0]["kind"], "photos");
  EXPECT_EQ(records[0]["outcome"], "completed");
  EXPECT_EQ(records[0]["files"], 3);
  EXPECT_EQ(records[0]["results"], 1);
  EXPECT_EQ(records[0]["errors"], 0);
}

TEST_F(ScanCommands, AMediaScanPairsARecordingAndItsClipsPlay) {
  const fs::path songs = root_ / "canciones";
  fs::create_directories(songs);
  // Uses ffmpeg from the build tree, printing only errors, reading no stdin and overwriting its
  // outputs.
  const std::string ffmpeg = (fs::path(BRENZA_BUILD_DIR) / "multimedia/ffmpeg").native() + " -v error -nostdin -y ";
  const std::string wav = (songs / "tema.wav").native();
  // Makes a 4-second 22050 Hz tone whose pitch steps among five values three times a second. The
  // next call encodes the same sound to MP3 at 64 kb/s, giving one recording in two formats. Paths
  // are single-quoted for the shell.
  ASSERT_EQ(std::system((ffmpeg + "-f lavfi -i \"aevalsrc='0.4*sin(2*PI*t*(330+110*mod(floor(t*3),5)))':s=22050:d=4\" '" +
                         wav + "'").c_str()), 0);
  ASSERT_EQ(std::system((ffmpeg + "-i '" + wav + "' -c:a libmp3lame -b:a 64k '" + (songs / "tema.mp3").native() + "'")
                            .c_str()), 0);
  const Json end = scan_folder_to_end(songs, "mediaKind", "audio");
  EXPECT_EQ(end["mediaKind"], "audio");
  EXPECT_EQ(end["mediaRead"], 2);
  EXPECT_EQ(end["groups"], 1);
  const auto id = end["id"].get<std::uint64_t>();

  // Members come in path order, tema.mp3 before tema.wav. ffmpeg writes plain WAV as 16-bit PCM,
  // hence pcm_s16le.
  const Json files = Json::parse(call("scan_files", {{"id", id}, {"group", 0}, {"offset", 0}}).body);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0]["media"]["format"], "MP3");
  EXPECT_EQ(files[1]["media"]["codec"], "pcm_s16le");
  EXPECT_FALSE(files[0].contains("photo"));

  // File 1 is the WAV. A clip starting at second 1 comes back as bytes with a RIFF header, while a
  // start at second 4, the end of the recording, is refused.
  Reply clip = call("media_clip", {{"id", id}, {"group", 0}, {"file", 1}, {"seconds", 1}});
  ASSERT_EQ(clip.kind, Reply::Kind::Bytes) << clip.body;
  EXPECT_TRUE(clip.body.starts_with("RIFF"));
  EXPECT_EQ(call("media_clip", {{"id", id}, {"group", 0}, {"file", 1}, {"seconds", 4}}).body,
            "El tramo está fuera de la duración del archivo.");

  const Json records = Json::parse(call("analysis_history").body);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["kind"], "audio");
  EXPECT_EQ(records[0]["files"], 2);
  EXPECT_EQ(records[0]["results"], 1);
}

}  // namespace
}  // namespace brenza
