// A step of the hand tracker beside a bare Ceres solve of its size, and the kinematics beside Orocos KDL's on the same
// URDF: the pairs run on the same machine in the same run, so that their ratios can be compared between machines.
// Then the tracker's accuracy on the simulator's exact coil poses, each finger on its own, and a hand held still.
#include <benchmark/benchmark.h>

#include <kdl/chainfksolverpos_recursive.hpp>
#include <kdl/chainjnttojacsolver.hpp>

#include <ceres/ceres.h>

#include <algorithm>
#include <chrono>
#include <numbers>
#include <random>

#include "geometry/rotation.h"
#include "ik/model/hand_calibration.h"
#include "ik/model/hand_model.h"
#include "ik/model/urdf_provider.h"
#include "ik/solver/hand_ik_solver.h"
#include "ik/solver/ik_config.h"
#include "ik/tracker.h"
#include "sim/motions.h"
#include "support/kdl_chain.h"
#include "support/manual_clock.h"
#include "support/tracker_input.h"

namespace {

constexpr vx::Hand kHand = vx::Hand::kRight;
constexpr double kAngleRad = 0.4;

constexpr int kFramesOfMotion = 480;

/// The frames go forth and back, so that the hand never jumps. Poll them through `nth`.
std::vector<vx_ik::IkTrackerInput> inputs_of(const vx_sim::Motion& motion) {
  std::vector<vx_ik::IkTrackerInput> inputs;
  for (int frame = 0; frame < 2 * kFramesOfMotion; ++frame) {
    const vx_sim::Posture posture = motion(std::min(frame, 2 * kFramesOfMotion - frame) / 120.0);
    inputs.push_back(vx_test::tracker_input(vx_sim::truth_of(vx_sim::default_hand(kHand), posture), kHand, frame));
  }
  return inputs;
}

/// The frames over and over, each poll a sample of its own: the id and the time go on from one round to the next, as
/// a glove's do, and never back.
vx_ik::IkTrackerInput nth(const std::vector<vx_ik::IkTrackerInput>& inputs, size_t poll) {
  constexpr uint64_t kSamplePeriodNs = 1'000'000'000 / vx_sim::kSampleRateHz;
  vx_ik::IkTrackerInput input = inputs[poll % inputs.size()];
  input.frame_id = static_cast<uint32_t>(poll + 1);
  input.timestamp_ns = (poll + 1) * kSamplePeriodNs;
  return input;
}

/// Per step, in microseconds: the median, the 99th and 99.9th percentiles and the largest.
struct StepTimes {
  void add(std::chrono::steady_clock::duration step) {
    us.push_back(std::chrono::duration<double, std::micro>(step).count());
  }

  double percentile(double share) {
    std::ranges::sort(us);
    return us.at(std::min(us.size() - 1, static_cast<size_t>(share * static_cast<double>(us.size()))));
  }

  void report(benchmark::State& state, const std::string& prefix) {
    state.counters[prefix + "p50_us"] = percentile(0.5);
    state.counters[prefix + "p99_us"] = percentile(0.99);
    state.counters[prefix + "p999_us"] = percentile(0.999);
    state.counters[prefix + "max_us"] = us.back();
  }

  std::vector<double> us;
};

/// A step and the link poses after it, as in a poll.
void track(benchmark::State& state, const vx_sim::Motion& motion, bool pinch) {
  const std::vector<vx_ik::IkTrackerInput> inputs = inputs_of(motion);
  vx_ik::IkTracker tracker(vx_ik::default_hand_calibration_toml(kHand), kHand);
  tracker.set_pinch_enabled(pinch);

  size_t frame = 0;
  double ceres_us = 0;
  StepTimes times;
  for (auto _ : state) {
    const vx_ik::IkTrackerInput input = nth(inputs, frame++);
    const auto start = std::chrono::steady_clock::now();
    ceres_us += tracker.poll(input).solve_ns / 1e3;
    benchmark::DoNotOptimize(tracker.get_finger_frames());
    times.add(std::chrono::steady_clock::now() - start);
  }
  state.counters["in_ceres_us"] = {ceres_us, benchmark::Counter::kAvgIterations};
  times.report(state, "");
}

void tracker_step_moving(benchmark::State& state) { track(state, vx_sim::flexing_fingers(), false); }

void tracker_step_still(benchmark::State& state) { track(state, vx_sim::hold(vx_sim::relaxed()), false); }

void tracker_step_pinching(benchmark::State& state) {
  track(state, vx_sim::swing(vx_sim::relaxed(), vx_sim::pinch(vx_sim::default_hand(kHand), vx::kIndex), 1.0), true);
}

/// r = A·sin(q) - A·sin(q_target) - e, with A dense: a smooth term that costs next to nothing to evaluate. Like the
/// measured coils, it cannot be met exactly: e is a fixed misfit.
class BareCost : public ceres::CostFunction {
 public:
  static constexpr double kMisfit = 0.05;

