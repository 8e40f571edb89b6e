#include "calib/fit/joint_refinement.h"

#include <ceres/cost_function.h>
#include <ceres/manifold.h>
#include <ceres/normal_prior.h>
#include <ceres/ordered_groups.h>
#include <ceres/problem.h>
#include <ceres/solver.h>

#include <algorithm>
#include <array>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <optional>

#include "calib/data/frame_preparation.h"
#include "calib/fit/calib_model.h"
#include "calib/fit/costs.h"
#include "calib/fit/pinch_gap.h"
#include "calib/fit/refinement_costs.h"
#include "ik/model/hand_calibration.h"
#include "ik/solver/coil_residual.h"
#include "ik/solver/regularization_cost.h"

namespace vx_calib {
namespace {

using Eigen::Vector3d;
using vx_ik::residual_scale;

constexpr int kNq = vx_ik::VX_IK_NQ;

// The stages have already come close: the refinement may move a finger's length by a tenth at most, and a knuckle or
// the transmitter by a centimetre.
constexpr double kMaxScaleChange = 0.1;
constexpr double kMaxMoveM = 0.01;

// The priors on positions count a move of this length as one unit of their weight.
constexpr double kPriorLengthM = 0.01;

// It does not converge in so few, but on drawn wearers the bones then differ by a few tenths of a percent at most from
// where twice as many end, for half the time.
constexpr int kMaxIterations = 12;

/// The pull of `x` toward `target`, entry by entry with the factors `scales`.
ceres::CostFunction* prior(const Eigen::VectorXd& scales, const Eigen::VectorXd& target) {
  return new ceres::NormalPrior(scales.asDiagonal().toDenseMatrix(), target);
}

/// A bias is added in the transmitter's axes, before the base transform and the mirror of a left hand.
Eigen::Matrix<double, 3, kBiasSize> bias_axes(const HandSeed& hand) {
  const Eigen::Matrix3d axes = model_mirror(hand.side()) * hand.base_rotation;
  return axes.leftCols<kBiasSize>();
}

/// Some of a frame's joint angles, where the problem holds them.
struct HeldAngles {
  const AngleBlock* block = nullptr;
  double* values = nullptr;
};

/// One frame's joint angles, a block for each finger. A finger's coil moves with its own joints alone, so each block is
/// eliminated with only the few terms that it touches, where one block of all 26 would take them all. Where a pinch's
/// fingertips meet, the thumb's joints and its partner's are one block: the gap touches both, and a block that is
/// eliminated may share no term with another.
struct FrameAngles {
  std::array<double, kNq> values = {};  ///< The blocks one after another.
  std::vector<HeldAngles> blocks;
  vx::PerFinger<int> block_of = {};  ///< Which of `blocks` holds each finger's joints.

  const HeldAngles& of_finger(int finger) const { return blocks[block_of[finger]]; }
};

/// Everything that the problem refers to, which must stay where it is while it is solved.
struct Unknowns {
  std::deque<FrameAngles> frames;
  vx::PerFinger<Shape> shapes = {};
  vx::PerFinger<Eigen::Vector2d> knuckles = {};
  vx::PerFinger<double> coil_z = {};
  vx::PerFinger<Eigen::Vector2d> biases = {};
  Vector3d shift = Vector3d::Zero();
};

class Refinement {
 public:
  Refinement(const HandSeed& staged, const HandSeed& seed, const CalibIkConfig& config, std::string_view urdf_uri,
             RefinedValues refitted)
      : staged_(staged),
        bones_only_(refitted == RefinedValues::kBones),
        context_(CoilRotContext::from_seed(staged)),
        config_(config),
        hand_(urdf_uri, normalise_seed_bones(context_)),
        has_knuckles_(staged.palm_mcp_m.has_value()),
        bias_axes_(bias_axes(staged)),
        ordering_(std::make_shared<ceres::ParameterBlockOrdering>()) {
    const CalibJointLayout& layout = hand_.model().layout;
    for (int finger = 0; finger < vx::kFingerCount; ++finger) {
      finger_angles_[finger] = AngleBlock(layout.joints[finger].all);
      std::vector<int> with_thumb = layout.joints[vx::kThumb].all;
      std::ranges::copy(layout.joints[finger].all, std::back_inserter(with_thumb));
      if (finger != vx::kThumb) pinch_angles_[finger] = AngleBlock(std::move(with_thumb));
    }
    for (int finger = 0; finger < vx::kFingerCount; ++finger) {
      const BoneRatios ratios =
          finger_scale_ratios(seed.bone_lengths[finger], seed.bone_lengths[finger], finger).ratios;
      seed_ratios_[finger] = ratios;
      seed_coil_z_[finger] = seed.coil_offset_pos_m[finger].z();
      seed_biases_[finger] = seed.coil_tx_bias_m[finger].head<kBiasSize>();
      // The fitted bias is the x and y; its z is the staged hand's, which the frames are prepared with.
      bias_z_[finger] = Vector3d(0, 0, staged.coil_tx_bias_m[finger].z());
    }
  }

