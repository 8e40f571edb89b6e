/*
 * Turns the coil samples of a frame into joint angles and keeps the hand model at the last
 * solution for the pose queries. A step refuses a wrong version or hand, skips a repeated frame,
 * records the forearm, maps the finger coils to targets and solves from the previous angles. The
 * pinch controller looks at the model before the solver moves it. Exceptions are caught at the
 * step and at the factory functions and become a status or a null pointer.
 */
#include "ik/tracker.h"

#include <algorithm>
#include <functional>
#include <utility>

#include "base/errors.h"
#include "base/log.h"
#include "geometry/rotation.h"
#include "ik/coil_targets.h"
#include "ik/hand_profile.h"
#include "ik/model/hand_model.h"
#include "ik/model/urdf_provider.h"
#include "ik/pinch_stop_log.h"
#include "ik/solver/hand_ik_solver.h"

namespace vx_ik {
namespace {

constexpr uint32_t kInputVersion = 1;

using LinkFrames = std::array<int, kLinkCount>;

bool is_finite(const vx::Pose& pose) { return pose.position.allFinite() && pose.orientation.coeffs().allFinite(); }

vx::Pose widened(const CoilSample& sample) { return vx::load_pose(sample.position, sample.orientation); }

bool usable(const CoilSample& sample) { return sample.valid && is_finite(widened(sample)); }

/// Empty when the host did not stamp the frame.
std::optional<uint64_t> sample_time_ns(const IkTrackerInput& input) {
  return input.timestamp_ns != 0 ? std::optional(input.timestamp_ns) : std::nullopt;
}

LinkPose narrowed(const vx::RigidTransform& pose) {
  LinkPose link;
  vx::store_pose({pose.translation, vx::rotation_to_unit_quat(pose.rotation)}, link.position, link.orientation);
  return link;
}

HandCalibration calibration_for(std::string_view text, vx::Hand hand) {
  HandCalibration calibration = parse_hand_calibration(text);
  // A calibration that names no hand is accepted for the one requested.
  if (calibration.hand.value_or(hand) != hand) vx::fail("ik: the calibration is not for a {} hand", hand_name(hand));
  return calibration;
}

vx::PerFinger<CoilChain> coil_chains(const HandCalibration& calibration, vx::Hand hand) {
  vx::PerFinger<CoilChain> chains;
  for (int finger = 0; finger < vx::kFingerCount; ++finger) {
    const FingerCalibration& measures = calibration.fingers[finger];
    chains[finger] = {hand, finger, measures.coil_tx_bias, calibration.base_calibration, measures.coil_offset};
    // Sending a default pose through the chain tests bias, base and offset together, so that
    // unusable numbers are refused at construction and not found in the frames.
    const vx::Pose origin = chains[finger].to_target({});
    if (!is_finite(origin) || !within_reach(origin.position)) vx::fail("ik: the calibration is out of range");
  }
  return chains;
}

// The order is a contract: palm_from_world takes the first entry as the palm, and
// get_finger_frames publishes the links in this order. The entries written must number exactly
// kLinkCount, since the iterator is not checked against the end.
LinkFrames find_link_frames(const KinematicTree& tree) {
  LinkFrames frames;
  auto* next = frames.begin();
  *next++ = find_frame(tree, "palm_link");
  for (int finger = 0; finger < vx::kFingerCount; ++finger) {
    for (const std::string_view part : {"proximal_joint", "middle_joint", "distal_joint", "tip_link"}) {
      *next++ = find_frame(tree, finger_part_name(finger, part));
    }
  }
  return frames;
}

}  // namespace

struct IkTracker::Impl {
  // An empty pose means that this frame's wrist sample was looked at and was not usable. That
  // differs from having no Forearm at all, which means that no frame was looked at yet.
  struct Forearm {
    uint32_t frame_id;
    std::optional<vx::Pose> pose;
  };

