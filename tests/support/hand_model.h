// The default hand as a model, postures for it, and small changes to the texts it is made from. Needs `vx_model`.
#pragma once

#include <gmock/gmock.h>

#include <random>
#include <stdexcept>
#include <string>
#include <string_view>

#include "ik/model/hand_model.h"
#include "ik/model/urdf_provider.h"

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

/// The text with the first `from`, which must be there, replaced.
inline std::string replaced(std::string_view text, std::string_view from, std::string_view to) {
  const size_t at = text.find(from);
  if (at == std::string_view::npos) throw std::logic_error("not in the text: " + std::string(from));
  return std::string(text).replace(at, from.size(), to);
}

/// The text of the runtime error that the call throws.
template <typename Call>
std::string error_of(Call call) {
  try {
    call();
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "no error";
}

}  // namespace vx_test