  RefinementOutcome run(const GestureSamples& samples, const RecordedHandFit& start) {
    add_hand_values(!bones_only_ && std::ranges::any_of(samples, [](const GestureSample& sample) {
      return sample.pinch_partner.has_value();
    }));
    hold_collapsed_entries();
    for (size_t s = 0; s < samples.size(); ++s) add_sample(samples[s], start.q_tables[s]);

    ceres::Solver::Options options;
    options.linear_solver_type = ceres::DENSE_SCHUR;
    options.linear_solver_ordering = ordering_;
    options.logging_type = ceres::SILENT;
    options.num_threads = 1;
    options.max_num_iterations = kMaxIterations;
    options.function_tolerance = config_.inner_ik.function_tolerance;
    ceres::Solver::Summary summary;
    ceres::Solve(options, &problem_, &summary);

    RefinementOutcome outcome{.termination = ceres::TerminationTypeToString(summary.termination_type),
                              // The first entry is the start; a solve refused before it has none.
                              .iterations = std::max(static_cast<int>(summary.iterations.size()) - 1, 0),
                              .initial_cost = summary.initial_cost,
                              .final_cost = summary.final_cost};
    // Without a usable solution the unknowns hold whatever the solver left in them, which is no hand.
    if (!summary.IsSolutionUsable()) {
      outcome.failure = summary.message;
      return outcome;
    }
    outcome.hand = refined_hand();
    return outcome;
  }

