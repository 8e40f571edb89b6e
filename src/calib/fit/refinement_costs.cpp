#include "calib/fit/refinement_costs.h"

#include <fmt/core.h>

#include <algorithm>

#include "base/errors.h"
#include "calib/fit/pinch_gap.h"

namespace vx_calib {
namespace {

using Eigen::Vector3d;

// The fingertips' motion with a finger's measures, for the pinch's gap, is found by forward differences of these sizes.
constexpr double kShapeStep = 1e-6;
constexpr double kLengthStepM = 1e-7;

/// A block that moves a coil without turning it, by `moves` (3 × its size) in the model's axes: scaled, they are its
/// position rows, and its orientation rows are zero. Taken as an expression, so that nothing is copied to the heap.
template <typename Moves>
void write_position_rows(const Eigen::MatrixBase<Moves>& moves, double scale, double* jacobian) {
  static_assert(Moves::RowsAtCompileTime == 3);
  Eigen::Map<Eigen::Matrix<double, 6, Eigen::Dynamic, Eigen::RowMajor>> block(jacobian, 6, moves.cols());
  block.topRows<3>() = scale * moves;
  block.bottomRows<3>().setZero();
}

/// Fails unless `angles` holds every joint that moves the model's `frame`: a cost writes each one's column.
void check_holds_joints_moving(const AngleBlock& angles, const vx_ik::KinematicTree& tree, int frame) {
  vx_ik::for_each_joint_moving(tree, frame, [&](int joint) {
    if (angles.place(joint) < 0) {
      vx::fail("a refinement cost's angle block lacks joint {}, which moves frame {}", joint, frame);
    }
  });
}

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

/// One measured coil against the model's, in one frame. Blocks: the frame's joint angles as `angles` holds them, the
/// finger's shape, for the four fingers its knuckle and coil shift, its transmitter bias, and the transmitter's shift,
/// which moves every target alike. `bias_axes` take a bias from the transmitter's x and y into the model's axes.
class CoilTermCost : public ceres::CostFunction {
 public:
  using Residual = vx_ik::CoilResidual::Vector;

  CoilTermCost(ShapedHand& hand, int finger, const AngleBlock& angles, const vx::Pose& measured,
               vx_ik::CoilScales scales, const Eigen::Matrix<double, 3, kBiasSize>& bias_axes, bool has_knuckle)
      : hand_(hand),
        finger_(finger),
        angles_(angles),
        frame_(hand.model().layout.coil_frame_ids[finger]),
        target_(vx_ik::coil_target(measured)),
        scales_(scales),
        bias_axes_(bias_axes),
        four_finger_(finger != vx::kThumb),
        has_knuckle_(has_knuckle) {
    check_holds_joints_moving(angles, hand.model().tree, frame_);
    set_num_residuals(6);
    std::vector<int>& sizes = *mutable_parameter_block_sizes();
    sizes = {angles.size(), shape_size(finger)};
    if (has_knuckle_) sizes.push_back(kKnuckleSize);
    if (four_finger_) sizes.push_back(1);
    sizes.push_back(kBiasSize);
    sizes.push_back(3);
  }

  bool Evaluate(const double* const* parameters, double* residuals, double** jacobians) const override {
    int block = 0;
    const JointVector q = angles_.joint_vector(parameters[block++]);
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
      Eigen::Map<Eigen::Matrix<double, 6, Eigen::Dynamic, Eigen::RowMajor>> dq(jacobians[0], 6, angles_.size());
      dq.setZero();
      at_values.for_each_column([&](int joint, const Residual& column) { dq.col(angles_.place(joint)) = column; });
    }
    // The coil sits on the last bone, whose axes are the coil frame's, and is shifted along it by `coil_z`. A longer
    // first or middle bone moves the joint at its end along the bone, in the axes of the joint before.
    const Eigen::Matrix3d last_bone = hand_.kinematics().frame_pose(tree, frame_).rotation;
    const vx_ik::FingerJoints& joints = hand_.model().layout.joints[finger_];
    if (jacobians[shape_block] != nullptr) {
      Eigen::Matrix3d along_bones;
      along_bones << along_placement(joints.middle), along_placement(joints.distal), last_bone.col(2);
      const Eigen::Matrix3d moves =
          along_bones * compute_bone_length_derivatives(hand_.geometry(), finger_) / vx::kMmPerM;
      write_position_rows(moves.leftCols(shape_size(finger_)), scales_.position, jacobians[shape_block]);
    }
    if (knuckle_block >= 0 && jacobians[knuckle_block] != nullptr) {
      // A knuckle is fitted in its y and z.
      write_position_rows(hand_.placement_axes(joints.abduction).rightCols<kKnuckleSize>(), scales_.position,
                          jacobians[knuckle_block]);
    }
    if (coil_block >= 0 && jacobians[coil_block] != nullptr) {
      write_position_rows(last_bone.col(2), scales_.position, jacobians[coil_block]);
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
  /// The move of `joint`, and of all that it carries, with the length of the bone that ends there.
  Eigen::Vector3d along_placement(int joint) const {
    return hand_.placement_axes(joint) * hand_.model().tree.joint(joint).placement.translation.normalized();
  }

  ShapedHand& hand_;
  int finger_;
  const AngleBlock& angles_;
  int frame_;
  vx::RigidTransform target_;
  vx_ik::CoilScales scales_;
  Eigen::Matrix<double, 3, kBiasSize> bias_axes_;
  bool four_finger_;
  bool has_knuckle_;
};

/// In an engaged frame of a pinch the thumb's tip and the partner's meet: the residual is their distance beyond
/// contact (calib/fit/pinch_gap.h), scaled. Blocks: the frame's joint angles as `angles` holds them, the thumb's shape,
/// the partner's shape and, where it has one, the partner's knuckle.
class TipGapCost : public ceres::CostFunction {
 public:
  using Gap = Eigen::Matrix<double, 1, 1>;

