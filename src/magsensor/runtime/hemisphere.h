// A dipole field is the same at p and at −p, so a solved coil may be the mirror image of the real one through the
// transmitter. Anatomy tells the two apart.
#pragma once

#include <Eigen/Core>

#include "base/fingers.h"

namespace velmora_magsensor {

/// Whether a finite position in the output frame is one where that channel's coil cannot be.
bool in_wrong_hemisphere(int channel, vx::Hand hand, const Eigen::Vector3d& position_mm);

/// Whether the mirror image of a position in the wrong hemisphere may be put out. Only the thumb, which goes all
/// around the transmitter, can be implausible in both.
bool mirror_image_usable(int channel, vx::Hand hand, const Eigen::Vector3d& mirrored_mm);

}  // namespace velmora_magsensor
