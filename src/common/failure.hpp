#pragma once
// The program's failure value: one Turkish message and, where the operating
// system, the runtime or the FTP engine failed, that error as its cause.

#include <exception>
#include <optional>
#include <string>
#include <system_error>

#include "common/result.hpp"

namespace lumvar {

// The text an escaped exception carries (its what()); nothing for an
// exception of unknown type.
inline std::optional<std::string> exception_text(const std::exception_ptr& fault) {
  try {
    std::rethrow_exception(fault);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return std::nullopt;
  }
}

struct Failure {
  std::string message;
  std::optional<std::string> cause;  // the underlying error's text, if any

  static Failure of(std::string message) { return {std::move(message), std::nullopt}; }
  static Failure with_cause(std::string message, std::string cause) {
    return {std::move(message), std::move(cause)};
  }
  static Failure with_cause(std::string message, const std::error_code& ec) {
    return {std::move(message), ec.message()};
  }
  // An escaped exception: its what() as the cause (none for an exception of
  // unknown type).
  static Failure from_fault(std::string message, const std::exception_ptr& fault) {
    return {std::move(message), exception_text(fault)};
  }

  // The text shown in the window: the message, then ": " and the cause.
  std::string display_text() const {
    return cause ? message + ": " + *cause : message;
  }
};

template <class T>
using Expected = Result<T, Failure>;

}  // namespace lumvar
