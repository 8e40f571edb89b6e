// A step of the hand tracker, and the kinematics beside Orocos KDL's on the same URDF.
#include <benchmark/benchmark.h>

#include <kdl/chainfksolverpos_recursive.hpp>
#include <kdl/chainjnttojacsolver.hpp>

#include "ik/model/hand_calibration.h"
#include "ik/model/urdf_provider.h"
#include "ik/tracker.h"
#include "sim/motions.h"
#include "support/kdl_chain.h"
#include "support/tracker_input.h"

namespace {

constexpr vx::Hand kHand = vx::Hand::kRight;
constexpr double kAngleRad = 0.4;

/// A step and the link poses after it, as in a poll. The frames go forth and back, so that the hand never jumps.
void track(benchmark::State& state, const vx_sim::Motion& motion, bool pinch) {
  constexpr int kFrames = 480;
  std::vector<vx_ik::IkTrackerInput> inputs;
  for (int frame = 0; frame < 2 * kFrames; ++frame) {
    const vx_sim::Posture posture = motion(std::min(frame, 2 * kFrames - frame) / 120.0);
    inputs.push_back(vx_test::tracker_input(vx_sim::truth_of(vx_sim::default_hand(kHand), posture), kHand, frame));
  }
  vx_ik::IkTracker tracker(vx_ik::default_hand_calibration_toml(kHand), kHand);
  tracker.set_pinch_enabled(pinch);

  size_t frame = 0;
  double ceres_us = 0;
  for (auto _ : state) {
    ceres_us += tracker.poll(inputs[frame++ % inputs.size()]).solve_ns / 1e3;
    benchmark::DoNotOptimize(tracker.get_finger_frames());
  }
  state.counters["in_ceres_us"] = {ceres_us, benchmark::Counter::kAvgIterations};
}

void tracker_step_moving(benchmark::State& state) { track(state, vx_sim::flexing_fingers(), false); }

void tracker_step_still(benchmark::State& state) { track(state, vx_sim::hold(vx_sim::relaxed()), false); }

void tracker_step_pinching(benchmark::State& state) {
  track(state, vx_sim::swing(vx_sim::relaxed(), vx_sim::pinch(vx_sim::default_hand(kHand), vx::kIndex), 1.0), true);
}

void tracker_creation(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(vx_ik::ik_tracker_create(vx_ik::default_hand_calibration_toml(kHand), kHand));
  }
}

/// The poses and Jacobians of the five fingertips.
void fingertips(benchmark::State& state) {
  const vx_ik::KinematicTree& tree = vx_ik::get_urdf_model("");
  vx::PerFinger<int> tips;
  for (int finger = 0; finger < vx::kFingerCount; ++finger) {
    tips[finger] = vx_ik::find_frame(tree, vx_ik::finger_part_name(finger, "tip_link"));
  }
  const Eigen::VectorXd q = Eigen::VectorXd::Constant(tree.nq(), kAngleRad);
  vx_ik::Kinematics kinematics(tree);
  vx_ik::FrameJacobian jacobian(6, tree.nq());
  for (auto _ : state) {
    kinematics.update(tree, q);
    for (const int tip : tips) {
      benchmark::DoNotOptimize(kinematics.frame_pose(tree, tip));
      kinematics.frame_jacobian(tree, tip, jacobian);
    }
  }
}

struct KdlFinger {
  explicit KdlFinger(const KDL::Chain& to_tip) : chain(to_tip) { q.data.setConstant(kAngleRad); }

  KDL::Chain chain;
  KDL::ChainFkSolverPos_recursive pose_solver{chain};
  KDL::ChainJntToJacSolver jacobian_solver{chain};
  KDL::JntArray q{chain.getNrOfJoints()};
  KDL::Jacobian jacobian{chain.getNrOfJoints()};
  KDL::Frame pose;
};

void fingertips_in_kdl(benchmark::State& state) {
  const auto model = urdf::parseURDF(std::string(vx_ik::embedded_hand_urdf()));
  vx::PerFinger<std::optional<KdlFinger>> fingers;
  for (int finger = 0; finger < vx::kFingerCount; ++finger) {
    fingers[finger].emplace(vx_test::kdl_chain(*model, vx_ik::finger_part_name(finger, "tip_link")));
  }
  for (auto _ : state) {
    for (auto& finger : fingers) {
      finger->pose_solver.JntToCart(finger->q, finger->pose);
      finger->jacobian_solver.JntToJac(finger->q, finger->jacobian);
    }
  }
}

BENCHMARK(tracker_step_moving)->Unit(benchmark::kMicrosecond);
BENCHMARK(tracker_step_still)->Unit(benchmark::kMicrosecond);
BENCHMARK(tracker_step_pinching)->Unit(benchmark::kMicrosecond);
BENCHMARK(tracker_creation)->Unit(benchmark::kMicrosecond);
BENCHMARK(fingertips)->Unit(benchmark::kMicrosecond);
BENCHMARK(fingertips_in_kdl)->Unit(benchmark::kMicrosecond);

}  // namespace
