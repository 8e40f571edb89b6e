// How the hand's geometry travels from the seed through the stages and back into a seed.
#pragma once

#include <optional>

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

/// The four fingers and the thumb are fitted apart. This is the first context with the thumb of the second.
CoilRotContext with_thumb_of(CoilRotContext after_stage3, const CoilRotContext& after_stage4);

/// `seed` with all that was fitted.
HandSeed fitted_seed(HandSeed seed, const CoilRotContext& after_stage3, const CoilRotContext& after_stage4,
                     const std::optional<CoilRotContext>& after_stage5);

}  // namespace vx_calib
