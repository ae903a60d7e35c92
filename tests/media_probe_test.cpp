// Reading the probe's output: the stream choice, the duration rule, the members of the media record and
// its JSON form; the positions of the fingerprint's clips and frames.
#include <gtest/gtest.h>

#include "scan/media/fingerprint.h"
#include "scan/media/probe.h"

namespace brenza::scan::media {
namespace {

// A probe output with one stream (merged over a plain video stream) and the given container object.
std::string probe_json(const nlohmann::json& stream, const nlohmann::json& format = nlohmann::json::object()) {
  // The base stream reads as a 10 s, 640×360 H.264 video at 25 fps with a bitrate of 1000 and no
  // cover art, so each case needs to state only the members it changes.
  nlohmann::json s = {{"index", 0},           {"codec_type", "video"}, {"codec_name", "h264"},
                      {"width", 640},         {"height", 360},         {"avg_frame_rate", "25/1"},
                      {"duration", "10.0"},   {"bit_rate", "1000"},    {"disposition", {{"attached_pic", 0}}}};
  for (auto it = stream.begin(); it != stream.end(); ++it) {
    // A null value in `stream` erases that member instead of setting it, which is how cases such
    // as "index missing" and "missing everywhere" build a stream that lacks the member entirely.
    if (it.value().is_null()) {
      s.erase(it.key());
    } else {
      s[it.key()] = it.value();
    }
  }
  // The document always holds exactly one stream, and the container object is given as is, so
  // container fallbacks come only from `format`.
  return nlohmann::json{{"streams", {s}}, {"format", format}}.dump();
}

// Success maps to "ok" and failure to its displayed text, so one string compares both the outcome
// and the exact error message.
std::string outcome(const Result<MediaInfo>& r) { return r ? std::string("ok") : r.error().display(); }

TEST(ProbeOutput, StreamChoiceAndDurationRules) {
  using nlohmann::json;
  // The expected texts are taken from the library's constants, so a case passes only on the very
  // refusal it names.
  const std::string none(kNoCompatibleStream), duration(kNoKnownDuration), index(kStreamWithoutIndex);
  struct Case {
    const char* name;
    std::string json;
    MediaKind kind;
    std::string expected;
    double duration = 0;
  };
  // Duration is taken from the stream and falls back to the container's only when the stream's is
  // "N/A" or zero. A stream duration that is too short (0.5) is refused even when the container's
  // would fit. 0.7 and exactly 86,400 pass. Text durations must be plain decimal numbers, and
  // attached_pic counts as cover art only as the integer 1.
  const std::vector<Case> cases = {
      {"plain video", probe_json({}), MediaKind::video, "ok", 10.0},
      {"no streams member", R"({"format":{}})", MediaKind::video, none},
      {"empty streams", R"({"streams":[]})", MediaKind::video, none},
      {"streams not an array", R"({"streams":{}})", MediaKind::video, none},
      {"kind is case-sensitive", probe_json({{"codec_type", "Video"}}), MediaKind::video, none},
      {"no audio stream", probe_json({}), MediaKind::audio, none},
      {"cover art only", probe_json({{"disposition", {{"attached_pic", 1}}}}), MediaKind::video, none},
      {"attached_pic 1.0 is no integer", probe_json({{"disposition", {{"attached_pic", 1.0}}}}), MediaKind::video,
       "ok", 10.0},
      {"N/A falls back to the container", probe_json({{"duration", "N/A"}}, {{"duration", "12.5"}}),
       MediaKind::video, "ok", 12.5},
      {"number duration", probe_json({{"duration", 3.25}}), MediaKind::video, "ok", 3.25},
      {"missing everywhere", probe_json({{"duration", nullptr}}), MediaKind::video, duration},
      {"zero falls back", probe_json({{"duration", "0"}}, {{"duration", 2}}), MediaKind::video, "ok", 2.0},
      {"short stream beats a fitting container", probe_json({{"duration", "0.5"}}, {{"duration", "10"}}),
       MediaKind::video, duration},
      {"0.7 is enough", probe_json({{"duration", "0.7"}}), MediaKind::video, "ok", 0.7},
      {"24 hours", probe_json({{"duration", 86400}}), MediaKind::video, "ok", 86400},
      {"over 24 hours", probe_json({{"duration", 86400.5}}), MediaKind::video, duration},
      {"hexadecimal text is no number", probe_json({{"duration", "0x10"}}), MediaKind::video, duration},
      {"trailing text is no number", probe_json({{"duration", "10s"}}), MediaKind::video, duration},
      {"index missing", probe_json({{"index", nullptr}}), MediaKind::video, index},
      {"index negative", probe_json({{"index", -1}}), MediaKind::video, index},
      {"index as text", probe_json({{"index", "0"}}), MediaKind::video, index},
  };
  for (const auto& c : cases) {
    // The path supplies the format through its extension and the 5 supplies the record's size;
    // both are irrelevant to these cases.
    auto r = read_probe_output(c.json, "/m/a.mp4", 5, c.kind);
    EXPECT_EQ(outcome(r), c.expected) << c.name;
    // Durations are compared exactly because parsing "12.5" or "0.7" yields the same double as the
    // literal.
    if (r) {
      EXPECT_EQ(r->duration, c.duration) << c.name;
    }
  }
  // A truncated document fails in the JSON parser, and only the prefix of its message is checked.
  EXPECT_TRUE(outcome(read_probe_output("{\"streams\": [", "/m/a.mp4", 5, MediaKind::video)).starts_with("parse error"));
}

// Stream 0 is cover art, so for audio stream 1 is chosen. It has no duration of its own, so the
// container's 200.5 is used, and its "0/0" frame rate gives no fps.
TEST(ProbeOutput, CoverArtIsPassedOverForTheAudioStream) {
  const std::string json = R"({"streams":[
      {"index":0,"codec_type":"video","codec_name":"mjpeg","disposition":{"attached_pic":1},"duration":"200.0"},
      {"index":1,"codec_type":"audio","codec_name":"mp3","bit_rate":"320000","avg_frame_rate":"0/0",
       "disposition":{"attached_pic":0},"tags":{"title":"Canción"}}],
      "format":{"duration":"200.5","bit_rate":"330000","tags":{"title":"Otro","artist":"Grupo"}}})";
  // The size 4,000,000 reappears as "size" in the serialised record, and the extension ".Mp3" is
  // upper-cased to "MP3".
  auto audio = read_probe_output(json, "/m/canción.Mp3", 4'000'000, MediaKind::audio);
  ASSERT_TRUE(audio) << audio.error().display();
  EXPECT_EQ(audio->stream_index, 1u);
  EXPECT_EQ(audio->duration, 200.5);
  EXPECT_EQ(audio->codec, "mp3");
  EXPECT_EQ(audio->bitrate, 320000u);
  EXPECT_FALSE(audio->fps);
  EXPECT_EQ(audio->title, "Canción");  // the stream's own tag wins
  EXPECT_EQ(audio->artist, "Grupo");   // the container's when the stream has none
  // Keys come out in a fixed order, and the width, height and fps an audio stream lacks are
  // written as null rather than left out.
  EXPECT_EQ(serialize_media_info(*audio).dump(),
            R"({"kind":"audio","duration":200.5,"size":4000000,"format":"MP3","codec":"mp3","bitrate":320000,)"
            R"("width":null,"height":null,"fps":null,"title":"Canción","artist":"Grupo"})");
  // Asked for video, the only video stream is cover art, so no stream qualifies.
  EXPECT_EQ(outcome(read_probe_output(json, "/m/x.mp3", 1, MediaKind::video)), kNoCompatibleStream);
}

