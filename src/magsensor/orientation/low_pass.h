// A second-order Butterworth low-pass for every component of a fixed-size vector or matrix.
//
// For its first time constant it gives the mean of the samples so far, and then starts as if it had always been fed
// that mean. A single noisy first sample would otherwise take several time constants to die away.
#pragma once

#include <cmath>
#include <numbers>

namespace velmora_magsensor {

template <typename Value>
class LowPass {
 public:
  LowPass(double tau_s, double period_s) : tau_s_(tau_s), period_s_(period_s) {
    using std::numbers::sqrt2;
    const double c = std::tan(period_s / (sqrt2 * tau_s));
    const double d = c * c + sqrt2 * c + 1;
    b0_ = c * c / d;
    a1_ = 2 * (c * c - 1) / d;
    a2_ = (c * c - sqrt2 * c + 1) / d;
  }

  const Value& filter(const Value& x) {
    if (averaging()) {
      average(x);
    } else {
      output_ = b0_ * x + s0_;
      s0_ = 2 * b0_ * x - a1_ * output_ + s1_;
      s1_ = b0_ * x - a2_ * output_;
    }
    return output_;
  }

  const Value& output() const { return output_; }

 private:
  bool averaging() const { return averaged_ * period_s_ < tau_s_; }

  void average(const Value& x) {
    sum_ += x;
    output_ = sum_ / ++averaged_;
    s0_ = output_ * (1 - b0_);
    s1_ = output_ * (b0_ - a2_);
  }

  double tau_s_, period_s_;
  double b0_, a1_, a2_;
  int averaged_ = 0;
  Value sum_ = Value::Zero();
  Value s0_ = Value::Zero();
  Value s1_ = Value::Zero();
  Value output_ = Value::Zero();
};

}  // namespace velmora_magsensor