  Impl(const HandCalibration& calibration, vx::Hand tracked_hand, vx::Clock& step_clock)
      : hand(tracked_hand),
        clock(step_clock),
        chains(coil_chains(calibration, hand)),
        model(embedded_hand_urdf(), calibration) {
    restart_pinch();
    if (PinchStopLog::requested()) pinch_log.emplace();
  }

  // Replacing the controller drops whatever it remembered. It gets its own copy of the pinch
  // settings, so a change to them takes effect there only after a restart.
  void restart_pinch() {
    if (!config.pinch.fingers.empty()) pinch = PinchController(copy_pinch_config(config.pinch));
  }

  /// The wrist module goes where the finger coils go, through the base transform and the mirror, so that the palm
  /// frame can take it like any target. It has no bias, offset or axis fix of its own.
  void store_forearm(const IkTrackerInput& input) {
    // Set before the sample is checked, so that an unusable sample clears the pose of an earlier
    // frame.
    forearm = {input.frame_id, std::nullopt};
    const CoilSample& sample = input.coils[vx::kWrist];
    if (!usable(sample)) return;
    // No bias and no offset; each chain has the base.
    const CoilChain wrist{.hand = hand, .finger = vx::kWrist, .base = chains.front().base, .coil_offset = {}};
    forearm->pose = wrist.to_target(widened(sample));
  }

  /// Since the last solve; 0 at the first.
  double take_elapsed_s() {
    // The first call finds no earlier time and falls back to now, which gives 0. Only a solve
    // calls this, so after frames without a valid finger the next solve sees the whole gap: solves
    // at 1.00 s and 1.05 s give 0.05.
    const uint64_t now_ns = clock.now_ns();
    return static_cast<double>(now_ns - std::exchange(solved_at_ns, now_ns).value_or(now_ns)) / vx::kNsPerS;
  }

  // Called only once a frame is dealt with. If the solve throws, the id is not recorded, and the
  // same frame can be stepped again without counting as repeated.
  void finish_frame(uint32_t frame_id) { last_frame_id = result.frame_id = frame_id; }

  IkStatus process(const IkTrackerInput& input) {
    if (input.frame_id == last_frame_id) return IkStatus::kRepeatedFrame;
    store_forearm(input);

    vx::PerFinger<bool> valid;
    for (int finger = 0; finger < vx::kFingerCount; ++finger) valid[finger] = usable(input.coils[finger]);
    // The angles and the model stay at the last solution, and the result keeps its old angles.
    if (std::ranges::none_of(valid, std::identity{})) {
      finish_frame(input.frame_id);
      return IkStatus::kNoValidFinger;
    }
    return solve(input, valid);
  }

  IkStatus solve(const IkTrackerInput& input, const vx::PerFinger<bool>& valid) {
    // Invalid coils are mapped too; `valid` goes along with the targets to tell which ones count.
    for (int finger = 0; finger < vx::kFingerCount; ++finger) {
      targets[finger] = chains[finger].to_target(widened(input.coils[finger]));
    }
    solver.update_disturb_blend(take_elapsed_s());
    // The model still stands at q here, as model_current states, so this must come before the
    // solve. Without a controller the solver gets a null pointer.
    const PinchSolveInput* pinch_input =
        pinch ? &pinch->update(model, q, /*model_current=*/true, coil_tips(model, targets, undisturbed(valid)))
              : nullptr;
    // The solver works on q in place, as start and as solution; the copy lets the log tell how far
    // the solve moved it.
    const JointVector q_before = q;
    const SolveResult solved = solver.solve(targets, valid, q, pinch_input, sample_time_ns(input));

    // Comes before the log, which reads the frame id from the result.
    finish_frame(input.frame_id);
    result.solve_ns = solved.solve_ns;
    iterations = solved.iterations;
    // The angles are published even when the solution is not usable; only the status tells the two
    // apart.
    std::ranges::copy(q, result.q.begin());
    if (pinch_log && pinch_input != nullptr && pinch_input->winner) log_pinch_stop(*pinch_input, q_before);
    return solved.usable ? IkStatus::kOk : IkStatus::kNotUsable;
  }

