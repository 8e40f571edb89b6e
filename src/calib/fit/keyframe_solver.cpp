#include "calib/fit/keyframe_solver.h"

#include <ceres/problem.h>
#include <ceres/solver.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "calib/fit/calib_model.h"
#include "calib/fit/costs.h"
#include "ik/solver/regularization_cost.h"

namespace vx_calib {
namespace {

using vx_ik::residual_scale;

bool contains(const std::vector<int>& fingers, int finger) { return std::ranges::count(fingers, finger) > 0; }

std::vector<int> joints_of(const CalibJointLayout& layout, const std::vector<int>& fingers) {
  std::vector<int> joints;
  for (int finger = 0; finger < vx::kFingerCount; ++finger) {
    if (contains(fingers, finger)) std::ranges::copy(layout.joints[finger].all, std::back_inserter(joints));
  }
  std::ranges::sort(joints);
  return joints;
}

// A solve has a few joints and a few tens of rows, and is run tens of thousands of times in a calibration: the normal
// equations of so few columns are formed and factorised in under half the time of a QR of every row.
ceres::Solver::Options solver_options(const CalibIkConfig::InnerIk& config) {
  ceres::Solver::Options options;
  options.linear_solver_type = ceres::DENSE_NORMAL_CHOLESKY;
  options.logging_type = ceres::SILENT;
  options.max_num_line_search_step_size_iterations = 5;
  // Within bounds, each step is searched for a point that lowers the cost enough. Where the whole step does not, the
  // next try is the minimum of the quadratic through the cost at both ends and the slope at the start. A cubic would
  // need the gradient at the end of every step tried, which costs a Jacobian, and on drawn wearers ends no closer.
  options.line_search_interpolation_type = ceres::QUADRATIC;
  options.initial_trust_region_radius = 0.5;
  options.num_threads = 1;
  options.function_tolerance = config.function_tolerance;
  options.parameter_tolerance = config.function_tolerance;
  options.max_num_iterations = config.max_iters;
  return options;
}

}  // namespace

// Only the free joints are parameters: no residual ties them to a held joint, and five columns are factorised far
// sooner than 26. The held joints' share of the cost still counts, as a constant, because Ceres stops when an iteration
// gains too small a fraction of the whole.
struct KeyframeSolver::Impl {
  Impl(const CalibModel& model, const CalibIkConfig::InnerIk& inner_ik, const KeyframeSolverSetup& setup);

  template <typename Cost, typename... Arguments>
  Cost* add(Arguments&&... arguments) {
    auto* cost = new Cost(std::forward<Arguments>(arguments)...);  // The problem owns it.
    problem.AddResidualBlock(cost, nullptr, x.data());
    return cost;
  }

  void set_start(const JointVector& q, const JointVector* q_ref);
  double set_coil_targets(const CoilFrame& frame, const JointVector& q);

  CalibIkConfig::InnerIk config;
  std::vector<int> solved_q;
  std::vector<int> zeroed_q;
  int n;
  Eigen::VectorXd x;

  ceres::Problem problem;
  std::vector<CoilPoseCost*> coil_costs;
  vx_ik::RegularizationCost* smooth_cost = nullptr;
  LinearCost* held_cost = nullptr;

