// Command call bodies made to be hard on their reader, for the fuzz seeds and the command protocol's tests.
#pragma once

#include <cstddef>
#include <string>

namespace brenza::fuzz {

// `levels` objects, each holding the next under "a", around `inner`.
inline std::string nested(std::size_t levels, const std::string& inner) {
  std::string body;
  for (std::size_t i = 0; i < levels; ++i) body += R"({"a":)";
  return body + inner + std::string(levels, '}');
}

// An object giving the member "k" `count` times.
inline std::string repeating(std::size_t count) {
  std::string body = "{";
  for (std::size_t i = 0; i < count; ++i) body += i == 0 ? R"("k":0)" : R"(,"k":0)";
  return body + "}";
}

}  // namespace brenza::fuzz
