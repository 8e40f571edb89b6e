// A hand with a glove on it, and where everything is in a given posture.
//
// Lengths are millimetres and angles degrees. Geometry is given in the axes of a hand calibration: for a right hand
// the origin is at the wrist, x points to the thumb's side, y out of the back of the hand and z along the fingers. A
// left hand is the mirror image in x of the right hand with the same fingers.
#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <array>
#include <cstdint>
#include <optional>

#include "base/fingers.h"
#include "geometry/pose.h"

namespace vx_sim {

/// All zero is a straight finger. Positive flexion bends toward the palm. Positive abduction moves a finger toward the
/// little finger's side, and the thumb away from the plane of the palm.
struct FingerAngles {
  double abduction = 0.0;
  double proximal = 0.0;
  double roll = 0.0;  ///< About the first bone.
  double middle = 0.0;
  double distal = 0.0;
};

inline constexpr std::array kJoints = {&FingerAngles::abduction, &FingerAngles::proximal, &FingerAngles::roll,
                                       &FingerAngles::middle, &FingerAngles::distal};

struct FingerGeometry {
  Eigen::Vector3d knuckle_mm = Eigen::Vector3d::Zero();
  Eigen::Vector3d bones_mm = Eigen::Vector3d::Zero();  ///< From the knuckle outward.
  double coil_before_tip_mm = 13.0;
  double coil_above_bone_mm = 10.0;
  Eigen::Vector3d coil_rpy_deg = Eigen::Vector3d::Zero();   ///< How far the module is turned on the nail.
  Eigen::Vector3d coil_shift_mm = Eigen::Vector3d::Zero();  ///< How far it is displaced, in the transmitter's axes.
  /// Where set, the last joint bends this share of the middle joint's flexion whatever a posture asks of it, as the
  /// tendons of a real finger make it; where empty, it bends as the posture says.
  std::optional<double> distal_per_middle;

  double length_mm() const { return bones_mm.sum(); }
};

/// How a wearer lays the hand down and closes it for the calibration's gestures. Default-constructed, as the gestures
/// themselves describe them.
struct Habits {
  double palm_slope_deg = 5.0;  ///< Of the open hand on a table: its heel lies higher than its knuckles.
  /// Added to the angles of the open hand, whose fingers are otherwise straight and level.
  vx::PerFinger<FingerAngles> resting{};
  vx::PerFinger<double> fist_spread_deg{};  ///< Added to each finger's abduction in the fist.
};

struct HandGeometry {
  vx::Hand side = vx::Hand::kRight;
  Eigen::Vector3d tx_rpy_deg = Eigen::Vector3d::Zero();  ///< The transmitter's place on the hand itself: not mirrored.
  Eigen::Vector3d tx_position_mm = Eigen::Vector3d::Zero();
  vx::PerFinger<FingerGeometry> fingers;
  Habits habits;
};

/// The hand that the library's default calibration describes.
HandGeometry default_hand(vx::Hand side);

/// Someone else's hand: mean adult proportions times `size`, with the glove put on a little differently; the glove's
/// modules sit where they do on every hand of that side. The calibration searches outward from size 1, so 0.9 and 1.1
/// give it something to find.
HandGeometry other_hand(vx::Hand side, double size);

/// One of many: any size from 0.85 to 1.15, unequal bones, and modules turned by up to 20°.
HandGeometry random_hand(vx::Hand side, uint32_t seed);

/// The default hand and glove worn by someone else: each finger 0.85 to 1.15 times as long as the mean adult's of
/// `other_hand`, with each bone up to 8% longer or shorter than that finger's proportions give it; the transmitter 50
/// to 90 mm along the palm, each module turned by up to 10° on its nail and each knuckle moved by up to 3 mm. The
/// wearer's last finger joints follow the middle ones at 0.6 to 0.8 of their flexion, the ring and little fingers
/// spread a little in a fist, and the open hand rests with its fingers not quite straight on a palm sloped by 2° to
/// 8°. The transmitter is strapped on turned by up to 4° about each axis from the glove's nominal attitude, up to 4 mm
/// to either side and 2.5 mm higher or lower.
///
/// `kFingersScaledWhole` draws the tidier wearers of before: each finger the mean adult's scaled as a whole, resting
/// straight on a palm sloped by 5° and closing straight, its last joint free. The same seed gives the same hand as it
/// always has, for the tests that guard those hands.
enum class Variety { kAsHandsVary, kFingersScaledWhole };
HandGeometry drawn_hand(vx::Hand side, uint32_t seed, Variety variety = Variety::kAsHandsVary);

/// The nearest angles that the finger's joints allow.
FingerAngles within_limits(int finger, const FingerAngles& angles);

/// The angles that the finger takes when a posture asks for `angles`: its last joint may be tied to the middle one.
FingerAngles as_moved(const FingerGeometry& finger, FingerAngles angles);

/// The posture a share `t` of the way from `from` to `to`.
FingerAngles blend(const FingerAngles& from, const FingerAngles& to, double t);

struct Posture {
  vx::PerFinger<FingerAngles> fingers;
  double wrist_flexion_deg = 0.0;
  double wrist_deviation_deg = 0.0;
  /// The whole hand's turn in the world (z up), from lying level with its back up and its fingers along y.
  Eigen::Quaterniond attitude = Eigen::Quaterniond::Identity();
};

Posture blend(const Posture& from, const Posture& to, double t);

/// The knuckle, the middle joint, the last joint and the tip, in the axes of the geometry.
std::array<Eigen::Vector3d, 4> finger_points_mm(const HandGeometry& hand, int finger, const FingerAngles& angles);

/// Receiver axes to the transmitter frame of sim/field.h.
vx::RigidTransform finger_coil_mm(const HandGeometry& hand, int finger, const FingerAngles& angles);

/// What a perfect tracker would report.
struct Truth {
  Posture posture;  ///< As the hand took it.
  Eigen::Matrix3d world_from_tx;
  vx::PerChannel<vx::RigidTransform> tx_from_coil_mm;  ///< As the field sees the receivers.
  vx::PerChannel<vx::Pose> coils_mm;                   ///< As the library publishes them: turned by Rz(180°).
  /// The four points of each finger, relative to the palm and in the axes of the library's hand frame. Point p of
  /// finger f is that frame's link 1 + 4f + p.
  vx::PerFinger<std::array<Eigen::Vector3d, 4>> links_m;
  /// The wrist module relative to the palm, in the same axes, turned as the forearm is: with a straight wrist it has
  /// the palm's attitude.
  vx::Pose wrist_m;

  const Eigen::Vector3d& fingertip_m(int finger) const { return links_m[finger].back(); }
};

Truth truth_of(const HandGeometry& hand, const Posture& posture);

}  // namespace vx_sim
