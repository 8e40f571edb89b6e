#include "calib/fit/joint_refinement.h"

#include <ceres/cost_function.h>
#include <ceres/manifold.h>
#include <ceres/normal_prior.h>
#include <ceres/ordered_groups.h>
#include <ceres/problem.h>
#include <ceres/solver.h>

#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <memory>
#include <optional>

#include "calib/data/frame_preparation.h"
#include "calib/fit/calib_model.h"
#include "calib/fit/costs.h"
#include "calib/fit/pinch_gap.h"
#include "ik/model/hand_calibration.h"
#include "ik/solver/coil_residual.h"
#include "ik/solver/regularization_cost.h"

namespace vx_calib {
namespace {

using Eigen::Vector3d;
using vx_ik::residual_scale;

constexpr int kNq = vx_ik::VX_IK_NQ;

// The coils' motion with a finger's measures is found by forward differences of these sizes.
constexpr double kShapeStep = 1e-6;
constexpr double kLengthStepM = 1e-7;

// The stages have already come close: the refinement may move a finger's length by a tenth at most, and a knuckle or
// the transmitter by a centimetre.
constexpr double kMaxScaleChange = 0.1;
constexpr double kMaxMoveM = 0.01;

// The priors on positions count a move of this length as one unit of their weight.
constexpr double kPriorLengthM = 0.01;

// It does not converge in so few, but on drawn wearers the bones then differ by a few tenths of a percent at most from
// where twice as many end, for half the time.
constexpr int kMaxIterations = 12;

// A knuckle is fitted in y and z, as the knuckle probe moves it; its x, its place among the others, stays.
constexpr int kKnuckleSize = 2;
// A transmitter bias, like the pinch fit's, is fitted in the transmitter's x and y.
constexpr int kBiasSize = 2;

/// A finger's fitted measures: scale against the staged finger, r_pp and, but for the thumb, r_mp.
using Shape = std::array<double, 3>;

int shape_size(int finger) { return finger == vx::kThumb ? 2 : 3; }

/// What shapes a finger in the model: its shape, its knuckle's y and z, and its coil's shift along the last bone.
struct FingerValues {
  const double* shape = nullptr;
  const double* knuckle = nullptr;
  const double* coil_z = nullptr;
};

/// The model whose measures each cost sets before it is evaluated. Ceres evaluates one cost at a time.
class ShapedHand {
 public:
  ShapedHand(std::string_view urdf_uri, CalibGeometry geometry)
      : geometry_(std::move(geometry)), model_(build_calib_model(urdf_uri, geometry_)), kinematics_(model_.tree) {}

  const CalibModel& model() const { return model_; }
  const CalibGeometry& geometry() const { return geometry_; }
  vx_ik::Kinematics& kinematics() { return kinematics_; }

  /// A null knuckle or coil shift leaves it where it is.
  void set_finger(int finger, const FingerValues& values) {
    geometry_.s_f[finger] = values.shape[0];
    geometry_.ratios[finger].r_pp = values.shape[1];
    if (finger != vx::kThumb) geometry_.ratios[finger].r_mp = values.shape[2];
    if (values.knuckle != nullptr) (*geometry_.seed.palm_mcp_m)[finger].tail<2>() = Eigen::Vector2d(values.knuckle);
    if (values.coil_z != nullptr) geometry_.seed.coil_offset_pos_m[finger].z() = *values.coil_z;
    apply_finger_geometry(model_, geometry_, finger);
  }

 private:
  CalibGeometry geometry_;
  CalibModel model_;
  vx_ik::Kinematics kinematics_;
};

/// The forward differences of `value` with each of the `size` entries of `x`, into a row-major Jacobian.
template <int Rows, typename Value>
void differentiate(const double* x, int size, double step, const Eigen::Matrix<double, Rows, 1>& at_x, double* jacobian,
                   Value value) {
  Shape moved{};
  std::copy_n(x, size, moved.begin());
  for (int c = 0; c < size; ++c) {
    moved[c] += step;
    const Eigen::Matrix<double, Rows, 1> derivative = (value(moved.data()) - at_x) / step;
    moved[c] = x[c];
    for (int row = 0; row < Rows; ++row) jacobian[row * size + c] = derivative[row];
  }
}

/// One measured coil against the model's, in one frame. Blocks: the frame's joint angles, the finger's shape, for the
/// four fingers its knuckle and coil shift, its transmitter bias, and the transmitter's shift, which moves every target
/// alike. `bias_axes` take a bias from the transmitter's x and y into the model's axes.
class CoilTermCost : public ceres::CostFunction {
 public:
  using Residual = vx_ik::CoilResidual::Vector;

