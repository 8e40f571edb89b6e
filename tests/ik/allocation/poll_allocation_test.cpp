// A tracker that runs steadily allocates nothing of its own per poll: memory stays flat while samples flow, and the
// host's poll does not wait on the heap.
//
// Counted, on this thread while a poll or an evaluation runs: every call of the global operator new, and every malloc,
// calloc, realloc, aligned_alloc and posix_memalign called from code linked into this program (wrapped at link time),
// as Eigen's dynamic matrices call them. Not counted: anything inside ceres::Solve (wrapped too), for Ceres allocates
// its own work space in every solve. What the solver has Ceres run inside it, its residual blocks, the move of the
// model to a new point and the iteration callback that decides whether the solve goes on (`ContinuationCheck`), is
// counted apart, each called as Ceres calls it.
#include <ceres/iteration_callback.h>
#include <ceres/solver.h>
#include <gtest/gtest.h>

#include <Eigen/Core>
#include <algorithm>
#include <cstdlib>
#include <new>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "ik/model/hand_calibration.h"
#include "ik/solver/hand_ik_solver.h"
#include "ik/tracker.h"
#include "sim/motions.h"
#include "support/hand_model.h"
#include "support/manual_clock.h"
#include "support/tracker_input.h"

extern "C" {
void* __real_malloc(std::size_t size);
void* __real_calloc(std::size_t count, std::size_t size);
void* __real_realloc(void* memory, std::size_t size);
void* __real_aligned_alloc(std::size_t alignment, std::size_t size);
int __real_posix_memalign(void** memory, std::size_t alignment, std::size_t size);
}
namespace {

thread_local bool counting = false;
thread_local bool in_ceres = false;
thread_local int allocations = 0;

void note_allocation() {
  if (counting && !in_ceres) ++allocations;
}

void* allocate(std::size_t size) {
  note_allocation();
  if (void* memory = __real_malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}

void* allocate_aligned(std::size_t size, std::align_val_t alignment) {
  note_allocation();
  void* memory = nullptr;
  if (__real_posix_memalign(&memory, std::max(sizeof(void*), static_cast<std::size_t>(alignment)),
                            size == 0 ? 1 : size) != 0) {
    throw std::bad_alloc();
  }
  return memory;
}

}  // namespace

// The library's code calls these by their plain names; the linker sends those calls here.
extern "C" {
void* __wrap_malloc(std::size_t size) {
  note_allocation();
  return __real_malloc(size);
}
void* __wrap_calloc(std::size_t count, std::size_t size) {
  note_allocation();
  return __real_calloc(count, size);
}
void* __wrap_realloc(void* memory, std::size_t size) {
  note_allocation();
  return __real_realloc(memory, size);
}
void* __wrap_aligned_alloc(std::size_t alignment, std::size_t size) {
  note_allocation();
  return __real_aligned_alloc(alignment, size);
}
int __wrap_posix_memalign(void** memory, std::size_t alignment, std::size_t size) {
  note_allocation();
  return __real_posix_memalign(memory, alignment, size);
}
}

void real_ceres_solve(
    const ceres::Solver::Options& options, ceres::Problem* problem,
    ceres::Solver::Summary* summary) asm("__real__ZN5ceres5SolveERKNS_6Solver7OptionsEPNS_7ProblemEPNS0_7SummaryE");
void wrapped_ceres_solve(
    const ceres::Solver::Options& options, ceres::Problem* problem,
    ceres::Solver::Summary* summary) asm("__wrap__ZN5ceres5SolveERKNS_6Solver7OptionsEPNS_7ProblemEPNS0_7SummaryE");

void wrapped_ceres_solve(const ceres::Solver::Options& options, ceres::Problem* problem,
                         ceres::Solver::Summary* summary) {
  in_ceres = true;
  real_ceres_solve(options, problem, summary);
  in_ceres = false;
}

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, std::align_val_t alignment) { return allocate_aligned(size, alignment); }
void* operator new[](std::size_t size, std::align_val_t alignment) { return allocate_aligned(size, alignment); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }

namespace vx_ik {
namespace {

struct Case {
  std::string name;
  bool pinch = false;
  int disturbed = -1;    ///< A finger flagged as disturbed from the start of the counted polls on.
  int missing = -1;      ///< A finger whose coil is not valid in every third frame.
  bool repeats = false;  ///< Every other poll hands in the last frame again under a new id and the same time.
};

void PrintTo(const Case& test, std::ostream* out) { *out << test.name; }

class PollAllocation : public testing::TestWithParam<Case> {};

TEST_P(PollAllocation, AfterTheFirstFramesNone) {
  const Case& test = GetParam();
  constexpr vx::Hand kHand = vx::Hand::kRight;
  const vx_sim::HandGeometry hand = vx_sim::default_hand(kHand);
  const vx_sim::Motion motion = test.pinch ? vx_sim::swing(vx_sim::relaxed(), vx_sim::pinch(hand, vx::kIndex), 1.0)
                                           : vx_sim::turning(vx_sim::flexing_fingers(1.5), 30);
  vx_test::ManualClock clock;
  IkTracker tracker(default_hand_calibration_toml(kHand), kHand, clock);
  tracker.set_pinch_enabled(test.pinch);

  constexpr int kWarmUp = 120;
  constexpr int kCounted = 240;
  uint32_t frame_id = 0;
  IkTrackerInput input;
  allocations = 0;
  for (int frame = 0; frame < kWarmUp + kCounted; ++frame) {
    if (frame == kWarmUp && test.disturbed >= 0) tracker.set_finger_disturb(test.disturbed, true);
    clock.sleep_for(std::chrono::milliseconds(8));
    if (!test.repeats || frame % 2 == 0) {
      input = vx_test::tracker_input(vx_sim::truth_of(hand, motion(frame * vx_sim::kSamplePeriodS)), kHand, frame);
      if (test.missing >= 0 && frame % 3 == 0) input.coils[test.missing].valid = false;
    }
    input.frame_id = ++frame_id;
    counting = frame >= kWarmUp;
    const IkStatus status = tracker.poll(input).status;
    counting = false;
    ASSERT_EQ(status, IkStatus::kOk) << frame;
  }
  EXPECT_EQ(allocations, 0);
}

INSTANTIATE_TEST_SUITE_P(Polls, PollAllocation,
                         testing::Values(Case{.name = "Flexing"}, Case{.name = "Pinching", .pinch = true},
                                         Case{.name = "Disturbed", .disturbed = vx::kMiddle},
                                         Case{.name = "CoilComingAndGoing", .missing = vx::kRing},
                                         Case{.name = "FrameWithoutANewSample", .repeats = true}),
                         [](const auto& test) { return test.param.name; });

// What Ceres calls inside the solve, called here as it calls them: each residual block with and without its Jacobian,
// the move of the model to a new point, and each iteration callback on the first iteration, after a step that Ceres
// took and after one that it refused.
TEST(PollAllocationInsideTheSolve, NoneInWhatTheSolverHasCeresRun) {
  HandModel model = vx_test::default_model();
  HandIkSolver solver(model, parse_ik_config(embedded_ik_config_toml()));
  const HandIkSolver::Costs& costs = solver.costs();
  ASSERT_TRUE(costs.pinch != nullptr && costs.reg_zero != nullptr && costs.reg_smooth != nullptr &&
              costs.soft_neg != nullptr);
  solver.set_pinch_enabled(true);
  std::mt19937 random(3);
  const JointVector aimed = 0.4 * vx_test::random_q(model.tree(), random);
  model.update(aimed);
  vx::PerFinger<vx::Pose> targets;
  for (int finger = 0; finger < vx::kFingerCount; ++finger) {
    const vx::RigidTransform coil = model.frame_pose(model.coil_frame(finger));
    targets[finger] = {coil.translation, Eigen::Quaterniond(coil.rotation)};
  }
  const PinchSolveInput pinch{.d_target = {0.01, 0.01, 0.01, 0.01}, .partner_weights = {1, 1, 1, 1}, .winner = {}};
  JointVector q = JointVector::Zero();
  for (int frame = 0; frame < 3; ++frame) {
    solver.solve(targets, {true, true, true, true, true}, q, &pinch, 1'000'000'000ULL + frame * 8'333'333ULL);
  }

  const std::array<const ceres::CostFunction*, 5> blocks = {costs.coil, costs.pinch, costs.reg_zero, costs.reg_smooth,
                                                            costs.soft_neg};
  std::vector<double> residuals(64);
  std::vector<double> jacobian(64 * VX_IK_NQ);
  const JointVector elsewhere = q + JointVector::Constant(0.01);
  const double* parameters = elsewhere.data();
  double* jacobian_data = jacobian.data();
  allocations = 0;
  counting = true;
  solver.move_model_to(elsewhere);
  for (const ceres::CostFunction* block : blocks) {
    block->Evaluate(&parameters, residuals.data(), nullptr);
    block->Evaluate(&parameters, residuals.data(), &jacobian_data);
  }
  for (ceres::IterationCallback* callback : solver.options().callbacks) {
    for (const auto& [iteration, taken] : {std::pair{0, true}, std::pair{1, true}, std::pair{2, false}}) {
      ceres::IterationSummary summary;
      summary.iteration = iteration;
      summary.step_is_successful = taken;
      (*callback)(summary);
    }
  }
  counting = false;
  EXPECT_EQ(allocations, 0);
}

// The counting itself, so that a zero above means something.
TEST(PollAllocationCount, SeesTheLibrarysKindsOfAllocation) {
  allocations = 0;
  counting = true;
  auto* const held = new int(1);
  Eigen::VectorXd dynamic = Eigen::VectorXd::Zero(40);
  counting = false;
  delete held;
  EXPECT_EQ(allocations, 2);
  allocations = 0;
}

}  // namespace
}  // namespace vx_ik
