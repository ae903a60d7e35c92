// The scan options and filters that the page sends with a scan start, the small enumerations that the
// scan commands, the history and the storage tools share, their reading from JSON, the validation of a
// scan request and the normalisation of its filters.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command.h"

namespace brenza::scan {

namespace fs = std::filesystem;

enum class Mode : std::uint8_t { quick = 0, standard = 1, deep = 2, custom = 3 };
enum class Similarity : std::uint8_t { veryStrict = 0, strict = 1, balanced = 2, flexible = 3 };
enum class MediaKind : std::uint8_t { video = 0, audio = 1 };
enum class Kind : std::uint8_t { exact = 0, photos = 1, video = 2, audio = 3, large = 4, empty = 5, organize = 6 };
enum class Rule : std::uint8_t { category = 0, extension = 1 };

inline constexpr std::array<std::string_view, 4> kModeNames = {"quick", "standard", "deep", "custom"};
inline constexpr std::array<std::string_view, 4> kSimilarityNames = {"veryStrict", "strict", "balanced", "flexible"};
inline constexpr std::array<std::string_view, 2> kMediaKindNames = {"video", "audio"};
inline constexpr std::array<std::string_view, 7> kKindNames = {"exact", "photos", "video", "audio",
                                                                "large", "empty",  "organize"};
inline constexpr std::array<std::string_view, 2> kRuleNames = {"category", "extension"};

// The fixed names, as written in JSON.
std::string_view name_of(Mode value);
std::string_view name_of(Similarity value);
std::string_view name_of(MediaKind value);
std::string_view name_of(Kind value);
std::string_view name_of(Rule value);

// Which files take part in a scan.
struct Filters {
  std::vector<std::string> extensions;
  std::string category;
  std::string name;
  std::string folder;
  std::string unit;  // a mount point; empty means any
  std::optional<std::uint64_t> minBytes;
  std::optional<std::uint64_t> maxBytes;
  std::optional<std::int64_t> createdFrom;
  std::optional<std::int64_t> createdTo;
  std::optional<std::int64_t> modifiedFrom;
  std::optional<std::int64_t> modifiedTo;
  bool hidden = false;
  bool system = false;
  std::uint64_t minCopies = 0;
};

// One scan request.
struct Options {
  std::vector<fs::path> roots;
  std::optional<Similarity> photoSimilarity;
  std::optional<MediaKind> mediaKind;
  std::vector<fs::path> excluded;
  bool recursive = false;
  Mode mode = Mode::standard;
  bool verifyBytes = false;
  std::uint64_t sampleKib = 0;
  std::uint64_t indexLimitMib = 256;
  std::uint8_t cpuPercent = 100;
  Filters filters;
};

// The storage-inspection request.
struct InspectionOptions {
  Kind kind = Kind::large;
  std::vector<fs::path> roots;
  bool recursive = false;
  std::optional<std::uint64_t> minBytes;
  std::optional<std::string> name;
  std::optional<Rule> rule;
};

// Readers; a failure throws json::DecodeError with the reader's message.
Options read_options(const Json& value);
Filters read_filters(const Json& value);
InspectionOptions read_inspection_options(const Json& value);
Mode read_mode(const Json& value);
Similarity read_similarity(const Json& value);
MediaKind read_media_kind(const Json& value);
Kind read_kind(const Json& value);
Rule read_rule(const Json& value);

// The argument `key` of a command as scan options or inspection options; a failure throws the command
// layer's ArgumentError ("invalid args `options` for command `start_scan`: ...").
Options options_argument(const Args& args, std::string_view key);
InspectionOptions inspection_options_argument(const Args& args, std::string_view key);

inline constexpr std::string_view kTooManyPlaces = "La selección contiene demasiadas ubicaciones o exclusiones.";
inline constexpr std::string_view kNeedAbsolutePlace = "Selecciona al menos una ubicación absoluta.";
inline constexpr std::string_view kResourceLimits = "Los límites de recursos están fuera de rango.";
inline constexpr std::string_view kSampleOrCopies = "El tamaño de muestra o el mínimo de copias está fuera de rango.";
inline constexpr std::string_view kBoundsOrder = "Los límites mínimos deben ser menores o iguales a los máximos.";

inline constexpr std::size_t kMaxRoots = 128;
inline constexpr std::size_t kMaxExclusions = 20'000;

// The first failed check's message, or none when the request may start.
std::optional<std::string> validate_scan_options(const Options& options);

// Extensions normalised; name and folder trimmed and lower-cased; the mount point of `unit` trimmed and
// without trailing '/' ("/" itself stays).
void normalize_filters(Filters& filters);
// Each entry trimmed, without leading dots, lower-cased; empty entries dropped; order and repeats kept.
std::vector<std::string> normalize_extension_list(const std::vector<std::string>& extensions);

}  // namespace brenza::scan