  CoilTermCost(ShapedHand& hand, int finger, const vx::Pose& measured, vx_ik::CoilScales scales,
               const Eigen::Matrix<double, 3, kBiasSize>& bias_axes, bool has_knuckle)
      : hand_(hand),
        finger_(finger),
        frame_(hand.model().layout.coil_frame_ids[finger]),
        target_(vx_ik::coil_target(measured)),
        scales_(scales),
        bias_axes_(bias_axes),
        four_finger_(finger != vx::kThumb),
        has_knuckle_(has_knuckle) {
    set_num_residuals(6);
    std::vector<int>& sizes = *mutable_parameter_block_sizes();
    sizes = {kNq, shape_size(finger)};
    if (has_knuckle_) sizes.push_back(kKnuckleSize);
    if (four_finger_) sizes.push_back(1);
    sizes.push_back(kBiasSize);
    sizes.push_back(3);
  }

  bool Evaluate(const double* const* parameters, double* residuals, double** jacobians) const override {
    int block = 0;
    const Eigen::Map<const JointVector> q(parameters[block++]);
    const int shape_block = block++;
    const int knuckle_block = has_knuckle_ ? block++ : -1;
    const int coil_block = four_finger_ ? block++ : -1;
    const int bias_block = block++;
    const int shift_block = block++;
    const auto at = [&](int b) { return b >= 0 ? parameters[b] : nullptr; };
    const FingerValues values{at(shape_block), at(knuckle_block), at(coil_block)};

    vx::RigidTransform target = target_;
    target.translation += Eigen::Map<const Vector3d>(parameters[shift_block]) +
                          bias_axes_ * Eigen::Map<const Eigen::Matrix<double, kBiasSize, 1>>(parameters[bias_block]);

    const vx_ik::KinematicTree& tree = hand_.model().tree;
    hand_.set_finger(finger_, values);
    hand_.kinematics().update_chain(tree, q, frame_);
    const vx_ik::CoilResidual at_values(tree, hand_.kinematics(), frame_, target, scales_);
    const Residual value = at_values.value();
    Eigen::Map<Residual>{residuals} = value;
    if (jacobians == nullptr) return true;

    if (jacobians[0] != nullptr) {
      Eigen::Map<Eigen::Matrix<double, 6, kNq, Eigen::RowMajor>> dq(jacobians[0]);
      dq.setZero();
      at_values.for_each_column([&](int joint, const Residual& column) { dq.col(joint) = column; });
    }
    const auto residual_with = [&](const FingerValues& moved) -> Residual {
      hand_.set_finger(finger_, moved);
      hand_.kinematics().update_chain(tree, q, frame_);
      return vx_ik::CoilResidual(tree, hand_.kinematics(), frame_, target, scales_).value();
    };
    if (jacobians[shape_block] != nullptr) {
      differentiate(values.shape, shape_size(finger_), kShapeStep, value, jacobians[shape_block],
                    [&](const double* moved) {
                      return residual_with({moved, values.knuckle, values.coil_z});
                    });
    }
    if (knuckle_block >= 0 && jacobians[knuckle_block] != nullptr) {
      differentiate(values.knuckle, kKnuckleSize, kLengthStepM, value, jacobians[knuckle_block],
                    [&](const double* moved) {
                      return residual_with({values.shape, moved, values.coil_z});
                    });
    }
    if (coil_block >= 0 && jacobians[coil_block] != nullptr) {
      differentiate(values.coil_z, 1, kLengthStepM, value, jacobians[coil_block], [&](const double* moved) {
        return residual_with({values.shape, values.knuckle, moved});
      });
    }
    // The targets move with the bias and the shift; only the position rows see it.
    if (jacobians[bias_block] != nullptr) {
      Eigen::Map<Eigen::Matrix<double, 6, kBiasSize, Eigen::RowMajor>> db(jacobians[bias_block]);
      db.setZero();
      db.topRows<3>() = -scales_.position * bias_axes_;
    }
    if (jacobians[shift_block] != nullptr) {
      Eigen::Map<Eigen::Matrix<double, 6, 3, Eigen::RowMajor>> ds(jacobians[shift_block]);
      ds.setZero();
      ds.topRows<3>() = -scales_.position * Eigen::Matrix3d::Identity();
    }
    return true;
  }

