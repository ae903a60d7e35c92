// The command that plays a stretch of a result's audio or video file.
#pragma once

#include <cstdint>

#include "app.h"
#include "command.h"
#include "platform/result.h"

namespace brenza::scan::media {

// The clip of member `file` of group `group` of the finished analysis `id`, from the whole second
// `seconds`: found in the results, confirmed unchanged and built; or the reply's error text.
Result<std::string> media_clip_job(App& app, std::uint64_t id, std::uint64_t group, std::uint64_t file,
                                  std::uint32_t seconds);

// Command body (on the blocking pool): the clip as raw bytes.
Reply media_clip_command(App& app, const CommandCall& call, const Args& args);

}  // namespace brenza::scan::media
