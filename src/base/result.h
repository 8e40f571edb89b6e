// The outcome of an operation that can fail for a reason worth telling: a value, or the reason.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace vx {

struct Failure {
  std::string reason;
  int error_number = 0;  ///< The system's `errno`, where it gave the reason.
};

/// `return value;` or `return Failure{"why"};`. A `Result<>` carries no value and succeeds with `return {};`.
template <typename T = std::monostate>
class [[nodiscard]] Result {
 public:
  Result() = default;
  Result(T value) : outcome_(std::move(value)) {}
  Result(Failure failure) : outcome_(std::move(failure)) {}

  explicit operator bool() const { return std::holds_alternative<T>(outcome_); }

  T& operator*() & { return std::get<T>(outcome_); }
  const T& operator*() const& { return std::get<T>(outcome_); }
  T operator*() && { return std::get<T>(std::move(outcome_)); }
  T* operator->() { return &std::get<T>(outcome_); }
  const T* operator->() const { return &std::get<T>(outcome_); }

  /// For passing a failure on as the result of another type.
  const Failure& failure() const { return std::get<Failure>(outcome_); }
  const std::string& error() const { return failure().reason; }

 private:
  std::variant<T, Failure> outcome_;
};

}  // namespace vx
