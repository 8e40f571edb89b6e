// The files of a model directory, and the built-in models and scalers.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/checked_folder.h"
#include "base/files.h"
#include "base/fingers.h"

namespace velmora_magsensor {

/// "m0.tflite" to "m4.tflite" for a left hand, "m5.tflite" to "m9.tflite" for a right hand.
std::string mlp_model_name(vx::Hand hand, int finger);

/// The scaler file that replaces the hand's built-in table, read through the model folder: "<hand>_scaler_params.json",
/// or for a left hand else "scaler_params.json". No content where neither is there or may be read. A failure where one
/// is there but is no regular file of this user's or root's that no one else may write: the developer's log says why.
vx::Result<vx::FileContent> read_mlp_scaler_file(const vx::CheckedFolder& folder, vx::Hand hand);

std::string_view builtin_mlp_model(vx::Hand hand, int finger);
std::string_view builtin_mlp_scaler_json(vx::Hand hand);

/// The first of "mlp", "../mlp" and "../../mlp" that holds a model or a scaler file. Empty when none does.
std::string find_mlp_model_dir();

}  // namespace velmora_magsensor
