/*
 * Turns ffprobe's JSON description of an open media file into a MediaInfo record. probe_media
 * builds the command with ffprobe_args and runs it through run_tool_capture, with a JsonTextCutter
 * shortening every JSON text to kLongestTag characters as the output arrives, then hands the kept
 * text to read_probe_output. That reader parses the JSON, picks one stream, checks its duration
 * and fills the record through small helpers that treat any malformed value as absent.
 * serialize_media_info writes the record back out for a result.
 */
#include "scan/media/probe.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "platform/text.h"

namespace brenza::scan::media {

namespace {

using Json = nlohmann::json;

// A finite number: a JSON number, or a string that is a decimal number as a whole.
std::optional<double> number_of(const Json& value) {
  double n = 0.0;
  if (value.is_number()) {
    n = value.get<double>();
  } else if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    const char* end = text.data() + text.size();
    // from_chars must consume the whole text: in "12s" ptr stops short of end and the value is
    // refused, as is an empty text.
    auto [ptr, ec] = std::from_chars(text.data(), end, n, std::chars_format::general);
    if (ec != std::errc() || ptr != end || text.empty()) return std::nullopt;
  } else {
    return std::nullopt;
  }
  if (!std::isfinite(n)) return std::nullopt;
  return n;
}

std::optional<double> positive_number(const Json* value) {
  if (value == nullptr) return std::nullopt;
  auto n = number_of(*value);
  if (!n || *n <= 0.0) return std::nullopt;
  return n;
}

const Json* member(const Json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::uint64_t> unsigned_of(const Json* value) {
  if (value == nullptr || !value->is_number_unsigned()) return std::nullopt;
  return value->get<std::uint64_t>();
}

// The value is positive and finite here; converting a double at or above 2^64 to uint64_t is
// undefined, so those clamp to the maximum, and below it the fraction is dropped (128000.9 gives
// 128000).
std::uint64_t saturating_u64(double n) {
  if (n >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(n);
}

// The first `limit` Unicode scalar values of UTF-8 text.
std::string cut_characters(const std::string& text, std::size_t limit) {
  // Only lead bytes are counted, and the cut falls just before the lead byte of character limit+1,
  // so no character is split: with limit 2, "aé b" without the space (bytes 61 C3 A9 62) keeps
  // "aé", three bytes.
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c & 0xC0) == 0x80) continue;  // continuation byte
    if (count == limit) return text.substr(0, i);
    ++count;
  }
  return text;
}

// A tag of the stream when the stream's tags have it (a value only when it is a string); otherwise the
// container's tag under the same rule.
std::optional<std::string> tag(const Json& stream, const Json* format, std::string_view name) {
  const Json* source = nullptr;
  // A stream tag that is present but not a string gives none, and the container is then not
  // consulted; the container's tag is used only when the stream has no such tag at all.
  if (const Json* own = member(stream, "tags"); own != nullptr && member(*own, name) != nullptr) {
    source = member(*own, name);
  } else if (format != nullptr) {
    if (const Json* container = member(*format, "tags")) source = member(*container, name);
  }
  if (source == nullptr || !source->is_string()) return std::nullopt;
  return cut_characters(source->get<std::string>(), kLongestTag);
}

// The rate comes as a fraction: "30000/1001" gives about 29.97; a zero denominator gives an
// infinity or NaN and a zero numerator gives 0, all refused below.
std::optional<double> frame_rate(const Json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  const auto& text = value->get_ref<const std::string&>();
  const auto slash = text.find('/');
  if (slash == std::string::npos) return std::nullopt;
  auto num = number_of(Json(text.substr(0, slash)));
  auto den = number_of(Json(text.substr(slash + 1)));
  if (!num || !den) return std::nullopt;
  const double fps = *num / *den;
  if (!std::isfinite(fps) || fps <= 0.0) return std::nullopt;
  return fps;
}

