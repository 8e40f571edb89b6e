// The hand tracker: the coil poses of one glove frame go in, joint angles and link poses come out.
//
// Positions are in metres and in the model's axes, quaternions in the order w, x, y, z. The model is a right hand; a
// left hand is tracked, and published, as its mirror image. A tracker is used by one thread at a time and shares
// nothing with other trackers. Only the constructor throws, and nothing is printed unless VX_IK_PINCH_DIAG begins with
// '1'.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "base/clock.h"
#include "base/fingers.h"
#include "geometry/pose.h"
#include "ik/model/finger_rig.h"
#include "ik/solver/disturb_thresholds.h"

namespace vx_ik {

enum class IkStatus : int32_t {
  kOk = 0,              ///< Of a step: solved, and the solution is usable.
  kRepeatedFrame = 1,   ///< The frame id is that of the last frame; nothing was solved.
  kNoValidFinger = 2,   ///< Nothing was solved.
  kNotUsable = 3,       ///< Solved, but the solver does not stand behind the result.
  kBadArgument = -2,    ///< The input's version, or a count.
  kOutOfRange = -3,     ///< The input is of the other hand, or there is no such finger.
  kNothingYet = -4,     ///< The status before the first frame.
  kNotWritten = -5,     ///< The hand profile.
  kInternalError = -7,  ///< An exception was caught.
};

/// Relative to the transmitter, after the axis map. A sample with a number that is not finite counts as not valid.
struct CoilSample {
  std::array<float, 3> position{};
  std::array<float, 4> orientation{1, 0, 0, 0};
  bool valid = false;
};

struct IkTrackerInput {
  uint32_t version = 1;
  int32_t hand = -1;          ///< 0 left, 1 right.
  uint64_t timestamp_ns = 0;  ///< When the coils were measured, on a clock that does not go back; 0 when unknown.
  uint32_t frame_id = 0;
  vx::PerChannel<CoilSample> coils;  ///< The wrist module's is the forearm.
};

struct IkPollResult {
  uint32_t version = 2;
  IkStatus status = IkStatus::kNothingYet;
  uint32_t frame_id = 0;
  uint32_t solve_ns = 0;  ///< 0 when nothing was solved.
  std::array<float, VX_IK_NQ> q{};
};

/// Relative to the palm.
struct LinkPose {
  std::array<float, 3> position{};
  std::array<float, 4> orientation{1, 0, 0, 0};
};

/// The palm, then for each finger from the thumb on its proximal, middle and distal joint and its tip.
inline constexpr int kLinkCount = 1 + 4 * vx::kFingerCount;
using LinkPoses = std::array<LinkPose, kLinkCount>;

class IkTracker {
 public:
  /// Throws what went wrong; `ik_tracker_create` is the form that does not. `clock` times the disturbance blends.
  IkTracker(std::string_view calibration_toml, vx::Hand hand, vx::Clock& clock = vx::monotonic_clock());
  ~IkTracker();

  /// Solves one frame, starting from the last solution, and returns the new status of the result. An input of another
  /// version or of the other hand is refused and changes nothing.
  IkStatus step(const IkTrackerInput& input);

  /// A step, and the result after it. For a refused input that is the previous result.
  const IkPollResult& poll(const IkTrackerInput& input);

  /// The hand at the last solution.
  LinkPoses get_finger_frames() const;

  /// The wrist module's pose in the model's world, carried there by the calibration's base transform (and mirrored for
  /// a left hand) as the finger coils are; empty when not valid.
  std::optional<vx::Pose> get_forearm_pose(const IkTrackerInput& input);

  /// Expresses 1 to `kLinkCount` poses of the model's world in the palm's frame. `out` must be as long as `poses`.
  IkStatus to_palm_frame(std::span<const vx::Pose> poses, std::span<LinkPose> out) const;

  bool get_pinch_enabled() const;

  /// Also forgets which finger was pinching.
  IkStatus set_pinch_enabled(bool on);

  /// From the next step on the finger's coil counts less and its anatomy more, and a pinch does not read the coil.
  IkStatus set_finger_disturb(int finger, bool disturbed);

  /// For whoever decides that a finger is disturbed.
  DisturbThresholds get_disturb_thresholds() const;

  /// How many iterations the solver took in the last step that solved, for benchmarks.
  int last_iterations() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/// Null when the text is not a hand calibration, is one of the other hand, or describes a hand that cannot be built.
std::unique_ptr<IkTracker> ik_tracker_create(std::string_view calibration_toml, vx::Hand hand,
                                             vx::Clock& clock = vx::monotonic_clock());

/// Null also when the profile cannot be read or verified.
std::unique_ptr<IkTracker> ik_tracker_create_from_profile(const std::filesystem::path& path, vx::Hand hand,
                                                          vx::Clock& clock = vx::monotonic_clock());

/// kOk or kNotWritten; in that case a profile that was there is untouched.
IkStatus save_hand_profile(const std::filesystem::path& path, std::string_view calibration_toml);

}  // namespace vx_ik
