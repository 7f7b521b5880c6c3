/*
 * Holds either a value or an Error in one variant, index 0 meaning success, so ok() is just an
 * index check. The accessors use std::get, which throws std::bad_variant_access when the wrong
 * side is read, so callers test ok() first. Result<void> keeps a flag and an Error instead of a
 * variant.
 */
#pragma once
// A small expected-like result: g++ 12 has no <expected>. Fallible platform calls return
// one of these and never throw across the API.
#include <string>
#include <utility>
#include <variant>

namespace platform {

struct Error {
  std::string message;
  Error() = default;
  explicit Error(std::string m) : message(std::move(m)) {}
};

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const Error& error() const { return std::get<1>(v_); }
  template <class U>
  T value_or(U&& fallback) const {
    // Returns a copy of the value when ok; otherwise the fallback converted to T.
    return ok() ? value() : static_cast<T>(std::forward<U>(fallback));
  }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), ok_(false) {}
  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const Error& error() const { return error_; }

 private:
  Error error_;
  // A default-built Result<void> is success; only the Error constructor clears this flag.
  bool ok_ = true;
};

inline Error make_error(std::string message) { return Error(std::move(message)); }

}  // namespace platform
