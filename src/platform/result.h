// Errors and results shared by every layer. An error is either a system error (it keeps the errno
// value, so callers can tell "not found" from other failures) or one of the program's fixed texts.
#pragma once

#include <cerrno>
#include <string>
#include <utility>
#include <variant>

namespace brenza {

class Error {
 public:
  static Error system(int code) { return Error(code, {}); }
  static Error from_errno() { return system(errno); }
  static Error message(std::string text) { return Error(0, std::move(text)); }
  // A system error told in the program's own words (naming where it happened): it keeps errno, so that a
  // caller can still tell a failure that may pass from a refusal of what the entry is.
  static Error system_told(int code, std::string text) { return Error(code, std::move(text)); }

  // errno of a system error; 0 for a fixed message.
  int os_code() const { return code_; }
  bool not_found() const { return code_ == ENOENT || code_ == ENOTDIR; }
  // The text shown to the user: the system's message in Spanish and " (os error N)", or the program's text.
  std::string display() const;

 private:
  Error(int code, std::string text) : code_(code), text_(std::move(text)) {}
  int code_;
  std::string text_;
};

// The system's message for an errno value, in Spanish, followed by " (os error N)": "Permiso denegado (os
// error 13)". A value with no text of its own reads "Error del sistema (os error N)".
std::string system_error_text(int code);

// A value or an error; the error type is Error unless a layer carries more (the scan's control signals).
template <class T, class E = Error>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(E error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const E& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, E> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), ok_(false) {}  // NOLINT

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const Error& error() const { return error_; }

 private:
  Error error_ = Error::system(0);
  bool ok_ = true;
};

// The outcome of work that goes on past its failures (a clean-up that still looks at every entry): the
// first failure noted, or success.
class FirstFailure {
 public:
  void note(const Error& error) {
    if (outcome_) outcome_ = error;
  }
  // Notes only an error of the system: a fixed text tells of what the entry is (not a regular file, too
  // large), which no later attempt changes.
  void note_system(const Error& error) {
    if (error.os_code() != 0) note(error);
  }
  // Notes the failure of `step`, if it failed; whether it succeeded.
  template <class T>
  bool check(const Result<T>& step) {
    if (!step) note(step.error());
    return step.ok();
  }
  const Result<void>& result() const { return outcome_; }

 private:
  Result<void> outcome_;
};

}  // namespace brenza
