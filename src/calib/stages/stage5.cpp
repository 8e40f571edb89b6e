/*
 * Corrects coil positions from the four pinches of the thumb against a finger. Frames are picked
 * from each recording, the transmitter biases are searched finger by finger, and the coils' z is
 * searched after them. All of this builds up in one fit object, and the context is written only
 * when the last search has ended.
 */
#include "calib/stages/stage5.h"

#include <cmath>
#include <exception>

#include "base/errors.h"
#include "calib/data/gesture.h"
#include "calib/stages/pinch_search.h"

namespace vx_calib {
namespace {

// The gestures stand in the same order as the sessions, index to little finger, so a slot names
// its recording in the error. A missing or empty one throws, which the stage turns into a failure.
std::array<CoilFrames, 4> select_frames(const PinchSessions& sessions, const CalibIkConfig::Stage5& config) {
  constexpr std::array kPinchGestures = {CalibGesture::kPinchThumbIndex, CalibGesture::kPinchThumbMiddle,
                                         CalibGesture::kPinchThumbRing, CalibGesture::kPinchThumbPinky};
  std::array<CoilFrames, 4> frames;
  for (size_t slot = 0; slot < sessions.size(); ++slot) {
    const std::string_view name = gesture_name(kPinchGestures[slot]);
    if (sessions[slot] == nullptr) vx::fail("Stage5 missing pinch session: {}", name);
    if (sessions[slot]->coils.empty()) vx::fail("Stage5 empty session: {}", name);
    frames[slot] = select_pinch_frames(*sessions[slot], config);
  }
  return frames;
}

// The bias replaces the old one, while z is a correction added to the offset already there.
void write_back(const PinchFit& fit, CoilRotContext& context) {
  context.coil_tx_bias_m = fit.tx_bias_m;
  for (const int finger : kFourFingers) {
    const double dz = fit.geometry.coil_delta[finger].z();
    if (std::abs(dz) > 1e-15) context.coil_offset_pos_m[finger].z() += dz;
  }
}

}  // namespace

vx::Result<> run_stage5(const PinchSessions& sessions, CoilRotContext& context, const std::string& urdf_uri,
                        const CalibIkConfig& config, CancelFlag cancel) try {
  throw_if_cancelled(cancel);
  PinchFit fit(urdf_uri, context, select_frames(sessions, config.stage5), config);

  for (const int finger : kFourFingers) stage5_tx_bias_search(fit, finger, cancel);
  if (config.stage5.estimate_thumb_tx_bias) stage5_tx_bias_search(fit, vx::kThumb, cancel);
  const bool moved = stage5_coil_z_search(fit, cancel);
  // A second pass is worth its time only if the first one moved a coil; there is never a third.
  if (moved) stage5_coil_z_search(fit, cancel);

  write_back(fit, context);
  return {};
} catch (const std::exception& error) {
  return vx::Failure{error.what()};
}

}  // namespace vx_calib
