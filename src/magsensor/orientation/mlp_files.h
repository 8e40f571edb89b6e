// The files of a model directory, and the built-in models and scalers.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/fingers.h"

namespace velmora_magsensor {

/// "m0.tflite" to "m4.tflite" for a left hand, "m5.tflite" to "m9.tflite" for a right hand.
std::string mlp_model_name(vx::Hand hand, int finger);

/// The readable scaler file that replaces the hand's built-in table, if the directory has one.
std::optional<std::string> mlp_scaler_path(const std::string& directory, vx::Hand hand);

std::string_view builtin_mlp_model(vx::Hand hand, int finger);
std::string_view builtin_mlp_scaler_json(vx::Hand hand);

/// The first of "mlp", "../mlp" and "../../mlp" that holds a model or a scaler file. Empty when none does.
std::string find_mlp_model_dir();

}  // namespace velmora_magsensor
