// The calibration's gestures as the simulated wearer performs them, recorded and read back like real ones.
//
// The coil poses are the truth with a tracker's jitter on top; the tracking runtime takes no part.
#pragma once

#include "calib/data/calib_ik_config.h"
#include "calib/data/coil_rot_context.h"
#include "calib/data/recording.h"
#include "calib/data/session.h"
#include "sim/gestures.h"
#include "sim/hand.h"
#include "support/files.h"

namespace vx_test {

struct RecordingConditions {
  double position_jitter_mm = 0.1;  ///< Standard deviations, per axis.
  double orientation_jitter_deg = 0.1;

  /// What Stage1 and CoilRot assume: fingers that bend without drawing together, and IMUs that sit exactly straight in
  /// their modules. Ordinarily both are a few degrees off.
  bool textbook = false;
};

class SimulatedGestures {
 public:
  /// Records all eight gestures, performed well. Equal arguments give equal recordings.
  explicit SimulatedGestures(vx_sim::HandGeometry hand, RecordingConditions conditions = {});

  const vx_sim::HandGeometry& hand() const { return hand_; }
  const vx_calib::GesturePaths& paths() const { return recorder_.paths(); }

  /// How the wearer performs the gesture.
  vx_sim::Motion motion(vx_calib::CalibGesture gesture) const;

  /// Replaces the gesture's archive by one of this motion.
  void record(vx_calib::CalibGesture gesture, const vx_sim::Motion& motion);

  vx_calib::CalibSession session(vx_calib::CalibGesture gesture) const;

  /// The seed that the engine starts from.
  vx_calib::HandSeed seed() const;

  /// What the engine hands to Stage3 and Stage4: the outcome of Stage1, Stage2 and CoilRot. Throws when one fails.
  vx_calib::CoilRotContext context_after_coil_rot() const;

 private:
  vx_sim::HandGeometry hand_;
  RecordingConditions conditions_;
  TempDir directory_;
  vx_calib::GestureRecorder recorder_;
};

vx_calib::CalibIkConfig builtin_calib_config();

}  // namespace vx_test