  BareCost(int residuals, std::mt19937& random) : a_(residuals, vx_ik::VX_IK_NQ), b_(residuals), misfit_(residuals) {
    set_num_residuals(residuals);
    mutable_parameter_block_sizes()->push_back(vx_ik::VX_IK_NQ);
    std::normal_distribution<double> normal;
    a_ = a_.unaryExpr([&](double) { return normal(random); });
    misfit_ = misfit_.unaryExpr([&](double) { return kMisfit * normal(random); });
  }

  void set_target(const Eigen::VectorXd& q_target) { b_ = a_ * q_target.array().sin().matrix() + misfit_; }

  bool Evaluate(double const* const* parameters, double* residuals, double** jacobians) const override {
    const Eigen::Map<const Eigen::VectorXd> q(parameters[0], vx_ik::VX_IK_NQ);
    const Eigen::VectorXd sin_q = q.array().sin();
    Eigen::VectorXd::Map(residuals, num_residuals()) = a_ * sin_q - b_;
    if (jacobians != nullptr && jacobians[0] != nullptr) {
      const Eigen::VectorXd cos_q = q.array().cos();  // Once, not once per element of the product.
      Eigen::Map<Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>> jacobian(
          jacobians[0], num_residuals(), vx_ik::VX_IK_NQ);
      jacobian = a_ * cos_q.asDiagonal();
    }
    return true;
  }

 private:
  Eigen::MatrixXd a_;
  Eigen::VectorXd b_;
  Eigen::VectorXd misfit_;
};

/// A problem of the tracker's shape for Ceres alone: one bounded block of the joint angles, terms of the same sizes,
/// the same options, but no kinematics. Its targets are the tracker's solutions of a motion, and each solve starts from
/// the last and takes as many iterations as the tracker took for that frame.
class BareProblem {
 public:
  BareProblem(const vx_sim::Motion& motion, bool pinch) : inputs_(inputs_of(motion)) {
    vx_ik::HandModel model(vx_ik::embedded_hand_urdf(),
                           vx_ik::parse_hand_calibration(vx_ik::default_hand_calibration_toml(kHand)));
    const vx_ik::IkConfig config = vx_ik::parse_ik_config(vx_ik::embedded_ik_config_toml());
    const vx_ik::HandIkSolver tracker_solver(model, config);
    const auto& terms = tracker_solver.costs();
    std::mt19937 random(20261229);
    for (const ceres::CostFunction* term : std::initializer_list<const ceres::CostFunction*>{
             terms.coil, terms.pinch, terms.reg_zero, terms.reg_smooth, terms.soft_neg}) {
      if (term == nullptr) continue;
      costs_.push_back(new BareCost(term->num_residuals(), random));
      problem_.AddResidualBlock(costs_.back(), nullptr, q_.data());
    }
    for (int joint = 0; joint < vx_ik::VX_IK_NQ; ++joint) {
      problem_.SetParameterLowerBound(q_.data(), joint, model.bounds().lower[joint]);
      problem_.SetParameterUpperBound(q_.data(), joint, model.bounds().upper[joint]);
    }
    // The tracker's options, but its own stopping rule: exactly as many iterations as it took.
    options_ = tracker_solver.options();
    options_.callbacks.clear();
    options_.update_state_every_iteration = false;
    options_.function_tolerance = options_.gradient_tolerance = options_.parameter_tolerance = 0;

    vx_ik::IkTracker tracker(vx_ik::default_hand_calibration_toml(kHand), kHand);
    tracker.set_pinch_enabled(pinch);
    for (size_t frame = 0; frame < inputs_.size(); ++frame) {
      const auto solved = tracker.poll(input(frame)).q;
      targets_.push_back(Eigen::Map<const Eigen::VectorXf>(solved.data(), solved.size()).cast<double>());
      iterations_.push_back(tracker.last_iterations());
    }
    q_ = targets_.front();
  }

