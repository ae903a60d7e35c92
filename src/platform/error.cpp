#include <cstring>

#include "platform/result.h"

namespace brenza {

std::string system_error_text(int code) {
  char buf[256];
  // GNU strerror_r: returns the message, which may or may not live in buf.
  const char* text = strerror_r(code, buf, sizeof buf);
  return std::string(text) + " (os error " + std::to_string(code) + ")";
}

std::string Error::display() const { return code_ != 0 ? system_error_text(code_) : text_; }

}  // namespace brenza