  /// A disturbed coil is off by more than it tells; the solver lowers its weights, and the pinch does not read it.
  vx::PerFinger<bool> undisturbed(const vx::PerFinger<bool>& valid) const {
    vx::PerFinger<bool> trusted{};
    for (int finger = 0; finger < vx::kFingerCount; ++finger)
      trusted[finger] = valid[finger] && !solver.finger_disturbed(finger);
    return trusted;
  }

  void log_pinch_stop(const PinchSolveInput& pinch_input, const JointVector& q_before) {
    const int partner = pinch->partner_finger(*pinch_input.winner);
    // Sums the distances in metres; the outcome turns them into a mean per finger in millimetres.
    double coil_error_sum_m = 0;
    for (int finger = 0; finger < vx::kFingerCount; ++finger) {
      coil_error_sum_m += (model.coil_position(finger) - targets[finger].position).norm();
    }
    const PinchOutcome outcome{.partner_finger = partner,
                               .d_final_m = (model.tip_position(vx::kThumb) - model.tip_position(partner)).norm(),
                               .d_contact_m = config.pinch.d_contact_m,
                               .coil_mm = coil_error_sum_m * vx::kMmPerM / vx::kFingerCount,
                               .dq = (q - q_before).norm()};
    if (const auto line = pinch_log->line(result.frame_id, pinch_input, outcome)) vx::user_message(*line);
  }

  // Multiplied from the left, it expresses a world pose relative to the palm, and the palm itself
  // becomes the identity.
  vx::RigidTransform palm_from_world() const { return model.frame_pose(link_frames.front()).inverse(); }

  // Members are initialized in the order of declaration, whatever the constructor lists. The
  // chains need the hand, the link frames need the model, and the solver needs both model and
  // config, so each must stay below what it uses.
  const vx::Hand hand;
  vx::Clock& clock;
  const vx::PerFinger<CoilChain> chains;
  IkConfig config = parse_ik_config(embedded_ik_config_toml());
  HandModel model;  ///< Between steps it stands at `q`.
  const LinkFrames link_frames = find_link_frames(model.tree());
  HandIkSolver solver{model, config};
  std::optional<PinchController> pinch;
  std::optional<PinchStopLog> pinch_log;

