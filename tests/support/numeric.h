// Comparing matrices and checking Jacobians.
#pragma once

#include <gtest/gtest.h>

#include <Eigen/Core>

namespace vx_test {

/// `EXPECT_TRUE(near(a, b, tolerance))`: every element within the tolerance, and none NaN.
inline testing::AssertionResult near(const Eigen::MatrixXd& actual, const Eigen::MatrixXd& expected, double tolerance) {
  const bool same_shape = actual.rows() == expected.rows() && actual.cols() == expected.cols();
  if (same_shape && ((actual - expected).array().abs() <= tolerance).all()) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "\n" << actual << "\nis not within " << tolerance << " of\n" << expected;
}

/// The Jacobian at `x` of a function from vectors to vectors, by central differences.
template <typename Function>
Eigen::MatrixXd numeric_jacobian(Function function, const Eigen::VectorXd& x, double step = 1e-6) {
  Eigen::MatrixXd jacobian(Eigen::VectorXd(function(x)).size(), x.size());
  for (Eigen::Index i = 0; i < x.size(); ++i) {
    const Eigen::VectorXd delta = step * Eigen::VectorXd::Unit(x.size(), i);
    const Eigen::VectorXd above = function(Eigen::VectorXd(x + delta));
    const Eigen::VectorXd below = function(Eigen::VectorXd(x - delta));
    jacobian.col(i) = (above - below) / (2 * step);
  }
  return jacobian;
}

}  // namespace vx_test
