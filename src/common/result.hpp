/*
 * Holds either a value or an error in one variant, told apart by index and not by type, so T and E
 * may be the same. A function returns a plain T for success or `unexpected(e)` for failure, and
 * both convert implicitly. Callers test ok() before they touch value() or error().
 */
#pragma once
// A value or an error, for operations whose failures are ordinary results.

#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

namespace lumvar {

template <class E>
struct Unexpected {
  E error;
};

template <class E>
Unexpected<std::decay_t<E>> unexpected(E&& e) {
  return {std::forward<E>(e)};
}

template <class T, class E>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  template <class G>
  Result(Unexpected<G> e) : state_(std::in_place_index<1>, std::move(e.error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // With NDEBUG the assert is gone, but std::get still throws std::bad_variant_access when the
  // other alternative is held.
  T& value() & { assert(ok()); return std::get<0>(state_); }
  const T& value() const& { assert(ok()); return std::get<0>(state_); }
  T&& value() && { assert(ok()); return std::get<0>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  E& error() & { assert(!ok()); return std::get<1>(state_); }
  const E& error() const& { assert(!ok()); return std::get<1>(state_); }
  E&& error() && { assert(!ok()); return std::get<1>(std::move(state_)); }

 private:
  std::variant<T, E> state_;
};

// Success without a value.
struct Ok {};

template <class E>
using Status = Result<Ok, E>;

}  // namespace lumvar