 private:
  ShapedHand& hand_;
  int finger_;
  int frame_;
  vx::RigidTransform target_;
  vx_ik::CoilScales scales_;
  Eigen::Matrix<double, 3, kBiasSize> bias_axes_;
  bool four_finger_;
  bool has_knuckle_;
};

/// In an engaged frame of a pinch the thumb's tip and the partner's meet: the residual is their distance beyond
/// contact (calib/fit/pinch_gap.h), scaled. Blocks: the frame's joint angles, the thumb's shape, the partner's shape
/// and, where it has one, the partner's knuckle.
class TipGapCost : public ceres::CostFunction {
 public:
  using Gap = Eigen::Matrix<double, 1, 1>;

  TipGapCost(ShapedHand& hand, int partner, double scale, const CalibIkConfig::Stage5& contact, bool has_knuckle)
      : hand_(hand),
        partner_(partner),
        thumb_tip_(*hand.model().layout.tip_link_frame_ids[vx::kThumb]),
        partner_tip_(*hand.model().layout.tip_link_frame_ids[partner]),
        scale_(scale),
        contact_(contact),
        has_knuckle_(has_knuckle) {
    set_num_residuals(1);
    mutable_parameter_block_sizes()->push_back(kNq);
    mutable_parameter_block_sizes()->push_back(shape_size(vx::kThumb));
    mutable_parameter_block_sizes()->push_back(shape_size(partner));
    if (has_knuckle) mutable_parameter_block_sizes()->push_back(kKnuckleSize);
  }

  bool Evaluate(const double* const* parameters, double* residuals, double** jacobians) const override {
    const Eigen::Map<const JointVector> q(parameters[0]);
    const double* thumb = parameters[1];
    const double* partner = parameters[2];
    const double* knuckle = has_knuckle_ ? parameters[3] : nullptr;

    const auto gap_with = [&](const double* with_thumb, const double* with_partner, const double* with_knuckle) {
      hand_.set_finger(vx::kThumb, {with_thumb});
      hand_.set_finger(partner_, {with_partner, with_knuckle});
      return gap_at(q);
    };
    const Gap value = gap_with(thumb, partner, knuckle);
    residuals[0] = value[0];
    if (jacobians == nullptr) return true;

    if (jacobians[0] != nullptr) {
      Eigen::Map<Eigen::Matrix<double, 1, kNq>> dq(jacobians[0]);
      dq.setZero();
      gap_with(thumb, partner, knuckle);
      const vx_ik::KinematicTree& tree = hand_.model().tree;
      const Vector3d apart = tip(thumb_tip_) - tip(partner_tip_);
      // Within contact, and where the tips coincide, the gap does not change with a small move.
      if (value[0] > 0 && apart.norm() > kCoincidentM) {
        const Vector3d direction = scale_ * apart.normalized();
        Eigen::Matrix<double, 3, kNq> moves = Eigen::Matrix<double, 3, kNq>::Zero();
        add_tip_columns(tree, thumb_tip_, 1.0, moves);
        add_tip_columns(tree, partner_tip_, -1.0, moves);
        dq = direction.transpose() * moves;
      }
    }
    if (jacobians[1] != nullptr) {
      differentiate(thumb, shape_size(vx::kThumb), kShapeStep, value, jacobians[1],
                    [&](const double* moved) { return gap_with(moved, partner, knuckle); });
    }
    if (jacobians[2] != nullptr) {
      differentiate(partner, shape_size(partner_), kShapeStep, value, jacobians[2],
                    [&](const double* moved) { return gap_with(thumb, moved, knuckle); });
    }
    if (has_knuckle_ && jacobians[3] != nullptr) {
      differentiate(knuckle, kKnuckleSize, kLengthStepM, value, jacobians[3],
                    [&](const double* moved) { return gap_with(thumb, partner, moved); });
    }
    return true;
  }