  ceres::Solver::Options options;
  ceres::Solver::Summary summary;
  bool options_valid;
};

KeyframeSolver::Impl::Impl(const CalibModel& model, const CalibIkConfig::InnerIk& inner_ik,
                           const KeyframeSolverSetup& setup)
    : config(inner_ik),
      solved_q(joints_of(model.layout, setup.solve_fingers)),
      n(static_cast<int>(solved_q.size())),
      x(Eigen::VectorXd::Zero(n)),
      options(solver_options(config)) {
  const CalibJointLayout& layout = model.layout;
  std::string complaint;
  options_valid = options.IsValid(&complaint);

  for (int finger = 0; finger < vx::kFingerCount; ++finger) {
    if (contains(setup.solve_fingers, finger) || !(setup.zero_unsolved || finger == vx::kThumb)) continue;
    std::ranges::copy(layout.joints[finger].all, std::back_inserter(zeroed_q));
  }

  problem.AddParameterBlock(x.data(), n);
  for (int i = 0; i < n; ++i) {
    problem.SetParameterLowerBound(x.data(), i, layout.bounds.lower[solved_q[i]]);
    problem.SetParameterUpperBound(x.data(), i, layout.bounds.upper[solved_q[i]]);
  }

  const vx_ik::CoilScales scales{residual_scale(config.w_pos), residual_scale(config.w_rot)};
  for (int finger = 0; finger < vx::kFingerCount; ++finger) {
    if (!contains(setup.coil_fingers.value_or(setup.solve_fingers), finger)) continue;
    coil_costs.push_back(add<CoilPoseCost>(model, finger, solved_q, scales));
  }
  // The held joints' share and the priors, none of which depends on the coils, as one block.
  auto priors = std::make_unique<StackedCost>(n);
  held_cost = priors->add(new LinearCost(n));
  const AngleBlock block(solved_q);
  const auto place = [&](int joint) { return block.place(joint); };
  for (const int finger : kFourFingers) {
    if (!contains(setup.solve_fingers, finger)) continue;
    for (ceres::CostFunction* prior :
         anatomical_priors(config, layout.joints[finger], n, place, setup.unlock_abd_roll)) {
      priors->add(prior);
    }
  }
  if (config.w_reg > 0) priors->add(new vx_ik::RegularizationCost(n, config.w_reg));
  if (setup.smooth && config.w_reg_smooth > 0) {
    smooth_cost = priors->add(new vx_ik::RegularizationCost(n, config.w_reg_smooth));
  }
  problem.AddResidualBlock(priors.release(), nullptr, x.data());
}

void KeyframeSolver::Impl::set_start(const JointVector& q, const JointVector* q_ref) {
  const double smooth_scale = smooth_cost != nullptr && q_ref != nullptr ? residual_scale(config.w_reg_smooth) : 0.0;
  const JointVector& reference = q_ref != nullptr ? *q_ref : q;
  if (smooth_cost != nullptr) smooth_cost->weights.setConstant(smooth_scale);

  JointVector held_squares =
      (residual_scale(config.w_reg) * q).cwiseAbs2() + (smooth_scale * (q - reference)).cwiseAbs2();
  for (int i = 0; i < n; ++i) {
    x[i] = q[solved_q[i]];
    held_squares[solved_q[i]] = 0;
    if (smooth_cost != nullptr) smooth_cost->q_ref[i] = reference[solved_q[i]];
  }
  held_cost->offset = std::sqrt(held_squares.sum());
}

// Returns the sum of squares of the coil residuals at `q`.
double KeyframeSolver::Impl::set_coil_targets(const CoilFrame& frame, const JointVector& q) {
  double coil_squares = 0;
  for (CoilPoseCost* cost : coil_costs) {
    cost->start(frame, q);
    coil_squares += cost->squared_residual();
  }
  return coil_squares;
}

KeyframeSolver::KeyframeSolver(const CalibModel& model, const CalibIkConfig& config, const KeyframeSolverSetup& setup)
    : impl_(std::make_unique<Impl>(model, config.inner_ik, setup)) {}

KeyframeSolver::KeyframeSolver(KeyframeSolver&&) noexcept = default;
KeyframeSolver::~KeyframeSolver() = default;

const std::vector<int>& KeyframeSolver::solved_q() const { return impl_->solved_q; }

JointVector KeyframeSolver::solve_keyframe(const CoilFrame& frame, const JointVector& q_init, const JointVector* q_ref,
                                           int max_iterations) {
  // Ceres writes to standard error about what it cannot solve, whatever its logging is set to, so it is not asked.
  constexpr double kHopelessSquares = 1e12;  // A coil tens of kilometres away.

  Impl& solver = *impl_;
  JointVector q = q_init;
  for (const int joint : solver.zeroed_q) q[joint] = 0;
  solver.set_start(q, q_ref);
  const bool solvable = solver.set_coil_targets(frame, q) < kHopelessSquares && solver.options_valid;
  if (!solvable) return q;

  solver.options.max_num_iterations = max_iterations < 0 ? solver.config.max_iters : max_iterations;
  ceres::Solve(solver.options, &solver.problem, &solver.summary);
  for (int i = 0; i < solver.n; ++i) q[solver.solved_q[i]] = solver.x[i];
  return q;
}

double KeyframeSolver::coil_misfit(const CoilFrame& frame, const JointVector& q) {
  return impl_->set_coil_targets(frame, q);
}

int iterations_with_warmup(const CalibIkConfig& config, int iterations, int position) {
  return position < config.inner_ik.warmup_frames ? std::max(iterations, config.inner_ik.warmup_max_iters) : iterations;
}

}  // namespace vx_calib
