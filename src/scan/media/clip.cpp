/*
 * Prepares playable clips, with at most two in preparation at once. prepare_media_clip checks the
 * request and takes a ClipSlot from an atomic counter that each held slot's destructor lowers. It
 * then opens the file through the caller's callback and passes the descriptor to build_media_clip.
 * Audio comes out of ffmpeg's stdout as WAV and is repaired by patch_wav; video is written to a
 * file in a temporary folder and read back.
 */
#include "scan/media/clip.h"

#include <algorithm>

#include "platform/files.h"
#include "platform/temp_folders.h"

namespace brenza::scan::media {

namespace {

// Slots now held: only admit_clip_preparation raises it, and only a held slot's destructor lowers
// it.
std::atomic<std::uint64_t> clips_preparing{0};

std::uint32_t read_u32(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24;
}

// Keeps only the low 32 bits of `value`, little-endian, which is the width of the WAV size fields.
void write_u32(std::string& bytes, std::size_t at, std::uint64_t value) {
  const auto v = static_cast<std::uint32_t>(value);
  for (int i = 0; i < 4; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

void append(platform::ChildCommand& command, std::initializer_list<const char*> args) {
  for (const char* a : args) command.args.emplace_back(a);
}

MediaResult<std::string> build_audio_clip(platform::ChildCommand command) {
  // The WAV goes to stdout, so ffmpeg writes its header before the sizes are known; patch_wav
  // corrects them afterwards in place.
  append(command, {"-vn", "-c:a", "pcm_s16le", "-ar", "22050", "-ac", "2", "-f", "wav", "pipe:1"});
  auto bytes = run_tool_unsupervised(command, kClipByteLimit, kClipTimeoutSeconds);
  if (!bytes) return bytes.error();
  if (auto patched = patch_wav(*bytes); !patched) return patched.error();
  return bytes;
}

MediaResult<std::string> build_video_clip(platform::ChildCommand command) {
  for (const char* a : kVideoClipEncoding) command.args.emplace_back(a);
  // The folder goes with what is in it when the clip is read, and at the program's close if that comes first.
  auto folder = platform::TempFolder::create(kClipFolderPrefix);
  if (!folder) return folder.error();
  const fs::path clip = folder->path() / "clip.webm";
  // -n refuses to overwrite, -fs stops output at the 12 MiB limit, and stdout carries only
  // progress text, which is capped far lower.
  append(command, {"-n", "-fs", "12582912", "-progress", "pipe:1"});
  command.args.push_back(clip.native());
  return [&]() -> MediaResult<std::string> {
    auto progress = run_tool_unsupervised(command, kClipProgressByteCap, kClipTimeoutSeconds);
    if (!progress) return progress.error();
    auto file = platform::open_regular_file(clip);
    if (!file) return file.error();
    // One byte over the limit is asked for, so a file larger than the limit shows as size >
    // kClipByteLimit instead of being cut to fit.
    auto bytes = platform::read_up_to(file->get(), kClipByteLimit + 1);
    if (!bytes) return bytes.error();
    if (bytes->empty() || bytes->size() > kClipByteLimit) return Error::message(std::string(kClipTooLarge));
    return std::move(*bytes);
  }();
}

}  // namespace

ClipSlot::~ClipSlot() {
  if (held_) clips_preparing.fetch_sub(1);
}

std::optional<ClipSlot> admit_clip_preparation() {
  std::uint64_t seen = clips_preparing.load();
  while (seen < kClipsAtOnce) {
    // On failure, compare_exchange_weak reloads `seen`. If two callers both see 1, one moves it to
    // 2, and the other's reloaded 2 ends the loop with no slot.
    if (clips_preparing.compare_exchange_weak(seen, seen + 1)) return ClipSlot();
  }
  return std::nullopt;
}

std::uint64_t clips_in_preparation() { return clips_preparing.load(); }

// Duration 100 with start 90 gives 10; start 10 gives 30.
double clip_length(double duration, double start) { return std::min(duration - start, kLongestClipSeconds); }

Result<void> patch_wav(std::string& bytes) {
  const std::size_t n = bytes.size();
  if (n < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) {
    return Error::message(std::string(kBadWavHeader));
  }
  write_u32(bytes, 4, n - 8);
  if (n < 20) return Error::message(std::string(kNoAudioSamples));
  std::uint64_t offset = 12;
  // Each chunk is an id and a little-endian size, with its body padded to an even length. A
  // 16-byte fmt chunk at 12 moves the walk to 36; a data chunk found there in 1,000 bytes gets
  // size 956.
  while (offset + 8 <= n) {
    const auto at = static_cast<std::size_t>(offset);
    if (bytes.compare(at, 4, "data") == 0) {
      write_u32(bytes, at + 4, n - at - 8);
      return {};
    }
    const std::uint32_t size = read_u32(bytes, at + 4);
    offset += 8 + static_cast<std::uint64_t>(size) + (size % 2);
  }
  return Error::message(std::string(kNoAudioSamples));
}

MediaResult<std::string> build_media_clip(const MediaTools& tools, int input_fd, const MediaInfo& info,
                                          std::uint32_t start) {
  const double from = static_cast<double>(start);
  platform::ChildCommand command = ffmpeg_base_args(tools, input_fd, from, info.stream_index);
  command.args.emplace_back("-t");
  command.args.push_back(three_decimals(clip_length(info.duration, from)));
  if (info.kind == MediaKind::audio) return build_audio_clip(std::move(command));
  return build_video_clip(std::move(command));
}

Result<std::string> prepare_media_clip(const std::optional<MediaInfo>& info, std::uint32_t seconds,
                                       const std::function<Result<UniqueFd>()>& open_unchanged) {
  if (!info) return Error::message(std::string(kNoMediaInfo));
  // Written negated so a NaN duration is refused too. Duration 12.4 with second 12 passes and
  // gives a 0.4 s clip.
  if (!(static_cast<double>(seconds) < info->duration)) return Error::message(std::string(kClipOutOfRange));
  // The refusals above take no slot. This slot is held until return, across opening and building,
  // and `file` below stays open just as long.
  auto slot = admit_clip_preparation();
  if (!slot) return Error::message(std::string(kTwoClipsBusy));
  auto file = open_unchanged();
  if (!file) return file.error();
  auto tools = media_tools();
  if (auto* failed = std::get_if<std::string>(&tools)) return Error::message(*failed);
  auto clip = build_media_clip(*std::get<const MediaTools*>(tools), file->get(), *info, seconds);
  if (!clip) return Error::message(std::string(kClipFailed) + clip.error().error().display());
  return std::move(*clip);
}

}  // namespace brenza::scan::media