 private:
  static constexpr double kCoincidentM = 1e-12;

  Vector3d tip(int frame) const { return hand_.kinematics().frame_pose(hand_.model().tree, frame).translation; }

  Gap gap_at(const JointVector& q) const {
    const vx_ik::KinematicTree& tree = hand_.model().tree;
    vx_ik::Kinematics& kinematics = hand_.kinematics();
    kinematics.update_chain(tree, q, thumb_tip_);
    kinematics.update_chain(tree, q, partner_tip_);
    return Gap(scale_ * gap_beyond_contact(tip(thumb_tip_), tip(partner_tip_), contact_));
  }

  template <typename Jacobian>
  void add_tip_columns(const vx_ik::KinematicTree& tree, int frame, double sign, Jacobian& moves) const {
    const Vector3d point = tip(frame);
    vx_ik::for_each_joint_moving(tree, frame, [&](int joint) {
      moves.col(joint) += sign * hand_.kinematics().jacobian_column(joint, point).head<3>();
    });
  }

  ShapedHand& hand_;
  int partner_;
  int thumb_tip_;
  int partner_tip_;
  double scale_;
  CalibIkConfig::Stage5 contact_;
  bool has_knuckle_;
};

/// The pull of `x` toward `target`, entry by entry with the factors `scales`.
ceres::CostFunction* prior(const Eigen::VectorXd& scales, const Eigen::VectorXd& target) {
  return new ceres::NormalPrior(scales.asDiagonal().toDenseMatrix(), target);
}

/// A bias is added in the transmitter's axes, before the base transform and the mirror of a left hand.
Eigen::Matrix<double, 3, kBiasSize> bias_axes(const HandSeed& hand) {
  Eigen::Matrix3d axes = hand.base_rotation;
  if (hand.side() == vx::Hand::kLeft) axes.row(0) *= -1;
  return axes.leftCols<kBiasSize>();
}

/// Everything that the problem refers to, which must stay where it is while it is solved.
struct Unknowns {
  std::vector<JointTable> q_tables;
  vx::PerFinger<Shape> shapes = {};
  vx::PerFinger<Eigen::Vector2d> knuckles = {};
  vx::PerFinger<double> coil_z = {};
  vx::PerFinger<Eigen::Vector2d> biases = {};
  Vector3d shift = Vector3d::Zero();
};

class Refinement {
 public:
  Refinement(const HandSeed& staged, const HandSeed& seed, const CalibIkConfig& config, std::string_view urdf_uri)
      : staged_(staged),
        context_(CoilRotContext::from_seed(staged)),
        config_(config),
        hand_(urdf_uri, normalise_seed_bones(context_)),
        has_knuckles_(staged.palm_mcp_m.has_value()),
        bias_axes_(bias_axes(staged)),
        ordering_(std::make_shared<ceres::ParameterBlockOrdering>()) {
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
    unknowns_.q_tables = start.q_tables;
    add_hand_values(
        std::ranges::any_of(samples, [](const GestureSample& sample) { return sample.pinch_partner.has_value(); }));
    hold_collapsed_entries();
    for (size_t s = 0; s < samples.size(); ++s) add_sample(samples[s], unknowns_.q_tables[s]);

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
                              .iterations = static_cast<int>(summary.iterations.size()) - 1,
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
  /// Without the pinches, the pinch fit's corrections have nothing to be fitted by: they stay as they are.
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
      add_around(knuckle.data(), kKnuckleSize, Eigen::VectorXd(knuckle), move_scale);
      // A profile keeps a knuckle's height within its limit, and the hand fitted here is to be the one written.
      tighten_bounds(knuckle.data(), 0, -vx_ik::kMaxKnuckleHeightM, vx_ik::kMaxKnuckleHeightM);
    }

    add_around(unknowns_.shift.data(), 3, Eigen::VectorXd::Zero(3), move_scale);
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
      std::ranges::sort(entries);
      const auto [first, last] = std::ranges::unique(entries);
      entries.erase(first, last);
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

