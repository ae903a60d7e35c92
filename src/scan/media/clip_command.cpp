/*
 * Answers clip requests. media_clip_command reads id, group, file and seconds. media_clip_job
 * finds that result file and lets prepare_media_clip re-check it through the callback. A failure's
 * text becomes a rejected reply; a clip becomes raw bytes.
 */
#include "scan/media/clip_command.h"

#include "scan/media/clip.h"
#include "scan/preview/lookup.h"
#include "scan/preview/unchanged.h"

namespace brenza::scan::media {

Result<std::string> media_clip_job(App& app, std::uint64_t id, std::uint64_t group, std::uint64_t file,
                                   std::uint32_t seconds) {
  auto found = preview::find_result_file(app, id, group, file);
  if (!found) return found.error();
  const ResultFile& member = *found;
  // The callback runs inside prepare_media_clip, so the `member` it captures by reference is still
  // live.
  return prepare_media_clip(member.media, seconds, [&]() -> Result<UniqueFd> {
    auto probe = preview::check_file_unchanged(member);
    if (!probe) return probe.error();
    return std::move(probe->file);
  });
}

Reply media_clip_command(App& app, const CommandCall&, const Args& args) {
  const std::uint64_t id = args.u64("id");
  const std::uint64_t group = args.u64("group");
  const std::uint64_t file = args.u64("file");
  const std::uint32_t seconds = args.u32("seconds");
  auto clip = media_clip_job(app, id, group, file, seconds);
  if (!clip) return Reply::reject(clip.error().display());
  return Reply::bytes(std::move(*clip));
}

}  // namespace brenza::scan::media
