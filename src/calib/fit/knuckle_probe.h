// The search over how far along the palm the four fingers' knuckles lie. They move together along z, in a few coarse
// steps, and a step is taken only for a clear gain: a longer finger on a shorter palm explains the coils almost as
// well.
#pragma once

#include <span>
#include <vector>

#include "calib/fit/hand_fit.h"

namespace vx_calib {

/// Starts from `mcp_reference`, wherever the fit's knuckles are, and leaves the best ones in its geometry and its
/// model. Returns whether they are other than before. The joint table is not brought up to date. A geometry without
/// knuckles is left alone.
bool coil_probe(HandFit& fit, std::span<FingerFit> fingers, const FingerVectors& mcp_reference);

/// The steps, backward first, that keep an index knuckle at `index_z_m` within the range of a hand.
std::vector<double> probe_steps(double index_z_m);

/// Gives the four fingers' knuckles the y of `source`, within its limits, and its z moved by at most one step: by
/// `shift_m`, or by what it takes to bring the index knuckle into range.
void set_four_finger_mcp(FingerVectors& knuckles, const FingerVectors& source, double shift_m);

}  // namespace vx_calib
