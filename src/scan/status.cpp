/*
 * Turns a ScanStatus into the JSON object the page polls, with one key per member. Stages and
 * media kinds are written as their names, not their numbers.
 */
#include "scan/status.h"

namespace brenza::scan {

// Indexes kStageNames by the enum's value; for example, completed is 6 and gives "completed". at()
// throws std::out_of_range for a value past 8 rather than reading beyond the array.
std::string_view name_of(ScanStage stage) { return kStageNames.at(static_cast<std::size_t>(stage)); }

OrderedJson serialize_status(const ScanStatus& s) {
  OrderedJson j = OrderedJson::object();
  j["id"] = s.id;
  j["stage"] = serialize_stage(s.stage);
  j["paused"] = s.paused;
  j["cancelling"] = s.cancelling;
  j["possibleOnly"] = s.possibleOnly;
  j["photos"] = s.photos;
  j["photosRead"] = s.photosRead;
  // The key is always present: it holds the kind's name for a photo-free media scan, or null when
  // no media kind was chosen.
  j["mediaKind"] = s.mediaKind ? OrderedJson(std::string(name_of(*s.mediaKind))) : OrderedJson(nullptr);
  j["mediaRead"] = s.mediaRead;
  j["photoLimit"] = s.photoLimit;
  j["files"] = s.files;
  j["folders"] = s.folders;
  j["dataBytes"] = s.dataBytes;
  j["readBytes"] = s.readBytes;
  j["groups"] = s.groups;
  j["duplicates"] = s.duplicates;
  j["recoverable"] = s.recoverable;
  j["errors"] = s.errors;
  j["skipped"] = s.skipped;
  j["errorSamples"] = s.errorSamples;
  j["done"] = s.done;
  j["total"] = s.total;
  j["elapsedMs"] = s.elapsedMs;
  j["stageMs"] = s.stageMs;
  j["finishedAt"] = s.finishedAt ? OrderedJson(*s.finishedAt) : OrderedJson(nullptr);
  return j;
}

}  // namespace brenza::scan
