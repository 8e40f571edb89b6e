// Hand calibration text through both of its readers. A tracker that accepts it must give finite poses.
#include "calib/data/hand_seed.h"
#include "fuzz/fuzz.h"
#include "sdk/hand_tracking.h"
#include "support/ideal_frame.h"

void fuzz(vx::ByteView input) {
  const std::string_view text = vx::text_of(input);
  if (const auto seed = vx_calib::parse_hand_seed_text(text)) vx_calib::write_hand_seed_toml(*seed);

  auto tracker = vx_ik::ik_tracker_create(text, vx::Hand::kRight);
  if (!tracker) return;
  vx::HandTracking tracking(vx::Hand::kRight, *vx_ik::AxisMap::from_json(vx_ik::embedded_fnim_json()),
                            std::move(tracker));
  static const vx::MagBridgeFrame frame = [] {
    vx_sim::Wearer wearer(vx::Hand::kRight);
    return vx_test::next_ideal_frame(wearer);
  }();
  for (const auto& position : tracking.track(frame).position) vx_test::require(Eigen::Vector3f(position).allFinite());
}
