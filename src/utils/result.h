#pragma once
// A value or an error, for operations whose failure the caller handles (no exceptions across
// module boundaries). The error is a readable text by default; modules with failure kinds pass
// their own error type.

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace orvak {

template <class E>
struct Failure {
  E error;
};

template <class E>
Failure<std::decay_t<E>> fail(E&& error) {
  return {std::forward<E>(error)};
}
inline Failure<std::string> fail(const char* text) { return {std::string(text)}; }

template <class T, class E = std::string>
class [[nodiscard]] Result {
public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  template <class F>
  Result(Failure<F> f) : v_(std::in_place_index<1>, E(std::move(f.error))) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { assert(ok()); return std::get<0>(v_); }
  const T& value() const& { assert(ok()); return std::get<0>(v_); }
  T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  const E& error() const { assert(!ok()); return std::get<1>(v_); }

private:
  std::variant<T, E> v_;
};

// Success without a value.
struct Done {};

template <class E = std::string>
using Status = Result<Done, E>;

inline constexpr Done done{};

}  // namespace orvak
