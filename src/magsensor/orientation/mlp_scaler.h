// The tables that standardise a network's input and turn its output into millimetres.
#pragma once

#include <Eigen/Core>
#include <string_view>

#include "base/fingers.h"
#include "base/result.h"

namespace velmora_magsensor {

struct MlpScaler {
  Eigen::Vector4d x_mean = Eigen::Vector4d::Zero();  ///< Of an attitude: w, x, y, z.
  Eigen::Vector4d x_scale = Eigen::Vector4d::Ones();
  Eigen::Vector3d y_mean = Eigen::Vector3d::Zero();  ///< Of a position, in millimetres.
  Eigen::Vector3d y_scale = Eigen::Vector3d::Ones();
};

/// Reads {"thumb": {"scaler_X": {"mean": […], "scale": […]}, "scaler_Y": {…}}, "index": …}.
///
/// This is a search for keys and no JSON parser: each key is the first of its name after the enclosing key, and
/// whatever else the text holds, surplus numbers included, is ignored.
vx::Result<vx::PerFinger<MlpScaler>> parse_mlp_scaler_json(std::string_view text);

}  // namespace velmora_magsensor