 private:
  /// The pinch fit's corrections are fitted only with `has_pinches`: without the pinches they have nothing to be fitted
  /// by, and a fit of the bones alone leaves them too. Either way they stay as they are.
  void add_hand_values(bool has_pinches) {
    const CalibGeometry& start = hand_.geometry();
    const double s_scale = residual_scale(config_.outer.w_s);
    const double ratio_scale = residual_scale(config_.outer.w_ratio);
    const double move_scale = residual_scale(config_.outer.w_geom) / kPriorLengthM;

    for (int finger = 0; finger < vx::kFingerCount; ++finger) {
      const int size = shape_size(finger);
      Shape& shape = unknowns_.shapes[finger];
      const BoneRatios& lower = kRatioLower[finger];
      const BoneRatios& upper = kRatioUpper[finger];
      shape = {1.0, std::clamp(start.ratios[finger].r_pp, lower.r_pp, upper.r_pp),
               std::clamp(start.ratios[finger].r_mp, lower.r_mp, upper.r_mp)};
      const Shape lows{1.0 - kMaxScaleChange, lower.r_pp, lower.r_mp};
      const Shape highs{1.0 + kMaxScaleChange, upper.r_pp, upper.r_mp};
      add_bounded(shape.data(), size, lows.data(), highs.data());
      const Eigen::Vector3d scales(s_scale, ratio_scale, ratio_scale);
      const Eigen::Vector3d target(1.0, seed_ratios_[finger].r_pp, seed_ratios_[finger].r_mp);
      problem_.AddResidualBlock(prior(scales.head(size), target.head(size)), nullptr, shape.data());

      // The pinch fit's corrections are fitted again too, within the pinch fit's own limits, and drawn toward the
      // seed's, which describe the glove: where its modules sit off their drawings. What the pinch fit leaves alone,
      // or has no room to move, stays.
      const CalibIkConfig::Stage5& pinch_fit = config_.stage5;
      Eigen::Vector2d& bias = unknowns_.biases[finger] = staged_.coil_tx_bias_m[finger].head<2>();
      const double box = pinch_fit.tx_bias_box_m();
      if (has_pinches && box > 0 && (finger != vx::kThumb || pinch_fit.estimate_thumb_tx_bias)) {
        add_around(bias.data(), kBiasSize, seed_biases_[finger], move_scale);
        for (int axis = 0; axis < kBiasSize; ++axis) tighten_bounds(bias.data(), axis, -box, box);
      } else {
        add_held(bias.data(), kBiasSize);
      }
      if (finger == vx::kThumb) continue;
      double& coil_z = unknowns_.coil_z[finger] = staged_.coil_offset_pos_m[finger].z();
      const double seed_z = seed_coil_z_[finger];
      if (has_pinches && pinch_fit.coil_z_max_m > 0) {
        add_around(&coil_z, 1, Eigen::VectorXd::Constant(1, seed_z), move_scale);
        tighten_bounds(&coil_z, 0, seed_z - pinch_fit.coil_z_max_m, seed_z + pinch_fit.coil_z_max_m);
      } else {
        add_held(&coil_z, 1);
      }
      if (!has_knuckles_) continue;
      Eigen::Vector2d& knuckle = unknowns_.knuckles[finger] =
          vx_ik::clamp_knuckle(finger, (*staged_.palm_mcp_m)[finger]).tail<2>();
      if (bones_only_) {
        add_held(knuckle.data(), kKnuckleSize);
        continue;
      }
      add_around(knuckle.data(), kKnuckleSize, Eigen::VectorXd(knuckle), move_scale);
      // A profile keeps a knuckle's height within its limit, and the hand fitted here is to be the one written.
      tighten_bounds(knuckle.data(), 0, -vx_ik::kMaxKnuckleHeightM, vx_ik::kMaxKnuckleHeightM);
    }

    if (bones_only_) {
      add_held(unknowns_.shift.data(), 3);
    } else {
      add_around(unknowns_.shift.data(), 3, Eigen::VectorXd::Zero(3), move_scale);
    }
  }

  /// A block of positions, drawn toward `centre` and kept within `kMaxMoveM` of where it starts.
  void add_around(double* block, int size, const Eigen::VectorXd& centre, double scale) {
    const Eigen::Map<const Eigen::VectorXd> start(block, size);
    const Eigen::VectorXd lows = start.array() - kMaxMoveM, highs = start.array() + kMaxMoveM;
    add_bounded(block, size, lows.data(), highs.data());
    problem_.AddResidualBlock(prior(Eigen::VectorXd::Constant(size, scale), centre), nullptr, block);
  }

  /// Keeps entry `i` of `block` within `lo` and `hi` as well as within its bounds so far, and starts it there. Where
  /// the two ranges leave no room, the entry is held at the one value that both allow, or at the nearer end of the new
  /// range where they do not meet: a solver refuses a range of no width.
  void tighten_bounds(double* block, int i, double lo, double hi) {
    const double lower = std::max(problem_.GetParameterLowerBound(block, i), lo);
    const double upper = std::min(problem_.GetParameterUpperBound(block, i), hi);
    if (!(lower < upper)) {
      block[i] = std::clamp(block[i], lo, hi);
      held_entries_[block].push_back(i);
      return;
    }
    problem_.SetParameterLowerBound(block, i, lower);
    problem_.SetParameterUpperBound(block, i, upper);
    block[i] = std::clamp(block[i], lower, upper);
  }

  /// The entries that `tighten_bounds` left no room keep their value; a block with none free is held whole, and its
  /// bounds, which a held value need not meet, go.
  void hold_collapsed_entries() {
    for (auto& [block, entries] : held_entries_) {
      const int size = problem_.ParameterBlockSize(block);
      for (const int i : entries) {
        problem_.SetParameterLowerBound(block, i, -std::numeric_limits<double>::max());
        problem_.SetParameterUpperBound(block, i, std::numeric_limits<double>::max());
      }
      std::sort(entries.begin(), entries.end());
      entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
      if (std::ssize(entries) == size) {
        problem_.SetParameterBlockConstant(block);
      } else {
        problem_.SetManifold(block, new ceres::SubsetManifold(size, entries));
      }
    }
  }

