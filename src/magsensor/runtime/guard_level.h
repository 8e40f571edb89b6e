#pragma once

namespace velmora_magsensor {

/// How eagerly a disturbed magnetic field is looked for.
enum class GuardLevel {
  kStandard = 1,
  kStrict = 2,  ///< Also fast jumps of the pose, and a magnetic attitude that contradicts the IMU's.
};

}  // namespace velmora_magsensor