TEST(ProbeOutput, MembersOfTheRecord) {
  using nlohmann::json;
  struct Case {
    const char* name;
    json stream;
    json format;
    const char* path;
    // Each case's check runs its own expectations on the record that was read.
    std::function<void(const MediaInfo&)> check;
  };
  const std::string long_title(300, 'a');
  std::string wide_title;
  // Each 'ñ' takes two bytes in UTF-8, so a cut at 200 characters keeps 400 bytes; this is why the
  // check uses substr(0, 400).
  for (int i = 0; i < 300; ++i) wide_title += "ñ";
  // An invalid codec reads as "—". The fps needs a slash and a nonzero denominator. Width and
  // height are taken only from integer values. The bitrate falls back to the container's, drops
  // its fraction (2500.9 gives 2500), saturates at UINT64_MAX and is absent at zero. A stream
  // title that is not text hides the container's.
  const std::vector<Case> cases = {
      {"upper-case extension", {}, json::object(), "/v/clip.MKV", [](const MediaInfo& m) { EXPECT_EQ(m.format, "MKV"); }},
      {"lower-case extension", {}, json::object(), "/v/clip.mp4", [](const MediaInfo& m) { EXPECT_EQ(m.format, "MP4"); }},
      {"no extension", {}, json::object(), "/v/clip", [](const MediaInfo& m) { EXPECT_EQ(m.format, ""); }},
      {"non-UTF-8 extension", {}, json::object(), "/v/clip.m\xffv", [](const MediaInfo& m) { EXPECT_EQ(m.format, ""); }},
      {"codec not a string", {{"codec_name", 5}}, json::object(), "/v/a.mp4",
       [](const MediaInfo& m) { EXPECT_EQ(m.codec, "—"); }},
      {"NTSC frame rate", {{"avg_frame_rate", "30000/1001"}}, json::object(), "/v/a.mp4",
       [](const MediaInfo& m) { EXPECT_DOUBLE_EQ(*m.fps, 30000.0 / 1001.0); }},
      {"0/0 gives no fps", {{"avg_frame_rate", "0/0"}}, json::object(), "/v/a.mp4",
       [](const MediaInfo& m) { EXPECT_FALSE(m.fps); }},
      {"25/0 gives no fps", {{"avg_frame_rate", "25/0"}}, json::object(), "/v/a.mp4",
       [](const MediaInfo& m) { EXPECT_FALSE(m.fps); }},
      {"no slash gives no fps", {{"avg_frame_rate", "25"}}, json::object(), "/v/a.mp4",
       [](const MediaInfo& m) { EXPECT_FALSE(m.fps); }},
      {"width as text is absent", {{"width", "640"}, {"height", 360.0}}, json::object(), "/v/a.mp4",
       [](const MediaInfo& m) {
         EXPECT_FALSE(m.width);
         EXPECT_FALSE(m.height);
       }},
      {"bitrate from the container", {{"bit_rate", "N/A"}}, {{"bit_rate", "2500.9"}}, "/v/a.mp4",
       [](const MediaInfo& m) { EXPECT_EQ(m.bitrate, 2500u); }},
      {"bitrate saturates", {{"bit_rate", 1e30}}, json::object(), "/v/a.mp4",
       [](const MediaInfo& m) { EXPECT_EQ(m.bitrate, UINT64_MAX); }},
      {"no bitrate", {{"bit_rate", "0"}}, json::object(), "/v/a.mp4", [](const MediaInfo& m) { EXPECT_FALSE(m.bitrate); }},
      {"title cut to 200 characters", {{"tags", {{"title", long_title}}}}, json::object(), "/v/a.mp4",
       [](const MediaInfo& m) { EXPECT_EQ(*m.title, std::string(200, 'a')); }},
      {"title cut by characters, not bytes", {{"tags", {{"title", wide_title}}}}, json::object(), "/v/a.mp4",
       [&](const MediaInfo& m) { EXPECT_EQ(*m.title, wide_title.substr(0, 400)); }},
      {"a numeric stream title hides the container's", {{"tags", {{"title", 5}}}}, {{"tags", {{"title", "Otro"}}}},
       "/v/a.mp4", [](const MediaInfo& m) { EXPECT_FALSE(m.title); }},
  };
  for (const auto& c : cases) {
    auto r = read_probe_output(probe_json(c.stream, c.format), c.path, 9, MediaKind::video);
    // This ASSERT stops the loop at the first record that fails to read and names that case in the
    // message.
    ASSERT_TRUE(r) << c.name << ": " << r.error().display();
    // The trace starts after the ASSERT so that each failed check inside `check` carries the
    // case's name.
    SCOPED_TRACE(c.name);
    c.check(*r);
  }
  // Plain stream: "25/1" serialises as 25.0, the size 9 passes through, and with no tags both
  // title and artist are null.
  auto plain = read_probe_output(probe_json({}), "/v/a.mp4", 9, MediaKind::video);
  ASSERT_TRUE(plain);
  EXPECT_EQ(serialize_media_info(*plain).dump(),
            R"({"kind":"video","duration":10.0,"size":9,"format":"MP4","codec":"h264","bitrate":1000,"width":640,)"
            R"("height":360,"fps":25.0,"title":null,"artist":null})");
}

