#pragma once

#include <Eigen/Core>

namespace velmora_magsensor {

/// Element (k, j) is how strongly transmitter axis k couples into receiver coil j. Stored by row: value 3k + j.
using CouplingMatrix = Eigen::Matrix<double, 3, 3, Eigen::RowMajor>;

}  // namespace velmora_magsensor
