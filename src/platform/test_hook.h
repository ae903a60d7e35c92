// A function the tests set to run at a point of the program's work (empty in the program): set from one
// thread while another may be running it.
#pragma once

#include <functional>
#include <mutex>
#include <utility>

namespace brenza::platform {

template <class... Args>
class TestHook {
 public:
  void set(std::function<void(Args...)> hook) {
    std::lock_guard guard(lock_);
    hook_ = std::move(hook);
  }
  void operator()(Args... args) const {
    std::function<void(Args...)> hook;
    {
      std::lock_guard guard(lock_);
      hook = hook_;
    }
    if (hook) hook(args...);
  }

 private:
  mutable std::mutex lock_;
  std::function<void(Args...)> hook_;
};

}  // namespace brenza::platform
