// Closed-form guesses at a coil's pose, from which the solvers start. Metres, in the transmitter frame.
#pragma once

#include <Eigen/Core>

#include "magsensor/field/field_model.h"

namespace velmora_magsensor {

/// The distance at which dipoles of moment `k_rx_rms` would give this energy, limited to 0.01 to 2 m.
double guess_range(const FieldModel& model, double k_rx_rms, double energy);

/// The unit vector towards the coil, or its opposite.
Eigen::Vector3d guess_direction(const FieldModel& model, const CorrectedCoupling& coupling);

/// At `position`, turned so that the fields there best match the measurement.
CoilPose guess_pose_at(const FieldModel& model, const CorrectedCoupling& coupling, const Eigen::Vector3d& position);

}  // namespace velmora_magsensor
