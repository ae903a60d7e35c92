// Short clips of a result's audio or video file for the pages to play: at most 30 seconds from a whole
// second, audio as a WAV stream, video as a WebM file, both at most 12 MiB, at most two in preparation.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/fd.h"
#include "platform/result.h"
#include "scan/media/probe.h"
#include "scan/media/runner.h"
#include "scan/media/tools.h"

namespace brenza::scan::media {

inline constexpr double kLongestClipSeconds = 30.0;
inline constexpr std::uint64_t kClipByteLimit = 12'582'912;  // 12 MiB
inline constexpr std::uint64_t kClipProgressByteCap = 65'536;
inline constexpr std::uint32_t kClipTimeoutSeconds = 75;
inline constexpr std::uint64_t kClipsAtOnce = 2;
inline constexpr std::string_view kClipFolderPrefix = "tarvik-media-";

inline constexpr std::string_view kNoMediaInfo = "No hay información multimedia disponible.";
inline constexpr std::string_view kClipOutOfRange = "El tramo está fuera de la duración del archivo.";
inline constexpr std::string_view kTwoClipsBusy = "Hay dos tramos en preparación. Inténtalo de nuevo en unos segundos.";
inline constexpr std::string_view kClipFailed = "No se pudo preparar la reproducción: ";
inline constexpr std::string_view kBadWavHeader = "La pista de reproducción no tiene una cabecera válida.";
inline constexpr std::string_view kNoAudioSamples = "La pista no contiene muestras de audio.";
inline constexpr std::string_view kClipTooLarge = "El tramo supera el límite de reproducción.";

// One of the two clip-preparation slots of the process, given back when destroyed.
class ClipSlot {
 public:
  ClipSlot(ClipSlot&& other) noexcept : held_(std::exchange(other.held_, false)) {}
  ClipSlot& operator=(ClipSlot&&) = delete;
  ~ClipSlot();

 private:
  friend std::optional<ClipSlot> admit_clip_preparation();
  ClipSlot() : held_(true) {}
  bool held_;
};

// Takes a slot when fewer than two clips are in preparation, without waiting; none when both are taken.
std::optional<ClipSlot> admit_clip_preparation();
// How many clips are in preparation now.
std::uint64_t clips_in_preparation();

// The encoding of a video clip: VP8 at most 720 pixels wide and 24 frames per second, Opus sound. One
// encoder thread: libvpx's threads wait for each other by spinning, and with the processor shared (two
// clips are prepared at once, the page and the browser beside them) two threads take many times longer
// than one, already on a machine of two cores.
inline constexpr std::array<const char*, 26> kVideoClipEncoding = {
    "-map", "0:a:0?", "-filter_threads", "1", "-vf", "scale=w=min(720\\,iw):h=-2,fps=24", "-c:v", "libvpx",
    "-pix_fmt", "yuv420p", "-deadline", "realtime", "-cpu-used", "6", "-threads", "1", "-b:v", "650k",
    "-c:a", "libopus", "-ac", "2", "-b:a", "64k", "-f", "webm"};

// The clip's length: the rest of the file from `start`, at most 30 seconds.
double clip_length(double duration, double start);

// Sets the RIFF size and the "data" chunk's size of a WAV stream written to a pipe (whose sizes the
// writer could not know) so that the samples run to the end of the bytes.
Result<void> patch_wav(std::string& bytes);

// Builds the clip of the file open at `input_fd` from the whole second `start`: a WAV stream for audio
// (16-bit PCM, 22,050 Hz, two channels), a WebM file for video (VP8 at most 720 pixels wide, 24 frames per
// second, Opus sound when the file has any), made in a temporary folder that is removed in every case.
MediaResult<std::string> build_media_clip(const MediaTools& tools, int input_fd, const MediaInfo& info,
                                          std::uint32_t start);

// A clip request once its file has been found in the results: refuses a file without media information
// and a start outside the file, takes a slot, re-checks the file with `open_unchanged` (whose failure text
// is the reply; its descriptor stays open until the clip is built), gets the tools and builds the clip.
Result<std::string> prepare_media_clip(const std::optional<MediaInfo>& info, std::uint32_t seconds,
                                       const std::function<Result<UniqueFd>()>& open_unchanged);

}  // namespace brenza::scan::media
