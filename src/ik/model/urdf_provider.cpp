/*
 * Supplies hand trees from a cache that the whole process shares, and places coils on the distal
 * links. Each path is loaded at its first request, and callers that want other measures write them
 * into a copy. Coil positions come in two steps: the joints are moved and the poses of the distal
 * links taken, then the coils are set on those links without the tree.
 */
#include "ik/model/urdf_provider.h"

#include <map>
#include <mutex>
#include <string>

#include "base/assets.h"
#include "base/errors.h"
#include "base/files.h"

namespace vx_ik {
namespace {

constexpr size_t kMaxUrdfBytes = 16 << 20;

KinematicTree load_urdf(std::string_view path) {
  if (path == kEmbeddedUrdfPath) return KinematicTree::from_urdf(embedded_hand_urdf());
  const std::optional<std::string> text = vx::read_file(path, kMaxUrdfBytes);
  if (!text) vx::fail("the file {} does not contain a valid URDF model", path);
  return KinematicTree::from_urdf(*text);
}

}  // namespace

std::string_view embedded_hand_urdf() { return vx::builtin_asset("velmora.urdf"); }

const KinematicTree& get_urdf_model(std::string_view urdf_path) {
  static std::mutex urdf_model_cache_mutex;
  // `std::less<>` allows a search by string_view without building a string. Map entries do not
  // move when others are added, so references handed out earlier stay valid.
  static std::map<std::string, const KinematicTree, std::less<>> urdf_model_cache;

  const std::string_view key = urdf_path.empty() ? kEmbeddedUrdfPath : urdf_path;
  // Held through the load as well, so two threads that ask for the same new path parse it once; a
  // request for another path waits meanwhile.
  const std::lock_guard lock(urdf_model_cache_mutex);
  if (const auto found = urdf_model_cache.find(key); found != urdf_model_cache.end()) return found->second;
  // The tree is loaded before `emplace` is entered, so a load that throws leaves no entry behind.
  return urdf_model_cache.emplace(key, load_urdf(key)).first->second;
}

// Note the units: bones come in millimetres, knuckles in metres. The knuckles are written as
// given, without `clamp_knuckle`.
KinematicTree build_calibrated_model(std::string_view urdf_path, const vx::PerFinger<Eigen::Vector3d>& bone_lengths_mm,
                                     const std::optional<vx::PerFinger<Eigen::Vector3d>>& knuckles_m) {
  KinematicTree tree = get_urdf_model(urdf_path);
  for (int finger = 0; finger < vx::kFingerCount; ++finger) {
    const FingerRig rig(tree, finger);
    if (knuckles_m) rig.set_knuckle(tree, (*knuckles_m)[finger]);
    rig.set_bones(tree, bone_lengths_mm[finger] / vx::kMmPerM);
  }
  return tree;
}

// The whole of `kinematics` is left at q. The links are looked up by name, so a tree that lacks
// one throws.
vx::PerFinger<vx::RigidTransform> distal_link_positions(const KinematicTree& tree, Kinematics& kinematics,
                                                        const JointAngles& q) {
  kinematics.update(tree, q);
  vx::PerFinger<vx::RigidTransform> links;
  for (int finger = 0; finger < vx::kFingerCount; ++finger) {
    links[finger] = kinematics.frame_pose(tree, find_frame(tree, finger_part_name(finger, "distal_link")));
  }
  return links;
}

vx::PerFinger<Eigen::Vector3d> compose_finger_poses(const vx::PerFinger<vx::RigidTransform>& distal_links,
                                                    const vx::PerFinger<CoilPlacement>& coils) {
  vx::PerFinger<Eigen::Vector3d> points;
  for (int finger = 0; finger < vx::kFingerCount; ++finger) {
    const CoilPlacement& coil = coils[finger];
    // The shift is added before the link's pose is applied, so it turns with the finger. Links
    // taken once can serve for trying many placements.
    const Eigen::Vector3d on_link = coil_point(finger, coil.mount, coil.dip_to_tip_m) + coil.shift_m;
    points[finger] = distal_links[finger] * on_link;
  }
  return points;
}

}  // namespace vx_ik