// Every text of the probe's output is cut to its first characters as the output is read, whatever the pieces
// it arrives in; the document stays valid JSON and reads as the cut of the whole.
TEST(ProbeOutput, TextsAreCutAsTheOutputIsRead) {
  const std::string long_title(400'000, 'a');
  struct Case {
    const char* name;
    std::string json;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"short texts stay", R"({"a":"bcd","e":[1,"fg"]})", R"({"a":"bcd","e":[1,"fg"]})"},
      {"a long text", R"({"t":"abcdefgh","n":1})", R"({"t":"abcd","n":1})"},
      {"a long key", R"({"abcdefgh":2})", R"({"abcd":2})"},
      {"escapes count once and stay whole", R"(["a\"b\\c\u00e9d"])", R"(["a\"b\\"])"},
      {"an escaped quote at the cut", R"(["abc\"def"])", R"(["abc\""])"},
      {"characters of several bytes", "[\"ñandú€𝄞x\"]", "[\"ñand\"]"},
      {"a character of four bytes at the cut", "[\"abc𝄞d\"]", "[\"abc𝄞\"]"},
      {"a surrogate pair is one character", R"(["abc\ud834\udd1exyz"])", R"(["abc\ud834\udd1e"])"},
      {"quotes of other texts are no escape", R"(["a\\","bcdefg"])", R"(["a\\","bcde"])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string whole, bytewise;
    // One cutter gets the whole text and the other gets it byte by byte. Equal outputs show that
    // it keeps its place inside strings and escapes across calls.
    JsonTextCutter at_once(4), by_byte(4);
    at_once(whole, c.json);
    for (const char ch : c.json) by_byte(bytewise, std::string_view(&ch, 1));
    EXPECT_EQ(whole, c.expected);
    EXPECT_EQ(bytewise, c.expected);
    // The cut must still parse, so closing quotes and the structure after each cut survive.
    EXPECT_TRUE(nlohmann::json::accept(whole));
  }
  // A 400 KB title: the record gets its first 200 characters from an output well under the probe's cap.
  std::string cut;
  JsonTextCutter cutter(kLongestTag);
  const std::string json = probe_json({{"codec_type", "audio"}}, {{"tags", {{"title", long_title}}}});
  // Feeding 64 KiB pieces mimics output arriving in chunks; the 400 KB title shrinks while it is
  // read.
  for (std::size_t at = 0; at < json.size(); at += 65'536) cutter(cut, std::string_view(json).substr(at, 65'536));
  EXPECT_LT(cut.size(), 1'000u);
  // The cut text is read like any probe output, and the title comes out at exactly 200 characters.
  auto info = read_probe_output(cut, "song.flac", 1, MediaKind::audio);
  ASSERT_TRUE(info) << info.error().display();
  EXPECT_EQ(info->title, std::string(200, 'a'));
}

