// Scan options: reading from JSON, validation and the normalised filters; the stored Stamp and Identity.
#include <gtest/gtest.h>

#include "scan/json_reader.h"
#include "scan/options.h"
#include "scan/stamp_json.h"

namespace brenza::scan {
namespace {

// The smallest accepted object; each error case changes or removes one key of it. Fields it leaves
// out take defaults, such as indexLimitMib 256 and cpuPercent 100.
Json valid_options() {
  return Json::parse(R"({"roots":["/home/ana"],"excluded":[],"recursive":true,"mode":"standard",
                         "verifyBytes":false,"sampleKib":16,"filters":{"minCopies":2}})");
}

// Returns the reader's DecodeError message, or an empty string if reading succeeds, so an
// unexpected success shows as a mismatch with "". Any other exception propagates.
std::string decode_error(const Json& value) {
  try {
    read_options(value);
  } catch (const json::DecodeError& e) {
    return e.message;
  }
  return "";
}

TEST(ReadOptions, ObjectFormWithDefaults) {
  const Options o = read_options(valid_options());
  EXPECT_EQ(o.roots, std::vector<fs::path>{"/home/ana"});
  EXPECT_EQ(o.indexLimitMib, 256u);
  EXPECT_EQ(o.cpuPercent, 100);
  EXPECT_FALSE(o.photoSimilarity.has_value());
  EXPECT_FALSE(o.mediaKind.has_value());
  EXPECT_EQ(o.mode, Mode::standard);
  EXPECT_EQ(o.filters.minCopies, 2u);

  Json j = valid_options();
  // A null photoSimilarity reads as absent. The mode may be a single-key map with a null value,
  // and unknown keys are ignored.
  j["photoSimilarity"] = nullptr;
  j["mediaKind"] = "audio";
  j["mode"] = Json::parse(R"({"deep":null})");
  j["unknown"] = 1;
  // Filters in positional form: extensions first, maxBytes at index 6, createdFrom at index 7.
  // minCopies is left out and reads as 0 here, though valid_options sets 2.
  j["filters"] = Json::parse(R"([["jpg"],"image","", "", "", null, 5, -86400000])");
  const Options more = read_options(j);
  EXPECT_FALSE(more.photoSimilarity.has_value());
  EXPECT_EQ(more.mediaKind, MediaKind::audio);
  EXPECT_EQ(more.mode, Mode::deep);
  EXPECT_EQ(more.filters.extensions, std::vector<std::string>{"jpg"});
  EXPECT_EQ(more.filters.maxBytes, 5u);
  EXPECT_EQ(more.filters.createdFrom, -86400000);  // before 1970
  EXPECT_EQ(more.filters.minCopies, 0u);

  // The 11-element array form: roots first, photoSimilarity second, excluded fourth, cpuPercent
  // tenth and filters last.
  const Json array = Json::parse(
      R"([["/a"], "strict", null, ["/a/b"], false, "quick", true, 4, 64, 25, {"hidden": true}])");
  const Options a = read_options(array);
  EXPECT_EQ(a.photoSimilarity, Similarity::strict);
  EXPECT_EQ(a.excluded, std::vector<fs::path>{"/a/b"});
  EXPECT_EQ(a.cpuPercent, 25);
  EXPECT_TRUE(a.filters.hidden);
}

TEST(ReadOptions, Errors) {
  struct Case {
    const char* what;
    Json value;
    std::string message;
  };
  // Each case changes one key of valid_options, so its message belongs to that key alone.
  auto with = [](const char* key, Json v) {
    Json j = valid_options();
    j[key] = std::move(v);
    return j;
  };
  auto without = [](const char* key) {
    Json j = valid_options();
    j.erase(key);
    return j;
  };
  // Three faults at once. cpuPercent comes before roots and sampleKib in name order, and its
  // message is the one expected.
  Json two_errors = with("sampleKib", -1);
  two_errors["cpuPercent"] = 300;
  two_errors.erase("roots");
  // The "time range" value is one past the largest i64. A short Options array names the 11
  // elements expected, while a long one only asks for fewer. Fifteen zeros as filters fail on the
  // first element's type, whereas a well-typed 15-element array fails on its length.
  const Case cases[] = {
      {"empty object", Json::object(), "missing field `roots`"},
      {"not a record", Json(5), "invalid type: integer `5`, expected struct Options"},
      {"missing filters", without("filters"), "missing field `filters`"},
      {"missing excluded", without("excluded"), "missing field `excluded`"},
      {"cpu 300", with("cpuPercent", 300), "invalid value: integer `300`, expected u8"},
      {"float", with("sampleKib", 1.0), "invalid type: floating point `1.0`, expected u64"},
      {"negative", with("sampleKib", -1), "invalid value: integer `-1`, expected u64"},
      {"null limit", with("indexLimitMib", nullptr), "invalid type: null, expected u64"},
      {"capital level", with("photoSimilarity", "Balanced"),
       "unknown variant `Balanced`, expected one of `veryStrict`, `strict`, `balanced`, `flexible`"},
      {"media", with("mediaKind", "photo"), "unknown variant `photo`, expected `video` or `audio`"},
      {"two members", with("mode", Json::parse(R"({"deep":null,"quick":null})")),
       "invalid value: map, expected map with a single key"},
      {"member value", with("mode", Json::parse(R"({"deep":1})")), "invalid type: integer `1`, expected unit"},
      {"mode number", with("mode", 2), "invalid type: integer `2`, expected string or map"},
      {"root type", with("roots", Json::parse(R"(["/a", 3])")), "invalid type: integer `3`, expected path string"},
      {"root nul", with("roots", Json::array({std::string("/a\0b", 4)})),
       "invalid value: string \"/a\\u0000b\", expected a string without U+0000"},
      {"bool", with("recursive", "yes"), "invalid type: string \"yes\", expected a boolean"},
      {"time range", with("filters", Json::parse(R"({"createdTo": 9223372036854775808})")),
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"null copies", with("filters", Json::parse(R"({"minCopies": null})")), "invalid type: null, expected u64"},
      {"filters type", with("filters", "x"), "invalid type: string \"x\", expected struct Filters"},
      {"first by name", two_errors, "invalid value: integer `300`, expected u8"},
      {"short array", Json::parse(R"([["/a"], null, null, [], true, "quick", true, 4, 64, 25])"),
       "invalid length 10, expected struct Options with 11 elements"},
      {"long array", Json::parse(R"([["/a"], null, null, [], true, "quick", true, 4, 64, 25, {}, 1])"),
       "invalid length 12, expected fewer elements in array"},
      {"long filters", with("filters", Json(std::vector<int>(15, 0))),
       "invalid type: integer `0`, expected a sequence"},
      {"filters 15", with("filters", Json::parse(R"([[],"","","","",null,null,null,null,null,null,false,false,2,0])")),
       "invalid length 15, expected fewer elements in array"},
  };
  // The label names the failing case.
  for (const auto& c : cases) EXPECT_EQ(decode_error(c.value), c.message) << c.what;
}

TEST(OptionsArgument, WrapsTheReadersMessage) {
  struct Case {
    Json args;
    std::string message;
  };
  // Every message carries a prefix naming the argument and the command. A missing key gets its own
  // text, while null is reported as a wrong type, like true.
  const Case cases[] = {
      {Json::object(), "invalid args `options` for command `start_scan`: command start_scan missing required key options"},
      {Json{{"options", Json::object()}}, "invalid args `options` for command `start_scan`: missing field `roots`"},
      // null is a wrong type like any other
      {Json{{"options", nullptr}}, "invalid args `options` for command `start_scan`: invalid type: null, expected struct Options"},
      {Json{{"options", true}}, "invalid args `options` for command `start_scan`: invalid type: boolean `true`, expected struct Options"},
  };
  for (const auto& c : cases) {
    try {
      options_argument(Args("start_scan", c.args), "options");
      // Reached only if no ArgumentError was thrown.
      ADD_FAILURE() << c.message;
    } catch (const ArgumentError& e) {
      // text() returns the whole wrapped message, prefix included.
      EXPECT_EQ(e.text(), c.message);
    }
  }
  const Json good{{"options", valid_options()}};
  // A well-formed argument returns the decoded Options.
  EXPECT_EQ(options_argument(Args("start_scan", good), "options").sampleKib, 16u);
  // The inspection request reads the same way.
  try {
    // The prefix takes the command name from the Args, here inspect.
    inspection_options_argument(Args("inspect", Json{{"options", nullptr}}), "options");
    ADD_FAILURE();
  } catch (const ArgumentError& e) {
    EXPECT_EQ(e.text(), "invalid args `options` for command `inspect`: invalid type: null, expected struct Options");
  }
}

TEST(ReadInspectionOptions, ObjectAndArrayForms) {
  // kind may be a single-key map with a null value, and a null minBytes reads as absent.
  const auto o = read_inspection_options(Json::parse(R"({"kind":{"large":null},"roots":["/a"],"recursive":true,
                                                          "minBytes":null,"rule":"extension"})"));
  EXPECT_EQ(o.kind, Kind::large);
  EXPECT_FALSE(o.minBytes.has_value());
  EXPECT_EQ(o.rule, Rule::extension);
  // In the array form, kind comes first and name fifth.
  const auto a = read_inspection_options(Json::parse(R"(["organize",["/a"],false,5,"x",null])"));
  EXPECT_EQ(a.kind, Kind::organize);
  EXPECT_EQ(a.name, "x");
  struct Case {
    Json value;
    std::string message;
  };
  // The array form needs 6 elements, so 3 are refused with a length error.
  const Case cases[] = {
      {Json::parse(R"({"roots":[],"recursive":true})"), "missing field `kind`"},
      {Json::parse(R"({"kind":"large","recursive":true})"), "missing field `roots`"},
      {Json::parse(R"({"kind":"grande","roots":[],"recursive":true})"),
       "unknown variant `grande`, expected one of `exact`, `photos`, `video`, `audio`, `large`, `empty`, `organize`"},
      {Json::parse(R"({"kind":"large","roots":[],"recursive":true,"minBytes":-1})"),
       "invalid value: integer `-1`, expected u64"},
      {Json::parse(R"({"kind":"large","roots":[],"recursive":true,"rule":"tipo"})"),
       "unknown variant `tipo`, expected `category` or `extension`"},
      {Json::parse(R"(["large",[],true])"), "invalid length 3, expected struct Options with 6 elements"},
  };
  for (const auto& c : cases) {
    try {
      // A read that does not throw records the expected text as a failure.
      read_inspection_options(c.value);
      ADD_FAILURE() << c.message;
    } catch (const json::DecodeError& e) {
      EXPECT_EQ(e.message, c.message);
    }
  }
}

TEST(ValidateScanOptions, ChecksInOrderWithInclusiveRanges) {
  struct Case {
    const char* what;
    std::function<void(Options&)> change;
    std::optional<std::string_view> message;
  };
  // Checks run in order: counts (at most 128 roots and 20000 exclusions), absolute places,
  // resource limits, sample size and copies, then bound order. Each "before" case breaks two rules
  // and expects the earlier message. Ranges are inclusive: indexLimitMib 64 to 1024, minCopies 2
  // to 1,000,000, sampleKib 4 to 128.
  const std::vector<Case> cases = {
      {"valid", [](Options&) {}, std::nullopt},
      {"128 roots", [](Options& o) { o.roots.assign(128, "/a"); }, std::nullopt},
      {"129 roots", [](Options& o) { o.roots.assign(129, "/a"); }, kTooManyPlaces},
      {"20000 exclusions", [](Options& o) { o.excluded.assign(20'000, "/a"); }, std::nullopt},
      {"20001 exclusions", [](Options& o) { o.excluded.assign(20'001, "/a"); }, kTooManyPlaces},
      {"too many before relative", [](Options& o) { o.roots.assign(129, "rel"); }, kTooManyPlaces},
      {"no root", [](Options& o) { o.roots.clear(); }, kNeedAbsolutePlace},
      {"relative root", [](Options& o) { o.roots = {"home/ana"}; }, kNeedAbsolutePlace},
      {"empty root", [](Options& o) { o.roots = {""}; }, kNeedAbsolutePlace},
      {"relative exclusion", [](Options& o) { o.excluded = {"/a", "b"}; }, kNeedAbsolutePlace},
      {"relative before limits", [](Options& o) { o.roots = {"x"}; o.indexLimitMib = 1; }, kNeedAbsolutePlace},
      {"index 63", [](Options& o) { o.indexLimitMib = 63; }, kResourceLimits},
      {"index 64", [](Options& o) { o.indexLimitMib = 64; }, std::nullopt},
      {"index 1024", [](Options& o) { o.indexLimitMib = 1024; }, std::nullopt},
      {"index 1025", [](Options& o) { o.indexLimitMib = 1025; }, kResourceLimits},
      {"cpu 30", [](Options& o) { o.cpuPercent = 30; }, kResourceLimits},
      {"cpu 75", [](Options& o) { o.cpuPercent = 75; }, std::nullopt},
      {"limits before copies", [](Options& o) { o.cpuPercent = 0; o.filters.minCopies = 0; }, kResourceLimits},
      {"copies 0", [](Options& o) { o.filters.minCopies = 0; }, kSampleOrCopies},
      {"copies 1", [](Options& o) { o.filters.minCopies = 1; }, kSampleOrCopies},
      {"copies 1000000", [](Options& o) { o.filters.minCopies = 1'000'000; }, std::nullopt},
      {"copies 1000001", [](Options& o) { o.filters.minCopies = 1'000'001; }, kSampleOrCopies},
      {"sample 3", [](Options& o) { o.sampleKib = 3; }, kSampleOrCopies},
      {"sample 4", [](Options& o) { o.sampleKib = 4; }, std::nullopt},
      {"sample 128", [](Options& o) { o.sampleKib = 128; }, std::nullopt},
      {"sample 129 quick", [](Options& o) { o.sampleKib = 129; o.mode = Mode::quick; }, kSampleOrCopies},
      {"copies before bounds",
       [](Options& o) { o.filters.minCopies = 0; o.filters.minBytes = 5; o.filters.maxBytes = 1; }, kSampleOrCopies},
      {"size bounds", [](Options& o) { o.filters.minBytes = 5; o.filters.maxBytes = 4; }, kBoundsOrder},
      {"equal sizes", [](Options& o) { o.filters.minBytes = 5; o.filters.maxBytes = 5; }, std::nullopt},
      {"one size bound", [](Options& o) { o.filters.maxBytes = 0; }, std::nullopt},
      {"created", [](Options& o) { o.filters.createdFrom = 0; o.filters.createdTo = -1; }, kBoundsOrder},
      {"negative created", [](Options& o) { o.filters.createdFrom = -5; o.filters.createdTo = 0; }, std::nullopt},
      {"modified", [](Options& o) { o.filters.modifiedFrom = 2; o.filters.modifiedTo = 1; }, kBoundsOrder},
  };
  // Each case starts from freshly read valid options, so no change carries over to the next.
  for (const auto& c : cases) {
    Options o = read_options(valid_options());
    c.change(o);
    // A minimum equal to its maximum passes, a single bound passes, and negative times are
    // allowed. Only a minimum above its maximum gives kBoundsOrder.
    const auto got = validate_scan_options(o);
    if (c.message) {
      EXPECT_EQ(got, std::string(*c.message)) << c.what;
    } else {
      EXPECT_FALSE(got.has_value()) << c.what << ": " << *got;
    }
  }
}

TEST(NormalizeFilters, ExtensionsTextsAndMountPoint) {
  Filters f;
  // Extensions are trimmed, stripped of every leading dot and lower-cased, so " ..Tar.GZ " becomes
  // "tar.gz". Entries left empty ("...", "", spaces) are dropped, and duplicates are kept.
  f.extensions = {".JPG", "jpg", " ..Tar.GZ ", "...", "", "  "};
  // Lower-casing reaches Ñ, and trimming covers a tab and the U+3000 ideographic space.
  f.name = "  Vacaciones ÑU ";
  f.folder = "\tFOTOS\u3000";
  // The unit loses surrounding spaces and a trailing slash, while a lone "/" stays as it is.
  f.unit = " /media/usb/ ";
  f.category = "Image";
  normalize_filters(f);
  EXPECT_EQ(f.extensions, (std::vector<std::string>{"jpg", "jpg", "tar.gz"}));
  EXPECT_EQ(f.name, "vacaciones ñu");
  EXPECT_EQ(f.folder, "fotos");
  EXPECT_EQ(f.unit, "/media/usb");
  EXPECT_EQ(f.category, "Image");  // kept as sent
  Filters root;
  root.unit = "/";
  normalize_filters(root);
  EXPECT_EQ(root.unit, "/");
}

TEST(StampJson, WritesSnakeCaseTicksAndReadsBothForms) {
  // Stamp fields in order are size, created, modified, modified_ticks, created_ticks; created is
  // optional and written as null.
  platform::Stamp s{4, std::nullopt, -5, 7, 0};
  EXPECT_EQ(stamp_to_json(s).dump(), R"({"size":4,"created":null,"modified":-5,"modified_ticks":7,"created_ticks":0})");
  EXPECT_EQ(read_stamp(Json::parse(stamp_to_json(s).dump())), s);
  // The array form uses the same order as the written keys.
  EXPECT_EQ(read_stamp(Json::parse("[4,null,-5,7,0]")), s);
  // 0xffffffff is written as 4294967295, the full unsigned value, and reading ignores key order.
  const platform::Identity id{0xffffffffu, 42};
  EXPECT_EQ(identity_to_json(id).dump(), R"({"volume":4294967295,"index":42})");
  EXPECT_EQ(read_identity(Json::parse(R"({"index":42,"volume":4294967295})")), id);
  try {
    read_identity(Json("x"));
    ADD_FAILURE();
  } catch (const json::DecodeError& e) {
    EXPECT_EQ(e.message, "invalid type: string \"x\", expected struct Identity");
  }
}

}  // namespace
}  // namespace brenza::scan
