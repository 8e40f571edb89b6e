/*
 * Carries the hand's geometry between seed and stage contexts by copying fields; nothing is fitted
 * here. The still gestures' and coil rotation's results are laid over the seed, and the finger and
 * thumb fits branch from that context. Both branches must hold one transmitter placement, which is
 * checked before they are merged into a seed. The functions work on copies, so a caller's stage
 * results stay unchanged.
 */
#include "calib/stage_contexts.h"

#include "calib/fit/calib_geometry.h"

namespace vx_calib {

using vx::kThumb;

HandSeed starting_seed(HandSeed seed, vx::Hand hand) {
  seed.hand = vx::hand_name(hand);
  seed.bone_lengths = {{{45.99272222222222, 39.422333333333334, 32.85194444444445},
                        {45.76977777777778, 27.04577777777778, 20.804444444444446},
                        {48.66495652173913, 30.96860869565217, 22.120434782608694},
                        {47.641478260869576, 30.317304347826088, 21.65521739130435},
                        {36.91160493827161, 22.341234567901235, 19.427160493827163}}};
  return seed;
}

CoilRotContext context_after_coil_rot(const HandSeed& seed, const Stage1Result& stage1, const Stage2Result& stage2,
                                      const CoilRotResult& coil_rot) {
  // What the stages below do not set, such as the knuckles, comes from the seed.
  CoilRotContext context = CoilRotContext::from_seed(seed);
  context.base_rotation = stage1.base_rotation;
  context.base_position = stage2.base_translation;
  context.bone_lengths = stage2.bone_lengths;
  context.gyro_bias_dps = stage1.gyro_bias_dps;

  // The little finger's offset is estimated but not used: like the thumb's, its module counts as sitting straight.
  context.coil_offset_rpy_deg = zero_vectors();
  for (const int finger : {vx::kIndex, vx::kMiddle, vx::kRing}) {
    context.coil_offset_rpy_deg[finger] = coil_rot[finger].offset_rpy_deg;
  }
  return context;
}

Placement placement_of(const CoilRotContext& context) { return {context.base_rotation, context.base_position}; }

CoilRotContext context_for_thumb(CoilRotContext after_coil_rot, const CoilRotContext& after_stage3) {
  const Placement kept = placement_of(after_stage3);
  // Only the placement crosses over; the four fingers' newly fitted bones stay behind. Without
  // this copy, `fitted_seed` would refuse the thumb's result whenever the finger fit had moved the
  // transmitter.
  after_coil_rot.base_rotation = kept.base_rotation;
  after_coil_rot.base_position = kept.base_position;
  return after_coil_rot;
}

CoilRotContext with_thumb_of(CoilRotContext after_stage3, const CoilRotContext& after_stage4) {
  after_stage3.bone_lengths[kThumb] = after_stage4.bone_lengths[kThumb];
  after_stage3.coil_offset_rpy_deg[kThumb] = after_stage4.coil_offset_rpy_deg[kThumb];
  after_stage3.coil_offset_pos_m[kThumb] = after_stage4.coil_offset_pos_m[kThumb];
  return after_stage3;
}

vx::Result<HandSeed> fitted_seed(HandSeed seed, const CoilRotContext& after_stage3, const CoilRotContext& after_stage4,
                                 const std::optional<CoilRotContext>& after_stage5) {
  const Placement kept = placement_of(after_stage3);
  // The comparison is exact, with no tolerance: placements are meant to be copied from stage to
  // stage, so a difference in the last digit is already refused.
  if (placement_of(after_stage4) != kept || (after_stage5 && placement_of(*after_stage5) != kept)) {
    return vx::Failure{std::string(kMixedPlacementsText)};
  }
  const CoilRotContext hand = with_thumb_of(after_stage3, after_stage4);
  seed.base_rotation = hand.base_rotation;
  seed.base_position = hand.base_position;
  // A context without knuckles leaves the seed's own in place.
  if (hand.seed.palm_mcp_m) seed.palm_mcp_m = hand.seed.palm_mcp_m;
  seed.bone_lengths = hand.bone_lengths;
  seed.coil_offset_rpy_deg = hand.coil_offset_rpy_deg;
  seed.coil_offset_pos_m = hand.coil_offset_pos_m;
  if (!after_stage5) return seed;

  seed.coil_tx_bias_m = after_stage5->coil_tx_bias_m;
  // The thumb keeps its values from `after_stage4`, and every finger its coil rotation from before
  // the pinch fit.
  for (const int finger : kFourFingers) {
    seed.bone_lengths[finger] = after_stage5->bone_lengths[finger];
    seed.coil_offset_pos_m[finger] = after_stage5->coil_offset_pos_m[finger];
  }
  return seed;
}

}  // namespace vx_calib
