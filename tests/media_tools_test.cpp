// The media tools and their runner: locating and verifying the tools, the sealed copies that run, the
// child's descriptors and environment, byte caps, exit codes, time-outs and the scan's pause.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "platform/files.h"
#include "scan/media/probe.h"
#include "scan/media/runner.h"
#include "scan/media/tools.h"
#include "test_support.h"

namespace brenza::scan::media {
namespace {

using test::TempDir;
using test::write_file;
using namespace std::chrono_literals;

// Path of the helper program, fixed at build time. The Runner fixture seals a copy of it, and the
// first argument picks the behaviour each test needs.
constexpr const char* kHelper = BRENZA_MEDIA_TOOL_HELPER;
// Tool files holding abc pass against this digest, as the success checks below show. Each refusal
// case therefore writes abc, leaving one defect to explain its text.
constexpr std::string_view kAbcDigest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
constexpr std::string_view kEmptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Builds an upper-case copy byte by byte. The cast to unsigned char keeps std::toupper defined for
// bytes above 127. It is used to show that the digest comparison is case-sensitive.
std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Folds either outcome into one string, so each case compares refusal texts with a single
// EXPECT_EQ. An accepted folder yields "(verified)", which matches no expected text and shows in
// the failure message.
std::string failure_text(const std::variant<MediaTools, std::string>& outcome) {
  if (const auto* text = std::get_if<std::string>(&outcome)) return *text;
  return "(verified)";
}

// A program folder: a stand-in executable and, unless told otherwise, a multimedia folder.
struct ProgramFolder {
  // Declared first because members are initialised in declaration order, and exe and tools are
  // built from it.
  TempDir dir;
  // Passed to locate_media_tools_at as the program's path. The link case replaces it after
  // construction.
  fs::path exe = dir / "brenza";
  // Only named here: the constructor never creates it, so each case decides whether it exists and
  // what it is.
  fs::path tools = dir / "multimedia";
  // The program file exists in every case, so a refusal comes from the multimedia folder or the
  // tools inside it.
  ProgramFolder() { write_file(exe, "program"); }
};

TEST(MediaToolsLocate, RefusesEveryBadFolderAndToolWithItsText) {
  // Appended to the tool's name, as in "ffprobe" + mismatch, to form the expected text of a digest
  // failure.
  const std::string mismatch(kToolMismatch);
  struct Case {
    const char* name;
    std::function<void(ProgramFolder&)> prepare;
    std::string_view ffprobe_digest;
    std::string_view ffmpeg_digest;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"no multimedia folder", [](ProgramFolder&) {}, kAbcDigest, kAbcDigest, std::string(kNoToolsFolder)},
      {"multimedia is a file", [](ProgramFolder& p) { write_file(p.tools, "x"); }, kAbcDigest, kAbcDigest,
       std::string(kNoToolsFolder)},
      {"multimedia is a link",
       [](ProgramFolder& p) {
         // The tools behind the link are well formed and match, so the link alone causes the
         // refusal.
         fs::create_directory(p.dir / "elsewhere");
         write_file(p.dir / "elsewhere/ffprobe", "abc");
         write_file(p.dir / "elsewhere/ffmpeg", "abc");
         test::make_user_link(p.dir / "elsewhere", p.tools);
       },
       kAbcDigest, kAbcDigest, std::string(kNoToolsFolder)},
      // Root's own link in root's folder counts elsewhere as part of the system layout; the tools are reached
      // through no link at all.
      {"multimedia is a link made by root or the user",
       [](ProgramFolder& p) {
         fs::create_directory(p.dir / "elsewhere");
         write_file(p.dir / "elsewhere/ffprobe", "abc");
         write_file(p.dir / "elsewhere/ffmpeg", "abc");
         // Same layout as the case above, but the link is made directly by the test process.
         fs::create_symlink(p.dir / "elsewhere", p.tools);
       },
       kAbcDigest, kAbcDigest, std::string(kNoToolsFolder)},
      {"the program's folder reached through a link",
       [](ProgramFolder& p) {
         fs::create_directories(p.dir / "real/multimedia");
         write_file(p.dir / "real/multimedia/ffprobe", "abc");
         write_file(p.dir / "real/multimedia/ffmpeg", "abc");
         // The tools under real/multimedia are valid; reaching the program through the via link is
         // what is refused.
         fs::create_symlink(p.dir / "real", p.dir / "via");
         p.exe = p.dir / "via/brenza";
       },
       kAbcDigest, kAbcDigest, std::string(kNoToolsFolder)},
      {"ffprobe missing",
       [](ProgramFolder& p) {
         // Without ffprobe the open fails, and the system's ENOENT text follows kCannotOpenTool.
         fs::create_directory(p.tools);
         write_file(p.tools / "ffmpeg", "abc");
       },
       kAbcDigest, kAbcDigest, std::string(kCannotOpenTool) + system_error_text(ENOENT)},
      {"ffprobe is a folder",
       [](ProgramFolder& p) {
         fs::create_directories(p.tools / "ffprobe");
         write_file(p.tools / "ffmpeg", "abc");
       },
       kAbcDigest, kAbcDigest, std::string(kCannotOpenTool) + std::string(platform::kNotARegularFile)},
      {"ffprobe is a link",
       [](ProgramFolder& p) {
         fs::create_directory(p.tools);
         write_file(p.dir / "real", "abc");
         // The link points at a regular file holding abc, yet the text is kNotARegularFile, so the
         // tool's own path is not followed through a link.
         test::make_user_link(p.dir / "real", p.tools / "ffprobe");
         write_file(p.tools / "ffmpeg", "abc");
       },
       kAbcDigest, kAbcDigest, std::string(kCannotOpenTool) + std::string(platform::kNotARegularFile)},
      {"empty ffprobe",
       [](ProgramFolder& p) {
         fs::create_directory(p.tools);
         // An empty file opens and fails only at the digest comparison, giving the mismatch text
         // rather than an open error.
         write_file(p.tools / "ffprobe", "");
         write_file(p.tools / "ffmpeg", "abc");
       },
       kAbcDigest, kAbcDigest, "ffprobe" + mismatch},
      {"digest in upper case",
       [](ProgramFolder& p) {
         fs::create_directory(p.tools);
         write_file(p.tools / "ffprobe", "abc");
         write_file(p.tools / "ffmpeg", "abc");
       },
       "UPPER", kAbcDigest, "ffprobe" + mismatch},
      {"right ffprobe, wrong ffmpeg",
       [](ProgramFolder& p) {
         fs::create_directory(p.tools);
         write_file(p.tools / "ffprobe", "abc");
         // "abd" differs from "abc" in one byte. With ffprobe matching, the refusal names ffmpeg.
         write_file(p.tools / "ffmpeg", "abd");
       },
       kAbcDigest, kAbcDigest, "ffmpeg" + mismatch},
  };
  // Held outside the loop so the string_view made from it in each iteration stays valid for the
  // whole call.
  const std::string upper_abc = upper(kAbcDigest);
  for (const auto& c : cases) {
    // A fresh temporary folder per case, so no case sees files another case left.
    ProgramFolder p;
    c.prepare(p);
    // "UPPER" marks the case that swaps in the upper-case form of kAbcDigest for the expected
    // ffprobe digest.
    const std::string_view probe_digest = c.ffprobe_digest == "UPPER" ? std::string_view(upper_abc) : c.ffprobe_digest;
    EXPECT_EQ(failure_text(locate_media_tools_at(p.exe, probe_digest, c.ffmpeg_digest)), c.expected) << c.name;
  }
  // An empty file hashes to the digest of no bytes, which an empty tool would need.
  ProgramFolder p;
  fs::create_directory(p.tools);
  write_file(p.tools / "ffprobe", "");
  write_file(p.tools / "ffmpeg", "abc");
  auto ok = locate_media_tools_at(p.exe, kEmptyDigest, kAbcDigest);
  ASSERT_TRUE(std::holds_alternative<MediaTools>(ok)) << failure_text(ok);
  // The recorded path is the tool inside the multimedia folder next to the program.
  EXPECT_EQ(std::get<MediaTools>(ok).ffprobe.path, p.tools / "ffprobe");
  // A bare file name has no parent folder, which yields kNoProgramFolder.
  EXPECT_EQ(failure_text(locate_media_tools_at("brenza", kAbcDigest, kAbcDigest)), kNoProgramFolder);
}

TEST(MediaToolsLocate, TheSealedCopyStaysWhatWasHashedWhateverHappensToTheFile) {
  ProgramFolder p;
  fs::create_directory(p.tools);
  write_file(p.tools / "ffprobe", "abc");
  write_file(p.tools / "ffmpeg", "abc");
  auto located = locate_media_tools_at(p.exe, kAbcDigest, kAbcDigest);
  ASSERT_TRUE(std::holds_alternative<MediaTools>(located));
  const auto& tools = std::get<MediaTools>(located);
  // Rewritten after locating; the read below shows the copy still holds the bytes that were
  // hashed.
  write_file(p.tools / "ffmpeg", "something else");
  // Only borrowed: tools keeps ownership of the descriptor.
  const int fd = tools.ffmpeg.program.memory.get();
  EXPECT_EQ(*platform::read_up_to(fd, 100), "abc");  // read-only descriptor at offset 0
  // The copy is sealed: it can neither be written nor changed in size, and the seals are locked.
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  // Reopening through /proc/self/fd gives a new descriptor that asks for write access. The open
  // itself succeeds, so the failures below come from the seals, not from the open mode.
  UniqueFd writable(::open(self.c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(writable.valid());
  EXPECT_LT(::pwrite(writable.get(), "x", 1, 0), 0);
  EXPECT_LT(::ftruncate(writable.get(), 1), 0);
  // F_SEAL_SEAL fixes the set of seals so none can be added, and F_SEAL_WRITE forbids writes.
  EXPECT_NE(::fcntl(fd, F_GET_SEALS) & F_SEAL_SEAL, 0);
  EXPECT_NE(::fcntl(fd, F_GET_SEALS) & F_SEAL_WRITE, 0);
}

TEST(MediaToolsLocate, TheBuiltToolsAreVerifiedOncePerProcess) {
  // The second call returning the same pointer shows that the verified result is kept for the
  // process rather than rebuilt.
  auto first = media_tools();
  ASSERT_TRUE(std::holds_alternative<const MediaTools*>(first)) << std::get<std::string>(first);
  auto second = media_tools();
  ASSERT_TRUE(std::holds_alternative<const MediaTools*>(second));
  EXPECT_EQ(std::get<const MediaTools*>(first), std::get<const MediaTools*>(second));
  const MediaTools& tools = *std::get<const MediaTools*>(first);
  EXPECT_EQ(tools.ffprobe.program.digest, kExpectedFfprobeDigest);
  EXPECT_EQ(tools.ffmpeg.program.digest, kExpectedFfmpegDigest);
  // The located ffmpeg sits in a folder named multimedia.
  EXPECT_EQ(tools.ffmpeg.path.filename(), "ffmpeg");
  EXPECT_EQ(tools.ffmpeg.path.parent_path().filename(), "multimedia");
}

TEST(MediaToolsArgs, CommonFfmpegArgumentsInOrder) {
  // Always three decimals: 15 becomes "15.000" and 0.35 becomes "0.350".
  EXPECT_EQ(three_decimals(2.5), "2.500");
  EXPECT_EQ(three_decimals(15), "15.000");
  EXPECT_EQ(three_decimals(0.35), "0.350");
  auto tools = media_tools();
  ASSERT_TRUE(std::holds_alternative<const MediaTools*>(tools));
  // The parent's input descriptor is 7, yet the arguments name /proc/self/fd/3, because the input
  // reaches the child as descriptor 3, as the fds test shows. A seek of 2.5 gives "-ss 2.500" and
  // stream 0 gives "-map 0:0".
  const auto command = ffmpeg_base_args(*std::get<const MediaTools*>(tools), 7, 2.5, 0);
  const std::vector<std::string> expected = {
      "ffmpeg", "-v", "error", "-nostdin", "-max_alloc", "134217728", "-protocol_whitelist", "file,pipe",
      "-format_whitelist", "mov,matroska,webm,avi,mpegts,mpeg,asf,flv,mp3,wav,flac,ogg,aac,aiff", "-threads", "2",
      "-ss", "2.500", "-i", "/proc/self/fd/3", "-map", "0:0", "-map_metadata", "-1", "-sn", "-dn"};
  EXPECT_EQ(command.args, expected);
  EXPECT_EQ(command.input_fd, 7);
  EXPECT_EQ(command.working_folder.filename(), "multimedia");
  // Index 17 is the value after "-map" (0 is "ffmpeg", 16 is "-map"), so stream 1 gives "0:1".
  EXPECT_EQ(ffmpeg_base_args(*std::get<const MediaTools*>(tools), 7, 0, 1).args[17], "0:1");
  const auto probe = ffprobe_args(*std::get<const MediaTools*>(tools), 7);
  const std::vector<std::string> probe_expected = {
      "ffprobe", "-v", "error", "-max_alloc", "134217728", "-protocol_whitelist", "file,pipe", "-format_whitelist",
      "mov,matroska,webm,avi,mpegts,mpeg,asf,flv,mp3,wav,flac,ogg,aac,aiff", "-show_entries",
      "stream=index,codec_type,codec_name,width,height,avg_frame_rate,bit_rate,duration:stream_disposition="
      "attached_pic:stream_tags=title,artist:format=duration,bit_rate:format_tags=title,artist",
      "-of", "json", "-i", "/proc/self/fd/3"};
  EXPECT_EQ(probe.args, probe_expected);
  // The probe runs the sealed copy through its memory descriptor, not through the tool's path.
  EXPECT_EQ(probe.program_fd, std::get<const MediaTools*>(tools)->ffprobe.program.memory.get());
}

// Runs the helper tool from a sealed copy, as the media tools run.
class Runner : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed ASSERT in SetUp ends the test before its body runs.
    auto file = platform::open_regular_file(kHelper);
    ASSERT_TRUE(file) << file.error().display();
    // Every command runs this sealed copy, named "helper", as the media tools run theirs.
    auto sealed = platform::seal_program(file->get(), "helper");
    ASSERT_TRUE(std::holds_alternative<platform::SealedProgram>(sealed));
    program_ = std::move(std::get<platform::SealedProgram>(sealed));
  }
  // Prepends "helper" as the program name the child sees. The descriptor is borrowed from
  // program_, so program_ must outlive the command. An input_fd of -1 passes no input, leaving the
  // child only descriptors 0 to 2.
  platform::ChildCommand command(std::vector<std::string> args, int input_fd = -1) {
    args.insert(args.begin(), "helper");
    return {program_.memory.get(), std::move(args), dir_.path(), input_fd};
  }
  // Defaults are a 1000-byte cap and a time-out of 10. The unit is seconds, since the hang test
  // takes at least 1s with a time-out of 1.
  MediaResult<std::string> run(std::vector<std::string> args, std::uint64_t cap = 1000, std::uint32_t timeout = 10,
                               int input_fd = -1) {
    // Runs with no scan context, so no pause or cancel can reach it.
    return run_tool_unsupervised(command(std::move(args), input_fd), cap, timeout);
  }
  // One string per outcome: "bytes:" plus the output on success, or the error's display text. Each
  // case then compares a single value.
  static std::string text(const MediaResult<std::string>& r) {
    if (r) return "bytes:" + *r;
    return r.error().error().display();
  }
  // The children's working folder, and where the tests write their files.
  TempDir dir_;
  platform::SealedProgram program_;
};

// A copy of the helper that names a library no system has: the loader cannot start it (exit code 127, no
// output), as when a library of the media tools went missing.
VerifiedTool tool_missing_a_library(const TempDir& dir, const std::string& name) {
  // The library name is replaced by one of the same length, so no other byte of the file moves.
  std::string bytes = test::read_file(kHelper);
  const std::string needed = "libstdc++.so.6";
  const auto at = bytes.find(needed);
  EXPECT_NE(at, std::string::npos);
  bytes.replace(at, needed.size(), "libstdc++.so.9");
  write_file(dir / name, bytes);
  auto file = platform::open_regular_file(dir / name);
  EXPECT_TRUE(file);
  auto sealed = platform::seal_program(file->get(), name);
  return VerifiedTool{dir / name, std::move(std::get<platform::SealedProgram>(sealed))};
}

TEST_F(Runner, AToolThatCannotStartFailsTheCheckBeforeTheMediaStage) {
  auto state = std::make_shared<ScanState>();
  EngineContext ctx(state, real_scan_clock(), 100);
  auto built = media_tools();
  ASSERT_TRUE(std::holds_alternative<const MediaTools*>(built));
  const MediaTools& real = *std::get<const MediaTools*>(built);
  // Each call dups the sealed descriptor, so every VerifiedTool owns its own copy while program_
  // keeps the original.
  const auto helper = [&] { return VerifiedTool{dir_ / "helper", platform::SealedProgram{
      UniqueFd(::dup(program_.memory.get())), program_.digest}}; };
  auto outcome = [&](const MediaTools& tools) {
    // An empty result means both tools started; otherwise its error's display text is compared.
    auto r = check_media_tools_start(tools, ctx);
    return r ? r->error().display() : std::string("usable");
  };
  // Without the check every run of such a tool fails with the codec's text.
  const VerifiedTool broken = tool_missing_a_library(dir_, "broken");
  // When the broken copy runs directly, the runner reports only kCodecFailed, so a missing library
  // looks like a codec error.
  const platform::ChildCommand run{broken.program.memory.get(), {"ffmpeg", "bytes", "1"}, dir_.path(), -1};
  EXPECT_EQ(text(run_tool_capture(run, 100, 10, ctx)), kCodecFailed);

  const std::string cannot(kCannotOpenTool), missing(kToolMissesLibrary);
  // The text names whichever tool is broken, so the check tells which one cannot start.
  EXPECT_EQ(outcome(MediaTools{tool_missing_a_library(dir_, "p"), helper()}), cannot + "ffprobe" + missing);
  EXPECT_EQ(outcome(MediaTools{helper(), tool_missing_a_library(dir_, "m")}), cannot + "ffmpeg" + missing);
  // The real tools start; so does a tool that merely refuses "-version" (the helper exits with 2).
  EXPECT_EQ(outcome(real), "usable");
  EXPECT_EQ(outcome(MediaTools{helper(), helper()}), "usable");
  // A cancelled scan starts no check.
  {
    std::lock_guard lock(state->control_lock);
    state->set_control(ScanControl::cancelling);
  }
  // The start counter staying the same proves no process was spawned for the cancelled check.
  const std::uint64_t before = media_tool_starts();
  auto cancelled = check_media_tools_start(real, ctx);
  ASSERT_TRUE(cancelled.has_value());
  EXPECT_TRUE(cancelled->is_interrupted());
  EXPECT_EQ(media_tool_starts(), before);
}

TEST_F(Runner, AcceptsOnlyOneToCapBytesWithExitCodeZero) {
  const std::string codec(kCodecFailed);
  struct Case {
    std::vector<std::string> args;
    std::string expected;
  };
  // With a cap of 1000, exactly 1000 bytes pass and 1001 fail. Zero bytes fail too, as do a
  // nonzero exit code with output under the cap and an endless writer.
  const std::vector<Case> cases = {
      {{"bytes", "1000"}, "bytes:" + std::string(1000, 'x')},
      {{"bytes", "1"}, "bytes:x"},
      {{"bytes", "1001"}, codec},
      {{"bytes", "0"}, codec},
      {{"bytes", "10", "1"}, codec},
      {{"flood"}, codec},
  };
  // Labels each failure with the mode and its last argument.
  for (const auto& c : cases) EXPECT_EQ(text(run(c.args)), c.expected) << c.args[0] << " " << c.args.back();
}

TEST_F(Runner, AnOutputOverItsCapSaysWhichLimitWasMet) {
  auto state = std::make_shared<ScanState>();
  EngineContext ctx(state, real_scan_clock(), 100);
  const std::string limit(kProbeTooLong);
  // What a filter keeps is what the cap applies to: here every second byte.
  auto every_second = [odd = false](std::string& kept, std::string_view chunk) mutable {
    for (const char c : chunk) {
      if (!odd) kept += c;
      odd = !odd;
    }
  };
  struct Case {
    std::vector<std::string> args;
    bool filtered;
    std::string expected;
  };
  // Filtered, 2000 bytes keep 1000, exactly the cap, and pass, while 2002 keep 1001 and hit the
  // limit. A nonzero exit within the cap reports kCodecFailed, not the limit text.
  const std::vector<Case> cases = {
      {{"bytes", "1001"}, false, limit},
      {{"flood"}, false, limit},  // killed by the pipe closed behind the cap: the limit still says why
      {{"bytes", "2000"}, true, "bytes:" + std::string(1000, 'x')},
      {{"bytes", "2002"}, true, limit},
      {{"bytes", "1000", "1"}, false, std::string(kCodecFailed)},
  };
  for (const auto& c : cases) {
    // The last member is the text reported when the kept bytes pass the cap.
    RunLimits limits{1000, 10, c.filtered ? platform::OutputFilter(every_second) : platform::OutputFilter(), kProbeTooLong};
    EXPECT_EQ(text(run_tool_capture(command(c.args), limits, ctx)), c.expected) << c.args[0] << " " << c.args.back();
  }
}

TEST_F(Runner, TheChildHoldsOnlyItsStandardStreamsAndTheInputFile) {
  // Descriptors the test itself holds, without close-on-exec, must not reach the child.
  const int stray = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(stray, 0);
  EXPECT_EQ(text(run({"fds"})), "bytes:0\n1\n2\n");
  write_file(dir_ / "input", "data");
  auto input = platform::open_regular_file(dir_ / "input");
  ASSERT_TRUE(input);
  // With an input file the child holds exactly one more descriptor, number 3, whatever number the
  // parent gave it.
  EXPECT_EQ(text(run({"fds"}, 1000, 10, input->get())), "bytes:0\n1\n2\n3\n");
  ::close(stray);
}

TEST_F(Runner, TheEnvironmentIsLcAllCAloneAndTheWorkingFolderIsTheTools) {
  ::setenv("LD_LIBRARY_PATH", "/nonexistent", 1);
  ::setenv("BRENZA_SECRET", "x", 1);
  // Both variables set in the parent are absent: the child's environment is replaced outright.
  EXPECT_EQ(text(run({"env"})), "bytes:LC_ALL=C\n");
  ::unsetenv("LD_LIBRARY_PATH");
  ::unsetenv("BRENZA_SECRET");
  // The helper prints no newline here, so the output is exactly the path.
  EXPECT_EQ(text(run({"cwd"})), "bytes:" + dir_.path().native());
}

TEST_F(Runner, AHangingToolIsKilledWithItsGroupAtTheTimeOut) {
  const fs::path pid_file = dir_ / "second.pid";
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(text(run({"hang", pid_file.native()}, 1000, 1)), kReadTimedOut);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1s);
  // The helper wrote the forked process's id here before pausing.
  const pid_t second = std::stoi(test::read_file(pid_file));
  // The second process of the group was killed too; as the helper's orphan it may linger as a zombie for a
  // moment until init reaps it, but it never runs again.
  bool gone = false;
  // Polls 100 times at 20ms, about 2 seconds in all. An empty read counts as gone; ") Z " is the
  // zombie state that follows the parenthesised command name in the stat line.
  for (int i = 0; i < 100 && !gone; ++i) {
    const std::string stat = test::read_file("/proc/" + std::to_string(second) + "/stat");
    gone = stat.empty() || stat.find(") Z ") != std::string::npos;
    if (!gone) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(gone);
}

TEST_F(Runner, AStartFailureIsTheSystemError) {
  auto bad = command({"bytes", "1"});
  // A missing working folder makes the start fail, and the result is the system's ENOENT text
  // rather than kCodecFailed.
  bad.working_folder = dir_ / "missing";
  EXPECT_EQ(text(run_tool_unsupervised(bad, 10, 10)), system_error_text(ENOENT));
}

TEST_F(Runner, APausedOrCancelledScanStopsTheToolWithItsSignal) {
  auto state = std::make_shared<ScanState>();
  EngineContext ctx(state, real_scan_clock(), 100);
  const fs::path pid_file = dir_ / "second.pid";
  std::thread pauser([&] {
    // Waits up to about 5 seconds for the pid file. It appears only once the helper has started
    // and forked, so the pause lands while the tool runs.
    for (int i = 0; i < 500 && !fs::exists(pid_file); ++i) std::this_thread::sleep_for(10ms);
    std::lock_guard lock(state->control_lock);
    state->set_control(ScanControl::paused);
  });
  // The 30-second time-out far exceeds the wait, so only the pause can end this run.
  auto paused = run_tool_capture(command({"hang", pid_file.native()}), 100, 30, ctx);
  pauser.join();
  ASSERT_FALSE(paused);
  EXPECT_TRUE(paused.error().is_pause());
  // Cancelling before the start starts nothing.
  {
    std::lock_guard lock(state->control_lock);
    state->set_control(ScanControl::cancelling);
  }
  const fs::path never = dir_ / "never.pid";
  auto cancelled = run_tool_capture(command({"hang", never.native()}), 100, 30, ctx);
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().is_interrupted());
  // The missing pid file shows the helper never ran.
  EXPECT_FALSE(fs::exists(never));
}

}  // namespace
}  // namespace brenza::scan::media
