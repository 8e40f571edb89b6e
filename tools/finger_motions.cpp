// Training data for the position models, from many simulated hands in many motions.
//
//   finger_motions <left|right> <finger> <count> <seed>
//
// writes `count` rows of 23 native doubles to standard output: a coil's attitudes (w, x, y, z) in five samples in a
// row, and its position in millimetres in the last. The attitudes are those that the runtime hands to the predictor:
// in the transmitter frame, before the half turn of the output.
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "geometry/rotation.h"
#include "magsensor/orientation/finger_prediction.h"
#include "sim/gestures.h"
#include "sim/sample.h"

namespace {

using namespace vx_sim;

constexpr int kRowsPerHand = 50;
constexpr double kMotionSpanS = 30.0;
constexpr double kJointSpreadDeg = 6.0;  ///< Nobody bends their joints in quite the same proportions.
constexpr double kImuErrorDeg = 1.5;

class RowMaker {
 public:
  RowMaker(vx::Hand side, int finger, uint32_t seed) : side_(side), finger_(finger), random_(seed) { change_hand(); }

  /// Another wearer, doing something else.
  void change_hand() {
    hand_ = random_hand(side_, random_());
    motion_ = random_motion();
  }

  std::vector<double> next_row() {
    const double start_s = uniform(0, kMotionSpanS);
    const FingerAngles habit{normal(kJointSpreadDeg / 2), normal(kJointSpreadDeg), 0.0, normal(kJointSpreadDeg),
                             normal(kJointSpreadDeg)};
    const Eigen::Matrix3d imu_error =
        vx::euler_deg_to_rotation(Eigen::Vector3d::NullaryExpr([&] { return normal(kImuErrorDeg); }));

    std::vector<double> row;
    vx::RigidTransform coil_mm;
    Eigen::Quaterniond attitude = Eigen::Quaterniond::Identity();
    for (int sample = 0; sample < velmora_magsensor::kHistoryLength; ++sample) {
      const FingerAngles angles = motion_(start_s + sample * kSamplePeriodS).fingers[finger_];
      coil_mm = finger_coil_mm(hand_, finger_, within_limits(finger_, sum(angles, habit)));
      attitude = vx::aligned_with(vx::rotation_to_unit_quat(imu_error * coil_mm.rotation), attitude);
      for (const double component : vx::to_wxyz(attitude)) row.push_back(component);
    }
    row.insert(row.end(), coil_mm.translation.begin(), coil_mm.translation.end());
    return row;
  }

 private:
  static FingerAngles sum(const FingerAngles& a, const FingerAngles& b) {
    return {a.abduction + b.abduction, a.proximal + b.proximal, a.roll + b.roll, a.middle + b.middle,
            a.distal + b.distal};
  }

  Motion random_motion() {
    const double period_s = uniform(0.8, 5.0);
    const bool thumb = finger_ == vx::kThumb;
    switch (random_() % 4) {
      case 0:
        return swing(curled(0), curled(1), period_s);
      case 1: {
        // The default hand's pinch: not every random hand can close one.
        const int partner = thumb ? vx::kIndex + random_() % 4 : finger_;
        return swing(relaxed(), pinch(default_hand(side_), partner), period_s);
      }
      case 2:
        return gesture(hand_, thumb ? "thumb_motion" : "repeated_fist").value();
      default:
        return flexing_fingers(period_s);
    }
  }

  double uniform(double low, double high) { return std::uniform_real_distribution(low, high)(random_); }
  double normal(double deviation) { return std::normal_distribution(0.0, deviation)(random_); }

  vx::Hand side_;
  int finger_;
  std::mt19937 random_;
  HandGeometry hand_;
  Motion motion_;
};

}  // namespace

int main(int argc, char** argv) {
  const std::optional<vx::Hand> side = argc == 5 ? vx::hand_from_name(argv[1]) : std::nullopt;
  const std::optional<int> finger = argc == 5 ? vx::finger_index_from_name(argv[2]) : std::nullopt;
  if (!side || !finger) {
    std::fputs("usage: finger_motions <left|right> <finger> <count> <seed>\n", stderr);
    return EXIT_FAILURE;
  }

  RowMaker maker(*side, *finger, std::strtoul(argv[4], nullptr, 10));
  const long count = std::strtol(argv[3], nullptr, 10);
  for (long written = 1; written <= count; ++written) {
    const std::vector<double> row = maker.next_row();
    if (std::fwrite(row.data(), sizeof(double), row.size(), stdout) != row.size()) return EXIT_FAILURE;
    if (written % kRowsPerHand == 0) maker.change_hand();
  }
  return std::fflush(stdout) == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