std::string upper_extension(const fs::path& path) {
  const std::string name = path.filename().native();
  auto ext = platform::file_extension(name);
  if (!ext || !platform::is_valid_utf8(*ext)) return {};
  std::string out(*ext);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

nlohmann::ordered_json serialize_media_info(const MediaInfo& info) {
  nlohmann::ordered_json j;
  j["kind"] = std::string(name_of(info.kind));
  j["duration"] = info.duration;
  j["size"] = info.size;
  j["format"] = info.format;
  j["codec"] = info.codec;
  j["bitrate"] = or_null(info.bitrate);
  j["width"] = or_null(info.width);
  j["height"] = or_null(info.height);
  j["fps"] = or_null(info.fps);
  j["title"] = or_null(info.title);
  j["artist"] = or_null(info.artist);
  return j;
}

void JsonTextCutter::operator()(std::string& kept, std::string_view chunk) {
  for (const char c : chunk) {
    const auto byte = static_cast<unsigned char>(c);
    // The state lives in members, so a text or an escape split between two chunks resumes where
    // the previous call stopped.
    switch (at_) {
      case At::outside:
        if (c == '"') {
          at_ = At::text;
          characters_ = 0;
          keeping_ = true;
          pair_pending_ = false;
        }
        kept += c;
        continue;
      case At::escape:
        if (c == 'u') {
          at_ = At::hex;
          hex_digits_ = 0;
          hex_value_ = 0;
        } else {
          at_ = At::text;
        }
        break;
      // Four hex digits build the code unit; a high surrogate (D800–DBFF) of a kept escape marks
      // the next escape as its pair.
      case At::hex: {
        const int lower = c | 0x20;
        const int digit = c >= '0' && c <= '9' ? c - '0' : lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : 0;
        hex_value_ = hex_value_ * 16 + static_cast<unsigned>(digit);
        if (++hex_digits_ == 4) {
          at_ = At::text;
          pair_pending_ = keeping_ && hex_value_ >= 0xD800 && hex_value_ <= 0xDBFF;
        }
        break;
      }
      case At::text:
        // The closing quote is kept even while the text's characters are being dropped, so every
        // text stays terminated.
        if (c == '"') {
          at_ = At::outside;
          kept += c;
          continue;
        }
        if ((byte & 0xC0) == 0x80) break;  // the rest of a character begun before
        // A new character: an escape, an ASCII character or the first byte of a longer one.
        if (c == '\\' && pair_pending_) {
          keeping_ = true;  // the second half of a pair, kept with the first
        } else {
          keeping_ = characters_ < limit_;
          if (keeping_) ++characters_;
        }
        pair_pending_ = false;
        if (c == '\\') at_ = At::escape;
        break;
    }
    if (keeping_) kept += c;
  }
}

platform::ChildCommand ffprobe_args(const MediaTools& tools, int input_fd) {
  platform::ChildCommand command = tool_command(tools.ffprobe, kFfprobeName, input_fd);
  for (const char* a : {"-show_entries",
                        "stream=index,codec_type,codec_name,width,height,avg_frame_rate,bit_rate,duration:"
                        "stream_disposition=attached_pic:stream_tags=title,artist:format=duration,bit_rate:"
                        "format_tags=title,artist",
                        "-of", "json", "-i", platform::kChildInputPath}) {
    command.args.emplace_back(a);
  }
  return command;
}

Result<MediaInfo> read_probe_output(std::string_view json, const fs::path& path, std::uint64_t size,
                                    MediaKind kind) {
  Json root;
  try {
    root = Json::parse(json);
  } catch (const Json::exception& e) {
    // The reader's own description, without its "[json.exception.…] " tag.
    std::string_view what = e.what();
    if (what.starts_with('[')) {
      if (auto close = what.find("] "); close != std::string_view::npos) what.remove_prefix(close + 2);
    }
    return Error::message(std::string(what));
  }
  const Json* streams = member(root, "streams");
  if (streams == nullptr || !streams->is_array() || streams->empty()) {
    return Error::message(std::string(kNoCompatibleStream));
  }
  const std::string wanted(name_of(kind));
  const Json* stream = nullptr;
  // Takes the first stream whose codec_type is the kind's name and which is not marked
  // attached_pic = 1, so embedded cover art is passed over; later streams are never looked at.
  for (const Json& s : *streams) {
    const Json* type = member(s, "codec_type");
    if (type == nullptr || !type->is_string() || type->get_ref<const std::string&>() != wanted) continue;
    const Json* disposition = member(s, "disposition");
    const Json* cover = disposition != nullptr ? member(*disposition, "attached_pic") : nullptr;
    if (cover != nullptr && cover->is_number_integer() && cover->get<std::int64_t>() == 1) continue;
    stream = &s;
    break;
  }
  if (stream == nullptr) return Error::message(std::string(kNoCompatibleStream));
  const Json* format = member(root, "format");

  // The stream's duration, and the container's only when the stream has none that counts.
  auto duration = positive_number(member(*stream, "duration"));
  if (!duration && format != nullptr) duration = positive_number(member(*format, "duration"));
  if (!duration || *duration < kShortestDuration || *duration > kLongestDuration) {
    return Error::message(std::string(kNoKnownDuration));
  }

  MediaInfo info;
  info.kind = kind;
  info.duration = *duration;
  info.size = size;
  info.format = upper_extension(path);
  const Json* codec = member(*stream, "codec_name");
  info.codec = codec != nullptr && codec->is_string() ? codec->get<std::string>() : "—";
  auto bitrate = positive_number(member(*stream, "bit_rate"));
  if (!bitrate && format != nullptr) bitrate = positive_number(member(*format, "bit_rate"));
  if (bitrate) info.bitrate = saturating_u64(*bitrate);
  info.width = unsigned_of(member(*stream, "width"));
  info.height = unsigned_of(member(*stream, "height"));
  info.fps = frame_rate(member(*stream, "avg_frame_rate"));
  info.title = tag(*stream, format, "title");
  info.artist = tag(*stream, format, "artist");
  // The index is checked last, so a stream without an unsigned index fails the whole probe even
  // though the rest of the record was filled.
  auto index = unsigned_of(member(*stream, "index"));
  if (!index) return Error::message(std::string(kStreamWithoutIndex));
  info.stream_index = *index;
  return info;
}

MediaResult<MediaInfo> probe_media(const MediaTools& tools, int input_fd, const fs::path& path, std::uint64_t size,
                                   MediaKind kind, EngineContext& ctx) {
  // The 256 KiB cap applies to what the cutter keeps, so tags cut to 200 characters count only at
  // that length; output still over the cap fails with kProbeTooLong.
  RunLimits limits{kProbeByteCap, kProbeTimeoutSeconds, JsonTextCutter(kLongestTag), kProbeTooLong};
  auto output = run_tool_capture(ffprobe_args(tools, input_fd), limits, ctx);
  if (!output) return output.error();
  auto info = read_probe_output(*output, path, size, kind);
  if (!info) return info.error();
  return std::move(*info);
}

}  // namespace brenza::scan::media