  vx_ik::IkTrackerInput input(size_t frame) const { return nth(inputs_, frame); }

  /// Returns the iterations taken.
  int solve(size_t frame) {
    for (BareCost* cost : costs_) cost->set_target(targets_[frame % targets_.size()]);
    options_.max_num_iterations = iterations_[frame % iterations_.size()];
    ceres::Solver::Summary summary;
    ceres::Solve(options_, &problem_, &summary);
    return summary.num_successful_steps + summary.num_unsuccessful_steps;
  }

  int residuals() const { return problem_.NumResiduals(); }

 private:
  std::vector<vx_ik::IkTrackerInput> inputs_;
  Eigen::VectorXd q_ = Eigen::VectorXd::Zero(vx_ik::VX_IK_NQ);
  ceres::Problem problem_;
  std::vector<BareCost*> costs_;
  ceres::Solver::Options options_;
  std::vector<Eigen::VectorXd> targets_;
  std::vector<int> iterations_;
};

/// The bare solve of tracker_step_moving's frames.
void bare_ceres_solve(benchmark::State& state) {
  BareProblem bare(vx_sim::flexing_fingers(), false);
  size_t frame = 0;
  double iterations = 0;
  StepTimes times;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    iterations += bare.solve(frame++);
    times.add(std::chrono::steady_clock::now() - start);
  }
  state.counters["iterations"] = {iterations, benchmark::Counter::kAvgIterations};
  state.counters["residuals"] = bare.residuals();
  times.report(state, "");
}

/// A tracker's step and the bare solve of the same frame, one after the other, so that a loaded machine slows both
/// alike: each at its median, 99th and 99.9th percentiles and largest, and the ratios of those.
void tracker_beside_bare(benchmark::State& state, const vx_sim::Motion& motion, bool pinch) {
  BareProblem bare(motion, pinch);
  vx_ik::IkTracker tracker(vx_ik::default_hand_calibration_toml(kHand), kHand);
  tracker.set_pinch_enabled(pinch);
  size_t frame = 0;
  StepTimes tracker_times;
  StepTimes bare_times;
  for ([[maybe_unused]] auto _ : state) {
    for (size_t i = 0; i < 2 * kFramesOfMotion; ++i, ++frame) {
      const vx_ik::IkTrackerInput input = bare.input(frame);
      const auto start = std::chrono::steady_clock::now();
      tracker.poll(input);
      benchmark::DoNotOptimize(tracker.get_finger_frames());
      const auto between = std::chrono::steady_clock::now();
      bare.solve(frame);
      bare_times.add(std::chrono::steady_clock::now() - between);
      tracker_times.add(between - start);
    }
  }
  tracker_times.report(state, "tracker_");
  bare_times.report(state, "bare_");
  for (const std::string level : {"p50_us", "p99_us", "p999_us", "max_us"}) {
    state.counters["ratio_" + level.substr(0, level.size() - 3)] =
        state.counters["tracker_" + level] / state.counters["bare_" + level];
  }
}
BENCHMARK_CAPTURE(tracker_beside_bare, moving, vx_sim::flexing_fingers(), false)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(tracker_beside_bare, still, vx_sim::hold(vx_sim::relaxed()), false)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(tracker_beside_bare, pinching,
                  vx_sim::swing(vx_sim::relaxed(), vx_sim::pinch(vx_sim::default_hand(kHand), vx::kIndex), 1.0), true)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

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

// Accuracy on the simulator's true coil poses, fed straight to a tracker whose calibration is the hand's own.

constexpr uint32_t kSampleRateHz = 120;

/// The flexing fingers of the simulator, at a pace and from a moment drawn from the seed, while the hand turns.
vx_sim::Motion drawn_motion(uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> period_s(1.6, 2.4), start_s(0, 30), turn_deg(10, 40);
  const double start = start_s(random);
  const double turn = turn_deg(random);
  vx_sim::Motion motion = vx_sim::turning(vx_sim::flexing_fingers(period_s(random)), turn);
  return [=](double time_s) { return motion(start + time_s); };
}

/// What the published coil figures amount to, 0.44 mm and 0.08° RMS, spread over three axes.
struct CoilNoise {
  static constexpr double kPositionMm = 0.44 / std::numbers::sqrt3;
  static constexpr double kAngleRad = 0.08 / std::numbers::sqrt3 * std::numbers::pi / 180;

