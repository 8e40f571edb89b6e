// Hides the jump when a channel's attitude changes its source: a rotation that takes the new source onto the last
// output, and then fades away.
#pragma once

#include <Eigen/Geometry>
#include <optional>

namespace velmora_magsensor {

class HeadingCorrection {
 public:
  /// Starts a correction that lasts `blend_frames` calls of `fade`. When there is no jump to hide it ends the running
  /// one instead, and returns false.
  bool align_heading(const Eigen::Quaterniond& source, const std::optional<Eigen::Quaterniond>& last_output,
                     int blend_frames);

  void fade();
  bool active() const { return blend_count_ < blend_frames_; }

  /// `attitude` normalised, with the correction multiplied from the left.
  Eigen::Quaterniond apply_heading_correction(const Eigen::Quaterniond& attitude) const;

 private:
  Eigen::Quaterniond target_ = Eigen::Quaterniond::Identity();
  Eigen::Quaterniond applied_ = Eigen::Quaterniond::Identity();
  int blend_count_ = 0;
  int blend_frames_ = 0;
};

}  // namespace velmora_magsensor