  /// A block that the costs refer to but that is not fitted.
  void add_held(double* block, int size) {
    problem_.AddParameterBlock(block, size);
    problem_.SetParameterBlockConstant(block);
    ordering_->AddElementToGroup(block, kHandValues);
  }

  /// The frames' joint angles are eliminated first, the hand's values solved for after them.
  enum Elimination { kFrameValues = 0, kHandValues = 1 };

  void add_bounded(double* block, int size, const double* lows, const double* highs, Elimination group = kHandValues) {
    problem_.AddParameterBlock(block, size);
    for (int i = 0; i < size; ++i) {
      problem_.SetParameterLowerBound(block, i, lows[i]);
      problem_.SetParameterUpperBound(block, i, highs[i]);
    }
    ordering_->AddElementToGroup(block, group);
  }

  void add_sample(const GestureSample& sample, const JointTable& q_table) {
    const CoilFrames prepared = prepare_frames(sample.frames, context_, bias_z_);
    // Whether a frame is a pinch is decided as the pinch fit decides it, by the coils with their biases: those that
    // the refinement starts from, since a problem's terms cannot come and go while it is solved.
    const std::optional<int> partner = sample.pinch_partner;
    const CoilFrames biased = partner ? prepare_frames(sample.frames, context_, staged_.coil_tx_bias_m) : CoilFrames{};
    for (size_t i = 0; i < prepared.size(); ++i) {
      const bool engaged = partner && pinch_engaged(biased[i], *partner, config_.stage5) && has_tip_links(*partner);
      const FrameAngles& angles = add_frame_angles(q_table[i], engaged ? partner : std::nullopt);
      for (int finger = 0; finger < vx::kFingerCount; ++finger) add_coil(finger, prepared[i][finger], angles);
      if (engaged) add_tip_gap(*partner, angles);
      for (const HeldAngles& block : angles.blocks) add_joint_priors(block);
    }
  }

  /// The frame's angles, starting from `q`: a block for each finger, but the thumb's and the `joined` finger's one.
  const FrameAngles& add_frame_angles(const JointVector& q, std::optional<int> joined) {
    const vx_ik::JointBounds& bounds = hand_.model().layout.bounds;
    FrameAngles& angles = unknowns_.frames.emplace_back();
    double* next = angles.values.data();
    for (int finger = 0; finger < vx::kFingerCount; ++finger) {
      // The thumb comes first, and holds its partner's joints too.
      if (finger == joined) {
        angles.block_of[finger] = angles.block_of[vx::kThumb];
        continue;
      }
      const AngleBlock& block = finger == vx::kThumb && joined ? pinch_angles_[*joined] : finger_angles_[finger];
      std::array<double, kNq> lows{}, highs{};
      for (int i = 0; i < block.size(); ++i) {
        const int joint = block.joints()[i];
        next[i] = q[joint];
        lows[i] = bounds.lower[joint];
        highs[i] = bounds.upper[joint];
      }
      add_bounded(next, block.size(), lows.data(), highs.data(), kFrameValues);
      angles.block_of[finger] = static_cast<int>(angles.blocks.size());
      angles.blocks.push_back({&block, next});
      next += block.size();
    }
    return angles;
  }

  void add_coil(int finger, const vx::Pose& measured, const FrameAngles& angles) {
    const vx_ik::CoilScales scales{residual_scale(config_.inner_ik.w_pos), residual_scale(config_.inner_ik.w_rot)};
    const bool knuckle = finger != vx::kThumb && has_knuckles_;
    const HeldAngles& held = angles.of_finger(finger);
    std::vector<double*> blocks{held.values, unknowns_.shapes[finger].data()};
    if (knuckle) blocks.push_back(unknowns_.knuckles[finger].data());
    if (finger != vx::kThumb) blocks.push_back(&unknowns_.coil_z[finger]);
    blocks.push_back(unknowns_.biases[finger].data());
    blocks.push_back(unknowns_.shift.data());
    problem_.AddResidualBlock(coil_term_cost(hand_, finger, *held.block, measured, scales, bias_axes_, knuckle),
                              nullptr, blocks);
  }

