// The default hand as a model, and postures for it. Needs `vx_model`.
#pragma once

#include <gmock/gmock.h>

#include <random>

#include "ik/model/hand_model.h"
#include "ik/model/urdf_provider.h"
#include "support/errors.h"

namespace vx_test {

inline vx_ik::HandCalibration default_calibration(vx::Hand hand = vx::Hand::kRight) {
  return vx_ik::parse_hand_calibration(vx_ik::default_hand_calibration_toml(hand));
}

inline vx_ik::HandModel default_model(vx::Hand hand = vx::Hand::kRight) {
  return {vx_ik::embedded_hand_urdf(), default_calibration(hand)};
}

/// Anywhere within the limits.
inline Eigen::VectorXd random_q(const vx_ik::KinematicTree& tree, std::mt19937& random) {
  Eigen::VectorXd q(tree.nq());
  for (int id = 0; id < tree.nq(); ++id) {
    q[id] = std::uniform_real_distribution(tree.joint(id).lower, tree.joint(id).upper)(random);
  }
  return q;
}

}  // namespace vx_test
