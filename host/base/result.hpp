/*
 * Carries either a value or an error message through one return type, which callers test with ok()
 * or as a bool before reading the side that is present.
 */
#pragma once
// Errors as values: a failure carries the exact text that the page or the
// person will read, created where the failure is seen.

#include <string>
#include <utility>
#include <variant>

namespace veloran {

struct Error {
  std::string message;
};

// Both constructors are implicit, so a function can return a plain T or an Error. Reading the
// absent side throws std::bad_variant_access.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::move(value)) {}
  Result(Error error) : state_(std::move(error)) {}

  bool ok() const { return std::holds_alternative<T>(state_); }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<T>(state_); }
  const T& value() const& { return std::get<T>(state_); }
  T&& value() && { return std::get<T>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const { return std::get<Error>(state_); }

 private:
  std::variant<T, Error> state_;
};

// With no value to hold, a flag marks failure, so error() on a success gives an empty message
// instead of throwing.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return error_; }

 private:
  Error error_;
  bool failed_ = false;
};

inline Error make_error(std::string message) { return Error{std::move(message)}; }

}  // namespace veloran
