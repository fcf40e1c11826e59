// Errors as values. An Error carries the text the system prints; wrapping keeps the cause
// reachable, so a caller can tell what failed underneath a message of its own.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <utility>

#include "common/strings.h"

namespace qv {

class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}
  Error(std::string message, Error cause)
      : message_(std::move(message)), cause_(std::make_shared<const Error>(std::move(cause))) {}

  const std::string& message() const { return message_; }
  const Error* cause() const { return cause_.get(); }

  // The innermost error of a wrapping chain.
  const Error& root() const { return cause_ ? cause_->root() : *this; }

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
};

// A value or the error that stands in its place. Dropping one unread is a compile-time warning:
// a failure nobody looked at is a failure reported as success.
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
  using Base = std::expected<T, Error>;

 public:
  using Base::Base;
  // From the plain std::expected, which the inherited constructors leave out.
  Result(Base plain) : Base(std::move(plain)) {}
};
using Status = Result<void>;

// A failure built from a printf-style text.
[[nodiscard]] inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}

// A failure whose text embeds the cause's message (printf's %s stands for it) and keeps the cause.
[[nodiscard]] inline std::unexpected<Error> Wrap(const char* format_with_s, Error cause) {
  std::string text = Sprintf(format_with_s, cause.message().c_str());
  return std::unexpected<Error>(Error(std::move(text), std::move(cause)));
}

}  // namespace qv

// Returns the error of an expression that yields Status or Result<T>, else goes on.
#define QV_RETURN_IF_ERROR(expr)                                          \
  do {                                                                    \
    if (auto qv_status_ = (expr); !qv_status_) {                          \
      return std::unexpected<::qv::Error>(std::move(qv_status_).error()); \
    }                                                                     \
  } while (0)

// Evaluates an expression that yields Result<T> once: returns its error from the enclosing
// function (which returns Status or any Result<U>), else moves the value into lhs, which may
// declare a variable (`QV_ASSIGN_OR_RETURN(auto ring, OpenRing(name));`) or name one.
#define QV_ASSIGN_OR_RETURN(lhs, ...) \
  QV_ASSIGN_OR_RETURN_IMPL_(QV_ERROR_CONCAT_(qv_result_, __LINE__), lhs, __VA_ARGS__)

#define QV_ASSIGN_OR_RETURN_IMPL_(result, lhs, ...)                            \
  auto result = (__VA_ARGS__);                                                 \
  if (!result) return std::unexpected<::qv::Error>(std::move(result).error()); \
  lhs = std::move(*result)

#define QV_ERROR_CONCAT_(a, b) QV_ERROR_CONCAT_INNER_(a, b)
#define QV_ERROR_CONCAT_INNER_(a, b) a##b
