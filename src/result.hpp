#pragma once
// A value or the module's error. Callers must look before they take.

#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

namespace tessel {

template <class E>
struct Failure {
  E error;
};

// fail(e) builds the error side of any Result<T, E>.
template <class E>
Failure<std::decay_t<E>> fail(E&& error) {
  return Failure<std::decay_t<E>>{std::forward<E>(error)};
}

template <class T, class E>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  template <class F, class = std::enable_if_t<std::is_constructible_v<E, F>>>
  Result(Failure<F> failure) : state_(std::in_place_index<1>, std::move(failure.error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { assert(ok()); return std::get<0>(state_); }
  const T& value() const& { assert(ok()); return std::get<0>(state_); }
  T&& value() && { assert(ok()); return std::get<0>(std::move(state_)); }

  E& error() & { assert(!ok()); return std::get<1>(state_); }
  const E& error() const& { assert(!ok()); return std::get<1>(state_); }
  E&& error() && { assert(!ok()); return std::get<1>(std::move(state_)); }

  // Moves the error out as the error side of any Result with the same error
  // type, so passing it up costs one line:
  //   if (!parts) return parts.take_error();
  Failure<E> take_error() { assert(!ok()); return Failure<E>{std::get<1>(std::move(state_))}; }

 private:
  std::variant<T, E> state_;
};

// For operations that give nothing on success.
struct Unit {};

}  // namespace tessel
