// What an engine step reports besides success: a failure, or one of the two control signals (a pause to
// be waited out, an interruption by a cancel). Signals travel with failures but are never counted.
#pragma once

#include <optional>
#include <utility>

#include "platform/result.h"

namespace brenza::scan {

class EngineError {
 public:
  enum class Kind { failure, pause, interrupted };

  static EngineError failure(Error error) { return EngineError(Kind::failure, std::move(error)); }
  static EngineError pause() { return EngineError(Kind::pause, Error::message({})); }
  static EngineError interrupted() { return EngineError(Kind::interrupted, Error::message({})); }

  Kind kind() const { return kind_; }
  bool is_pause() const { return kind_ == Kind::pause; }
  bool is_interrupted() const { return kind_ == Kind::interrupted; }
  const Error& error() const { return error_; }

 private:
  EngineError(Kind kind, Error error) : kind_(kind), error_(std::move(error)) {}
  Kind kind_;
  Error error_;
};

// Nothing on success.
using EngineStatus = std::optional<EngineError>;

}  // namespace brenza::scan