TEST(FingerprintPositions, ClipsSpreadOverTheFileAndFramesAtItsEighths) {
  const auto short_file = audio_clip_starts(1.0);
  for (double s : short_file) EXPECT_EQ(s, 0.0);
  EXPECT_EQ(audio_clip_length(1.0), 1.0);
  // The clip length is capped at 1.35 s, and a file shorter than that is taken whole, as the 1 s
  // case shows.
  EXPECT_EQ(audio_clip_length(100.0), 1.35);
  // The seven starts are spread evenly over the duration minus one clip: (13.35 − 1.35) / 6 = 2,
  // so clips 3 and 6 start at 6 and 12.
  const auto long_file = audio_clip_starts(13.35);
  EXPECT_DOUBLE_EQ(long_file[0], 0.0);
  EXPECT_DOUBLE_EQ(long_file[3], 6.0);
  EXPECT_DOUBLE_EQ(long_file[6], 12.0);
  // The frames sit at k/8 of the duration for k = 1..7; for 10 s that gives 1.25 to 8.75.
  const std::array<double, 7> expected = {1.25, 2.5, 3.75, 5, 6.25, 7.5, 8.75};
  EXPECT_EQ(video_frame_times(10.0), expected);
}

TEST(FingerprintFrames, WholeFramesOfFiveHundredTwelveSamples) {
  // The bytes are 16-bit samples: 16,000 bytes make 8,000 samples, which hold 15 whole frames of
  // 512 (7,680). 11,200 bytes make 5,600 samples, which hold 10. Any partial frame is dropped.
  EXPECT_EQ(audio_frames(std::string(16'000, '\0')).size(), 15u);
  EXPECT_EQ(audio_frames(std::string(11'200, '\0')).size(), 10u);
  EXPECT_EQ(audio_frames(std::string(1'023, '\0')).size(), 0u);
  // Silence carries no spectrum; a tone's loudest band is 0 dB and no band is below −48 dB.
  EXPECT_EQ(audio_frames(std::string(1'024, '\0'))[0].has_sound, 0);
  std::array<std::int16_t, kFrameSamples> tone{};
  for (std::size_t j = 0; j < tone.size(); ++j) {
    // A 1 kHz sine sampled 8,000 times a second with an amplitude of 8000 makes one frame of
    // input.
    tone[j] = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 1000.0 * static_cast<double>(j) / 8000.0));
  }
  const AudioFrame frame = audio_frame_spectrum(tone);
  EXPECT_EQ(frame.has_sound, 1);
  // 1 kHz is bin 64, in band 9 (bins 52..65).
  const auto loudest = std::max_element(frame.bands.begin(), frame.bands.end()) - frame.bands.begin();
  EXPECT_EQ(loudest, 9);
  EXPECT_EQ(frame.bands[9], 0.0f);
  for (float b : frame.bands) EXPECT_GE(b, -48.0f);
  // The floor of −48 dB is reached by at least one band, so the values are clamped rather than
  // free.
  EXPECT_EQ(*std::min_element(frame.bands.begin(), frame.bands.end()), -48.0f);
}

TEST(FingerprintFrames, VideoFrameLumaSpreadAndColour) {
  // Left half black, right half white.
  std::string rgb;
  for (std::size_t row = 0; row < kVideoSide; ++row) {
    // Columns below 12 are black and the rest white, so the first luma cell is black and cell 23,
    // at the end of the first row, is white.
    for (std::size_t col = 0; col < kVideoSide; ++col) rgb.append(3, col < 12 ? '\0' : '\xff');
  }
  const VideoFrameSample f = video_frame_sample(rgb);
  // Half 0 and half 255 around a mean of 127.5 give a spread of 127.5, and every channel's mean is
  // also 127.5.
  EXPECT_NEAR(f.spread, 127.5f, 0.01f);
  EXPECT_NEAR(f.mean_red, 127.5f, 0.01f);
  EXPECT_NEAR(f.luma[0], -32, 1);  // (0 − 127.5) × 32 / 127.5, truncated
  EXPECT_NEAR(f.luma[23], 32, 1);
  // A flat grey frame: no spread, every luma 0.
  const VideoFrameSample flat = video_frame_sample(std::string(kVideoFrameByteCap, '\x80'));
  EXPECT_EQ(flat.spread, 0.0f);
  EXPECT_EQ(flat.luma[100], 0);
  // A small step is scaled by at least 8 and clamped to ±96.
  std::string step(kVideoFrameByteCap, '\0');
  for (std::size_t k = 0; k < 3; ++k) step[k] = '\xff';
  const VideoFrameSample s = video_frame_sample(step);
  // Only the first pixel is white, so the mean is 255 / 576 ≈ 0.44 and the spread is small. With
  // the scale floored at 8, (255 − 0.44) × 32 / 8 ≈ 1018, which is clamped to 96.
  EXPECT_EQ(s.luma[0], 96);
  EXPECT_EQ(s.luma[1], -1);  // (0 − 0.44) × 32 / 8 = −1.77…, truncated toward zero
}

}  // namespace
}  // namespace brenza::scan::media
