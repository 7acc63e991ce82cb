// Result type used across the program: a value or a Fallo, never both.
#pragma once

#include <cassert>
#include <optional>
#include <utility>
#include <variant>

#include "base/fallo.h"

namespace vurmo {

// The variant holds exactly one alternative. Index 0 is the value and index 1 the Fallo, so ok()
// is only the index check. The implicit constructors let a function return either a T or a Fallo
// directly.
template <class T>
class [[nodiscard]] Resultado {
 public:
  Resultado(T valor) : v_(std::in_place_index<0>, std::move(valor)) {}
  Resultado(Fallo fallo) : v_(std::in_place_index<1>, std::move(fallo)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& valor() & { assert(ok()); return std::get<0>(v_); }
  const T& valor() const& { assert(ok()); return std::get<0>(v_); }
  // This overload moves the value out of a temporary result, which lets VURMO_PROBAR take it
  // without a copy.
  T&& valor() && { assert(ok()); return std::get<0>(std::move(v_)); }
  T& operator*() & { return valor(); }
  const T& operator*() const& { return valor(); }
  T&& operator*() && { return std::move(*this).valor(); }
  T* operator->() { return &valor(); }
  const T* operator->() const { return &valor(); }

  const Fallo& fallo() const& { assert(!ok()); return std::get<1>(v_); }
  Fallo&& fallo() && { assert(!ok()); return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, Fallo> v_;
};

// For void there is only an optional failure: a default-constructed result is success.
template <>
class [[nodiscard]] Resultado<void> {
 public:
  Resultado() = default;
  Resultado(Fallo fallo) : f_(std::move(fallo)) {}

  bool ok() const { return !f_.has_value(); }
  explicit operator bool() const { return ok(); }

  const Fallo& fallo() const& { assert(!ok()); return *f_; }
  Fallo&& fallo() && { assert(!ok()); return std::move(*f_); }

 private:
  std::optional<Fallo> f_;
};

using Vacio = Resultado<void>;

}  // namespace vurmo

// Propagates a failure to the caller: VURMO_PROBAR(auto x, f()); then x is the value.
#define VURMO_CONCAT_(a, b) a##b
#define VURMO_CONCAT(a, b) VURMO_CONCAT_(a, b)
// The two-level concatenation expands __LINE__ before pasting, so each use gets its own temporary
// name.
#define VURMO_PROBAR(decl, expr) VURMO_PROBAR_(VURMO_CONCAT(vurmo_r_, __LINE__), decl, expr)
// expr is evaluated once. On failure its Fallo is moved out and returned, and it becomes the
// caller's Resultado through the Fallo constructor.
#define VURMO_PROBAR_(tmp, decl, expr)        \
  auto tmp = (expr);                          \
  if (!tmp.ok()) return std::move(tmp).fallo(); \
  decl = std::move(tmp).valor()
// For Resultado<void> and when the value is not needed.
#define VURMO_EXIGIR(expr)                                          \
  do {                                                              \
    auto vurmo_r_ = (expr);                                         \
    if (!vurmo_r_.ok()) return std::move(vurmo_r_).fallo();         \
  } while (0)