  TipGapCost(ShapedHand& hand, int partner, const AngleBlock& angles, double scale,
             const CalibIkConfig::Stage5& contact, bool has_knuckle)
      : hand_(hand),
        partner_(partner),
        angles_(angles),
        thumb_tip_(*hand.model().layout.tip_link_frame_ids[vx::kThumb]),
        partner_tip_(*hand.model().layout.tip_link_frame_ids[partner]),
        scale_(scale),
        contact_(contact),
        has_knuckle_(has_knuckle) {
    check_holds_joints_moving(angles, hand.model().tree, thumb_tip_);
    check_holds_joints_moving(angles, hand.model().tree, partner_tip_);
    set_num_residuals(1);
    mutable_parameter_block_sizes()->push_back(angles.size());
    mutable_parameter_block_sizes()->push_back(shape_size(vx::kThumb));
    mutable_parameter_block_sizes()->push_back(shape_size(partner));
    if (has_knuckle) mutable_parameter_block_sizes()->push_back(kKnuckleSize);
  }

  bool Evaluate(const double* const* parameters, double* residuals, double** jacobians) const override {
    const JointVector q = angles_.joint_vector(parameters[0]);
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
      Eigen::Map<Eigen::RowVectorXd> dq(jacobians[0], angles_.size());
      dq.setZero();
      gap_with(thumb, partner, knuckle);
      const vx_ik::KinematicTree& tree = hand_.model().tree;
      const Vector3d apart = tip(thumb_tip_) - tip(partner_tip_);
      // Within contact, and where the tips coincide, the gap does not change with a small move.
      if (value[0] > 0 && apart.norm() > kCoincidentM) {
        const Vector3d direction = scale_ * apart.normalized();
        // At most every joint of the model, so that the moves stay off the heap.
        Eigen::Matrix<double, 3, Eigen::Dynamic, 0, 3, vx_ik::VX_IK_NQ> moves =
            Eigen::Matrix<double, 3, Eigen::Dynamic, 0, 3, vx_ik::VX_IK_NQ>::Zero(3, angles_.size());
        add_tip_columns(tree, thumb_tip_, 1.0, moves);
        add_tip_columns(tree, partner_tip_, -1.0, moves);
        dq.noalias() = direction.transpose() * moves;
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
      moves.col(angles_.place(joint)) += sign * hand_.kinematics().jacobian_column(joint, point).head<3>();
    });
  }

  ShapedHand& hand_;
  int partner_;
  const AngleBlock& angles_;
  int thumb_tip_;
  int partner_tip_;
  double scale_;
  CalibIkConfig::Stage5 contact_;
  bool has_knuckle_;
};

}  // namespace

ShapedHand::ShapedHand(std::string_view urdf_uri, CalibGeometry geometry)
    : geometry_(std::move(geometry)), model_(build_calib_model(urdf_uri, geometry_)), kinematics_(model_.tree) {
  vx_ik::KinematicTree& tree = model_.tree;
  std::vector<std::optional<int>> frame_at(tree.nq());
  parent_frames_.resize(tree.nq());
  for (int joint = 0; joint < tree.nq(); ++joint) {
    const int parent = tree.joint(joint).parent;
    if (parent == vx_ik::kNoJoint) continue;
    if (!frame_at[parent]) frame_at[parent] = tree.add_frame(fmt::format("refinement_axes_{}", parent), {parent, {}});
    parent_frames_[joint] = frame_at[parent];
  }
}

Eigen::Matrix3d ShapedHand::placement_axes(int joint) const {
  const std::optional<int> frame = parent_frames_[joint];
  return frame ? kinematics_.frame_pose(model_.tree, *frame).rotation : Eigen::Matrix3d::Identity();
}

ceres::CostFunction* coil_term_cost(ShapedHand& hand, int finger, const AngleBlock& angles, const vx::Pose& measured,
                                    vx_ik::CoilScales scales, const Eigen::Matrix<double, 3, kBiasSize>& bias_axes,
                                    bool has_knuckle) {
  return new CoilTermCost(hand, finger, angles, measured, scales, bias_axes, has_knuckle);
}

ceres::CostFunction* tip_gap_cost(ShapedHand& hand, int partner, const AngleBlock& angles, double scale,
                                  const CalibIkConfig::Stage5& contact, bool has_knuckle) {
  return new TipGapCost(hand, partner, angles, scale, contact, has_knuckle);
}

}  // namespace vx_calib
