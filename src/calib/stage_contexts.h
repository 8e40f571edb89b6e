// How the hand's geometry travels from the seed through the stages and back into a seed.
#pragma once

#include <optional>
#include <string_view>

#include "base/result.h"
#include "calib/data/coil_rot_context.h"
#include "calib/data/hand_seed.h"
#include "calib/stages/coil_rot.h"
#include "calib/stages/stage1.h"
#include "calib/stages/stage2.h"

namespace vx_calib {

/// The seed for that hand, with mean adult bones in place of its own: the searches are laid out around those.
HandSeed starting_seed(HandSeed seed, vx::Hand hand);

/// What the bones are fitted from.
CoilRotContext context_after_coil_rot(const HandSeed& seed, const Stage1Result& stage1, const Stage2Result& stage2,
                                      const CoilRotResult& coil_rot);

/// Where the transmitter sits on the hand. Every result that goes into one hand calibration is fitted with the same.
struct Placement {
  Eigen::Matrix3d base_rotation;
  Eigen::Vector3d base_position;

  bool operator==(const Placement& other) const {
    return base_rotation == other.base_rotation && base_position == other.base_position;
  }
};

Placement placement_of(const CoilRotContext& context);

/// What the thumb is fitted from: the coils as CoilRot left them, and the transmitter where the finger fit placed it.
CoilRotContext context_for_thumb(CoilRotContext after_coil_rot, const CoilRotContext& after_stage3);

/// The four fingers and the thumb are fitted apart. This is the first context with the thumb of the second.
CoilRotContext with_thumb_of(CoilRotContext after_stage3, const CoilRotContext& after_stage4);

/// `seed` with all that was fitted. Refuses results that were fitted with the transmitter in different places: their
/// bones would belong to different hands.
vx::Result<HandSeed> fitted_seed(HandSeed seed, const CoilRotContext& after_stage3, const CoilRotContext& after_stage4,
                                 const std::optional<CoilRotContext>& after_stage5);

inline constexpr std::string_view kMixedPlacementsText =
    "finalize needs stage results fitted at one transmitter placement";

}  // namespace vx_calib