  explicit CoilNoise(uint32_t seed) : random(seed) {}

  void add(vx_ik::IkTrackerInput& input) {
    for (int finger = 0; finger < vx::kFingerCount; ++finger) {
      vx_ik::CoilSample& coil = input.coils[finger];
      for (float& x : coil.position) x += static_cast<float>(kPositionMm / vx::kMmPerM * normal(random));
      const Eigen::Vector3d turn = Eigen::Vector3d(normal(random), normal(random), normal(random)) * kAngleRad;
      const Eigen::Quaterniond q =
          vx::quat_from_wxyz(coil.orientation) * Eigen::Quaterniond(Eigen::AngleAxisd(turn.norm(), turn.normalized()));
      coil.orientation = {static_cast<float>(q.w()), static_cast<float>(q.x()), static_cast<float>(q.y()),
                          static_cast<float>(q.z())};
    }
  }

  std::mt19937 random;
  std::normal_distribution<double> normal;
};

Eigen::Vector3d link_mm(const vx_ik::LinkPoses& links, int finger, int point) {
  return Eigen::Vector3f(links[1 + 4 * finger + point].position.data()).cast<double>() * vx::kMmPerM;
}

/// Per finger, the RMS distance of the tracked fingertips from the true ones over six seconds of a drawn motion; also
/// of the middle joints, and the RMS angle between the tracked and the true last bones.
void fingertips_flexing(benchmark::State& state, vx::Hand side) {
  constexpr int kFrames = 6 * kSampleRateHz;
  const vx_sim::HandGeometry hand = vx_sim::default_hand(side);
  vx::PerFinger<double> tip_mm2{}, middle_mm2{}, distal_deg2{};
  int runs = 0;
  for ([[maybe_unused]] auto _ : state) {
    const vx_sim::Motion motion = drawn_motion(static_cast<uint32_t>(state.range(0)) + runs++);
    vx_test::ManualClock clock;
    vx_ik::IkTracker tracker(vx_ik::default_hand_calibration_toml(side), side, clock);
    for (int frame = 1; frame <= kFrames; ++frame) {
      clock.advance(std::chrono::nanoseconds(1'000'000'000 / kSampleRateHz));
      const vx_sim::Truth truth = vx_sim::truth_of(hand, motion(frame / double{kSampleRateHz}));
      tracker.step(vx_test::tracker_input(truth, side, frame));
      const vx_ik::LinkPoses links = tracker.get_finger_frames();
      for (int f = 0; f < vx::kFingerCount; ++f) {
        const auto points = vx_sim::finger_points_mm(hand, f, truth.posture.fingers[f]);
        tip_mm2[f] += (link_mm(links, f, 3) - points[3]).squaredNorm();
        middle_mm2[f] += (link_mm(links, f, 1) - points[1]).squaredNorm();
        const Eigen::Vector3d bone = link_mm(links, f, 3) - link_mm(links, f, 2);
        const double angle = std::atan2(bone.cross(points[3] - points[2]).norm(), bone.dot(points[3] - points[2]));
        distal_deg2[f] += std::pow(angle * 180 / std::numbers::pi, 2);
      }
    }
  }
  double all = 0;
  for (int f = 0; f < vx::kFingerCount; ++f) {
    all += tip_mm2[f];
    const std::string name(vx::kFingerNames[f]);
    state.counters[name] = std::sqrt(tip_mm2[f] / (runs * kFrames));
    state.counters[name + "_middle_joint_mm"] = std::sqrt(middle_mm2[f] / (runs * kFrames));
    state.counters[name + "_last_bone_deg"] = std::sqrt(distal_deg2[f] / (runs * kFrames));
  }
  state.counters["rms_mm"] = std::sqrt(all / (runs * kFrames * vx::kFingerCount));
}
BENCHMARK_CAPTURE(fingertips_flexing, left, vx::Hand::kLeft)->Arg(90210)->Iterations(4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(fingertips_flexing, right, vx::Hand::kRight)
    ->Arg(90310)
    ->Iterations(4)
    ->Unit(benchmark::kMillisecond);

/// A hand held still for `state.range(0)` seconds of a manual clock, its coils as noisy as the published figures.
/// Per finger: how far the roll (the thumb's first roll joint) and the tip moved between the first minute and the
/// last, and the RMS frame-to-frame motion of the tip.
void held(benchmark::State& state, vx::Hand side, const vx_sim::Posture& posture) {
  const int frames = static_cast<int>(state.range(0)) * static_cast<int>(kSampleRateHz);
  const int minute = 60 * static_cast<int>(kSampleRateHz);
  const vx_sim::HandGeometry hand = vx_sim::default_hand(side);
  const vx_ik::KinematicTree& tree = vx_ik::get_urdf_model("");
  vx::PerFinger<int> roll;
  for (int f = 0; f < vx::kFingerCount; ++f)
    roll[f] = vx_ik::joint_q_index(tree, vx_ik::finger_part_name(f, "roll_joint"));

  for ([[maybe_unused]] auto _ : state) {
    vx_test::ManualClock clock;
    CoilNoise noise(static_cast<uint32_t>(state.range(1)));
    vx_ik::IkTracker tracker(vx_ik::default_hand_calibration_toml(side), side, clock);
    const vx_sim::Truth truth = vx_sim::truth_of(hand, posture);
    vx::PerFinger<double> roll_first{}, roll_last{}, step_mm2{};
    vx::PerFinger<Eigen::Vector3d> tip_first, tip_last, tip_before;
    for (int f = 0; f < vx::kFingerCount; ++f) tip_first[f] = tip_last[f] = Eigen::Vector3d::Zero();
    for (int frame = 1; frame <= frames; ++frame) {
      clock.advance(std::chrono::nanoseconds(1'000'000'000 / kSampleRateHz));
      vx_ik::IkTrackerInput input = vx_test::tracker_input(truth, side, frame);
      noise.add(input);
      const vx_ik::IkPollResult& result = tracker.poll(input);
      const vx_ik::LinkPoses links = tracker.get_finger_frames();
      for (int f = 0; f < vx::kFingerCount; ++f) {
        const Eigen::Vector3d tip = link_mm(links, f, 3);
        if (frame > minute) step_mm2[f] += (tip - tip_before[f]).squaredNorm();
        tip_before[f] = tip;
        if (frame <= minute) {
          roll_first[f] += result.q[roll[f]] / minute;
          tip_first[f] += tip / minute;
        }
        if (frame > frames - minute) {
          roll_last[f] += result.q[roll[f]] / minute;
          tip_last[f] += tip / minute;
        }
      }
    }
    for (int f = 0; f < vx::kFingerCount; ++f) {
      const std::string name(vx::kFingerNames[f]);
      state.counters[name + "_roll_deg"] = (roll_last[f] - roll_first[f]) * 180 / std::numbers::pi;
      state.counters[name + "_roll_end_deg"] = roll_last[f] * 180 / std::numbers::pi;
      state.counters[name + "_tip_drift_mm"] = (tip_last[f] - tip_first[f]).norm();
      state.counters[name + "_step_um"] = 1e3 * std::sqrt(step_mm2[f] / (frames - minute));
    }
  }
}
BENCHMARK_CAPTURE(held, straight_left, vx::Hand::kLeft, vx_sim::Posture{})->Args({120, 61})->Iterations(1);
BENCHMARK_CAPTURE(held, straight_right, vx::Hand::kRight, vx_sim::Posture{})->Args({120, 62})->Iterations(1);
BENCHMARK_CAPTURE(held, relaxed_left, vx::Hand::kLeft, vx_sim::relaxed())->Args({120, 65})->Iterations(1);
BENCHMARK_CAPTURE(held, relaxed_right, vx::Hand::kRight, vx_sim::relaxed())->Args({120, 66})->Iterations(1);
BENCHMARK_CAPTURE(held, straight_hour_left, vx::Hand::kLeft, vx_sim::Posture{})->Args({3600, 63})->Iterations(1);
BENCHMARK_CAPTURE(held, straight_hour_right, vx::Hand::kRight, vx_sim::Posture{})->Args({3600, 64})->Iterations(1);

BENCHMARK(tracker_step_moving)->Unit(benchmark::kMicrosecond);
BENCHMARK(tracker_step_still)->Unit(benchmark::kMicrosecond);
BENCHMARK(tracker_step_pinching)->Unit(benchmark::kMicrosecond);
BENCHMARK(bare_ceres_solve)->Unit(benchmark::kMicrosecond);
BENCHMARK(tracker_creation)->Unit(benchmark::kMicrosecond);
BENCHMARK(fingertips)->Unit(benchmark::kMicrosecond);
BENCHMARK(fingertips_in_kdl)->Unit(benchmark::kMicrosecond);

}  // namespace
