/*
 * The hook is copied under the lock and called outside it, so a slow hook never blocks
 * set_action_hook. With no hook set, each point does nothing.
 */
#include "scan/action_points.h"

#include <mutex>

namespace brenza::scan {

namespace {
std::mutex hook_lock;
std::function<void(std::string_view)> hook;
}  // namespace

void action_point(std::string_view point) {
  std::function<void(std::string_view)> run;
  {
    std::lock_guard guard(hook_lock);
    run = hook;
  }
  if (run) run(point);
}

namespace testing {
void set_action_hook(std::function<void(std::string_view)> h) {
  std::lock_guard guard(hook_lock);
  hook = std::move(h);
}
}  // namespace testing

}  // namespace brenza::scan
