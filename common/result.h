/*
 * Carries either a value or an error as a return value, without exceptions. A function returns a
 * plain T or an Err, both of which convert to Result; the caller tests it and then takes the value
 * or error(). The accessors assert that the matching side is held.
 */
#pragma once
// A value or an error, for fallible functions (g++ 12 has no std::expected).
//
//   Result<int> parse(std::string_view s);
//   if (auto r = parse(s)) use(*r); else report(r.error());
//   return Err("bad input");           // from a function returning Result<T>

#include <cassert>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

template <class E>
struct Err {
  E error;
  explicit Err(E e) : error(std::move(e)) {}
};
// Makes Err("text") hold a std::string rather than a bare pointer.
Err(const char*) -> Err<std::string>;

template <class T, class E = std::string>
class [[nodiscard]] Result {
 public:
  // The alternative is chosen by index because T and E may be the same type, as in
  // Result<std::string>.
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  template <class U, std::enable_if_t<std::is_convertible_v<U, E>, int> = 0>
  Result(Err<U> err) : v_(std::in_place_index<1>, E(std::move(err.error))) {}

  bool has_value() const { return v_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  T& value() & { assert(has_value()); return std::get<0>(v_); }
  const T& value() const& { assert(has_value()); return std::get<0>(v_); }
  // Moving the value out leaves has_value() true.
  T&& value() && { assert(has_value()); return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const E& error() const { assert(!has_value()); return std::get<1>(v_); }

 private:
  std::variant<T, E> v_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  template <class U, std::enable_if_t<std::is_convertible_v<U, E>, int> = 0>
  Result(Err<U> err) : error_(E(std::move(err.error))), failed_(true) {}

  bool has_value() const { return !failed_; }
  explicit operator bool() const { return has_value(); }
  const E& error() const { assert(failed_); return error_; }

 private:
  // Default-constructed on success, so E needs a default constructor here.
  E error_{};
  bool failed_ = false;
};