  bool has_tip_links(int partner) const {
    const CalibJointLayout& layout = hand_.model().layout;
    return layout.tip_link_frame_ids[vx::kThumb] && layout.tip_link_frame_ids[partner];
  }

  void add_tip_gap(int partner, const FrameAngles& angles) {
    const HeldAngles& held = angles.of_finger(partner);
    std::vector<double*> blocks{held.values, unknowns_.shapes[vx::kThumb].data(), unknowns_.shapes[partner].data()};
    if (has_knuckles_) blocks.push_back(unknowns_.knuckles[partner].data());
    problem_.AddResidualBlock(tip_gap_cost(hand_, partner, *held.block, residual_scale(tip_gap_weight(config_)),
                                           config_.stage5, has_knuckles_),
                              nullptr, blocks);
  }

  // The same as every keyframe solve's, on the joints that the block holds.
  void add_joint_priors(const HeldAngles& held) {
    const CalibIkConfig::InnerIk& inner = config_.inner_ik;
    const AngleBlock& block = *held.block;
    auto priors = std::make_unique<StackedCost>(block.size());
    if (inner.w_reg > 0) priors->add(new vx_ik::RegularizationCost(block.size(), inner.w_reg));
    const auto place = [&](int joint) { return block.place(joint); };
    for (const int finger : kFourFingers) {
      const vx_ik::FingerJoints& joints = hand_.model().layout.joints[finger];
      if (block.place(joints.distal) < 0) continue;
      for (ceres::CostFunction* prior : anatomical_priors(inner, joints, block.size(), place, false)) {
        priors->add(prior);
      }
    }
    if (!priors->empty()) problem_.AddResidualBlock(priors.release(), nullptr, held.values);
  }

  HandSeed refined_hand() const {
    CalibGeometry geometry = hand_.geometry();
    for (int finger = 0; finger < vx::kFingerCount; ++finger) {
      const Shape& shape = unknowns_.shapes[finger];
      geometry.set_shape(finger, {shape[0], {shape[1], finger == vx::kThumb ? 0.0 : shape[2]}});
    }
    HandSeed refined = staged_;
    refined.bone_lengths = compute_bone_lengths(geometry);
    for (int finger = 0; finger < vx::kFingerCount; ++finger) {
      refined.coil_tx_bias_m[finger].head<kBiasSize>() = unknowns_.biases[finger];
      if (finger != vx::kThumb) refined.coil_offset_pos_m[finger].z() = unknowns_.coil_z[finger];
    }
    if (has_knuckles_) {
      for (const int finger : kFourFingers) (*refined.palm_mcp_m)[finger].tail<2>() = unknowns_.knuckles[finger];
    }
    // The shift is in the model's axes, which for a left hand are mirrored from the transmitter's.
    refined.base_position += model_mirror(staged_.side()) * unknowns_.shift;
    return refined;
  }

  const HandSeed& staged_;
  bool bones_only_;
  const CoilRotContext context_;
  const CalibIkConfig& config_;
  ShapedHand hand_;
  bool has_knuckles_;
  Eigen::Matrix<double, 3, kBiasSize> bias_axes_;
  vx::PerFinger<BoneRatios> seed_ratios_ = {};
  vx::PerFinger<double> seed_coil_z_ = {};
  vx::PerFinger<Eigen::Vector2d> seed_biases_ = {};
  FingerVectors bias_z_ = zero_vectors();
  vx::PerFinger<AngleBlock> finger_angles_;
  vx::PerFinger<AngleBlock> pinch_angles_;  ///< The thumb's joints and then the finger's.
  std::map<double*, std::vector<int>> held_entries_;
  std::shared_ptr<ceres::ParameterBlockOrdering> ordering_;
  Unknowns unknowns_;
  ceres::Problem problem_;
};

}  // namespace

RefinementOutcome refine_jointly(const HandSeed& staged, const HandSeed& seed, const GestureSamples& samples,
                                 const RecordedHandFit& start, const CalibIkConfig& config, std::string_view urdf_uri,
                                 RefinedValues refitted) {
  return Refinement(staged, seed, config, urdf_uri, refitted).run(samples, start);
}

}  // namespace vx_calib