  void add_sample(const GestureSample& sample, JointTable& q_table) {
    const CoilFrames prepared = prepare_frames(sample.frames, context_, bias_z_);
    for (size_t i = 0; i < prepared.size(); ++i) {
      double* q = q_table[i].data();
      const vx_ik::JointBounds& bounds = hand_.model().layout.bounds;
      add_bounded(q, kNq, bounds.lower.data(), bounds.upper.data(), kFrameValues);
      for (int finger = 0; finger < vx::kFingerCount; ++finger) add_coil(finger, prepared[i][finger], q);
      const std::optional<int> partner = sample.pinch_partner;
      if (partner && pinch_engaged(sample.frames[i], *partner, config_.stage5)) add_tip_gap(*partner, q);
      add_joint_priors(q);
    }
  }

  void add_coil(int finger, const vx::Pose& measured, double* q) {
    const vx_ik::CoilScales scales{residual_scale(config_.inner_ik.w_pos), residual_scale(config_.inner_ik.w_rot)};
    const bool knuckle = finger != vx::kThumb && has_knuckles_;
    std::vector<double*> blocks{q, unknowns_.shapes[finger].data()};
    if (knuckle) blocks.push_back(unknowns_.knuckles[finger].data());
    if (finger != vx::kThumb) blocks.push_back(&unknowns_.coil_z[finger]);
    blocks.push_back(unknowns_.biases[finger].data());
    blocks.push_back(unknowns_.shift.data());
    problem_.AddResidualBlock(new CoilTermCost(hand_, finger, measured, scales, bias_axes_, knuckle), nullptr, blocks);
  }

  void add_tip_gap(int partner, double* q) {
    const CalibJointLayout& layout = hand_.model().layout;
    if (!layout.tip_link_frame_ids[vx::kThumb] || !layout.tip_link_frame_ids[partner]) return;
    std::vector<double*> blocks{q, unknowns_.shapes[vx::kThumb].data(), unknowns_.shapes[partner].data()};
    if (has_knuckles_) blocks.push_back(unknowns_.knuckles[partner].data());
    problem_.AddResidualBlock(
        new TipGapCost(hand_, partner, residual_scale(tip_gap_weight(config_)), config_.stage5, has_knuckles_), nullptr,
        blocks);
  }

  // The same as every keyframe solve's, as one block.
  void add_joint_priors(double* q) {
    const CalibIkConfig::InnerIk& inner = config_.inner_ik;
    auto priors = std::make_unique<StackedCost>(kNq);
    if (inner.w_reg > 0) priors->add(new vx_ik::RegularizationCost(kNq, inner.w_reg));
    const auto place = [](int joint) { return joint; };
    for (const int finger : kFourFingers) {
      for (ceres::CostFunction* prior :
           anatomical_priors(inner, hand_.model().layout.joints[finger], kNq, place, false)) {
        priors->add(prior);
      }
    }
    if (!priors->empty()) problem_.AddResidualBlock(priors.release(), nullptr, q);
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
    Vector3d shift = unknowns_.shift;
    if (staged_.side() == vx::Hand::kLeft) shift.x() = -shift.x();
    refined.base_position += shift;
    return refined;
  }

  const HandSeed& staged_;
  const CoilRotContext context_;
  const CalibIkConfig& config_;
  ShapedHand hand_;
  bool has_knuckles_;
  Eigen::Matrix<double, 3, kBiasSize> bias_axes_;
  vx::PerFinger<BoneRatios> seed_ratios_ = {};
  vx::PerFinger<double> seed_coil_z_ = {};
  vx::PerFinger<Eigen::Vector2d> seed_biases_ = {};
  FingerVectors bias_z_ = zero_vectors();
  std::map<double*, std::vector<int>> held_entries_;
  std::shared_ptr<ceres::ParameterBlockOrdering> ordering_;
  Unknowns unknowns_;
  ceres::Problem problem_;
};

}  // namespace

RefinementOutcome refine_jointly(const HandSeed& staged, const HandSeed& seed, const GestureSamples& samples,
                                 const RecordedHandFit& start, const CalibIkConfig& config, std::string_view urdf_uri) {
  return Refinement(staged, seed, config, urdf_uri).run(samples, start);
}

}  // namespace vx_calib