  JointVector q = JointVector::Zero();
  vx::PerFinger<vx::Pose> targets;
  // Empty before the first frame, so that a first frame with id 0 is not taken for a repeat. The
  // id in the result starts at 0 and could not tell.
  std::optional<uint32_t> last_frame_id;
  std::optional<uint64_t> solved_at_ns;
  std::optional<Forearm> forearm;
  IkPollResult result;
  int iterations = 0;  ///< Of the last solve.
};

IkTracker::IkTracker(std::string_view calibration_toml, vx::Hand hand, vx::Clock& clock)
    : impl_(std::make_unique<Impl>(calibration_for(calibration_toml, hand), hand, clock)) {}

// Defined here because the header only declares Impl, and unique_ptr needs the complete type to
// delete it.
IkTracker::~IkTracker() = default;

IkStatus IkTracker::step(const IkTrackerInput& input) {
  if (input.version != kInputVersion) return IkStatus::kBadArgument;
  // The default hand of -1 matches neither side, so an input that never set it is refused.
  if (static_cast<uint8_t>(input.hand) != (impl_->hand == vx::Hand::kLeft ? 0 : 1)) return IkStatus::kOutOfRange;

  IkPollResult& result = impl_->result;
  // Cleared first, so that a frame that ends without a solve does not report the time of an
  // earlier one.
  result.solve_ns = 0;
  try {
    result.status = impl_->process(input);
  } catch (...) {
    impl_->solver.move_model_to(impl_->q);  // The solve may have been left at a trial point.
    result.status = IkStatus::kInternalError;
    result.solve_ns = 0;
  }
  return result.status;
}

// The reference leads to the tracker's own result: the next step overwrites it, and it lives no
// longer than the tracker.
const IkPollResult& IkTracker::poll(const IkTrackerInput& input) {
  step(input);
  return impl_->result;
}

LinkPoses IkTracker::get_finger_frames() const {
  const vx::RigidTransform palm_from_world = impl_->palm_from_world();
  LinkPoses links;
  std::ranges::transform(impl_->link_frames, links.begin(),
                         [&](int frame) { return narrowed(palm_from_world * impl_->model.frame_pose(frame)); });
  return links;
}

std::optional<vx::Pose> IkTracker::get_forearm_pose(const IkTrackerInput& input) {
  // Works before or after the step of the same frame; a pose already stored for this frame id is
  // reused. After this line the forearm is set, even if its pose is empty.
  if (!impl_->forearm || impl_->forearm->frame_id != input.frame_id) impl_->store_forearm(input);
  return impl_->forearm->pose;
}

IkStatus IkTracker::to_palm_frame(std::span<const vx::Pose> poses, std::span<LinkPose> out) const {
  // A longer `out` is accepted, and its surplus elements are left as they were.
  if (poses.empty() || poses.size() > kLinkCount || out.size() < poses.size()) return IkStatus::kBadArgument;
  const vx::RigidTransform palm_from_world = impl_->palm_from_world();
  std::ranges::transform(poses, out.begin(),
                         [&](const vx::Pose& pose) { return narrowed(palm_from_world * coil_target(pose)); });
  return IkStatus::kOk;
}

bool IkTracker::get_pinch_enabled() const { return impl_->config.pinch.enabled; }

IkStatus IkTracker::set_pinch_enabled(bool on) {
  try {
    // The flag must be set before restart_pinch, which copies these settings into the new
    // controller.
    impl_->config.pinch.enabled = on;
    impl_->solver.set_pinch_enabled(on);
    impl_->restart_pinch();
    return IkStatus::kOk;
  } catch (...) {
    return IkStatus::kInternalError;
  }
}

IkStatus IkTracker::set_finger_disturb(int finger, bool disturbed) {
  return impl_->solver.set_finger_disturb(finger, disturbed) ? IkStatus::kOk : IkStatus::kOutOfRange;
}

DisturbThresholds IkTracker::get_disturb_thresholds() const {
  const DisturbConfig& disturb = impl_->config.disturb;
  return {.immediate_enter_below = static_cast<float>(disturb.immediate_enter_below),
          .accumulated_enter_below = static_cast<float>(disturb.accumulated_enter_below),
          .accumulated_enter_frames = disturb.accumulated_enter_frames,
          .exit_above = static_cast<float>(disturb.exit_above),
          .enter_ms = disturb.enter_ms,
          .enter_abort_ms = disturb.enter_abort_ms,
          .exit_hold_ms = disturb.exit_hold_ms};
}

// Frames that were not solved leave the count alone; it is 0 before the first solve.
int IkTracker::last_iterations() const { return impl_->iterations; }

std::unique_ptr<IkTracker> ik_tracker_create(std::string_view calibration_toml, vx::Hand hand, vx::Clock& clock) {
  try {
    return std::make_unique<IkTracker>(calibration_toml, hand, clock);
  } catch (...) {
    return nullptr;
  }
}

std::unique_ptr<IkTracker> ik_tracker_create_from_profile(const std::filesystem::path& path, vx::Hand hand,
                                                          vx::Clock& clock) {
  try {
    const vx::Result<std::string> text = read_hand_profile(path);
    // An unreadable profile and a calibration that cannot be used both end as null, so the caller
    // cannot tell them apart.
    return text ? ik_tracker_create(*text, hand, clock) : nullptr;
  } catch (...) {
    return nullptr;
  }
}

IkStatus save_hand_profile(const std::filesystem::path& path, std::string_view calibration_toml) {
  try {
    // An empty path is refused before any write is tried.
    return !path.empty() && write_hand_profile_file(path, calibration_toml) ? IkStatus::kOk : IkStatus::kNotWritten;
  } catch (...) {
    return IkStatus::kNotWritten;
  }
}

}  // namespace vx_ik
