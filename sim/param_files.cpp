/*
 * Writes glove parameters as text, one line per key with its values after it, separated by commas.
 * Small helpers each return finished lines, and the public functions join them into a
 * transmitter's text, a receiver's text, or one text for both. The receiver's moment scale is
 * either a line of its own or already multiplied into the transmitter's moments, depending on
 * which text is made. write_param_files puts the separate texts on disk.
 */
#include "sim/param_files.h"

#include <fmt/format.h>

#include <stdexcept>
#include <string_view>

#include "base/files.h"
#include "sim/sample.h"

namespace vx_sim {
namespace {

/// Lists a matrix column by column.
std::string line(std::string_view key, const Eigen::MatrixXd& values) {
  // Eigen stores this type by columns without gaps, so a matrix with rows 1 2 and 3 4 is written
  // as 1,3,2,4. A column passed in is first copied into a matrix of its own, which makes its
  // values contiguous. Twelve significant digits are kept.
  return fmt::format("{},{:.12g}\n", key, fmt::join(values.data(), values.data() + values.size(), ","));
}

template <size_t N>
std::string line(std::string_view key, const std::array<std::array<double, N>, 3>& per_coil) {
  Eigen::Matrix<double, N, 3> values;
  // Each coil becomes a column, so its N values stand together in the line, coil after coil.
  for (int coil = 0; coil < 3; ++coil) values.col(coil) = Eigen::Matrix<double, N, 1>(per_coil[coil].data());
  return line(key, values);
}

std::string frame_lines(std::string_view position_key, std::string_view attitude_key, const vx::RigidTransform& frame) {
  Eigen::Matrix4d homogeneous = Eigen::Matrix4d::Identity();
  // The fourth row stays 0 0 0 1. Listed by columns, the translation is therefore values 13 to 15
  // of the 16, followed by the 1.
  homogeneous.topRows<3>() << frame.rotation, frame.translation;
  return line(position_key, homogeneous) + line(attitude_key, frame.rotation);
}

std::string source_lines(const TransmitterParams& transmitter, const Eigen::Vector3d& moment_scale) {
  // The diagonal product scales whole columns: column j of the moments is multiplied by entry j of
  // the scale.
  return line("M_tx", transmitter.moments * moment_scale.asDiagonal()) + line("n_exp", transmitter.falloff) +
         line("c_y", transmitter.coil_centres_m.col(1)) + line("c_z", transmitter.coil_centres_m.col(2)) +
         line("Q_quad", transmitter.quadrupoles) + line("O3", transmitter.octupoles) +
         line("Ric_tx", transmitter.coils_from_imu);
}

std::string imu_lines(const ReceiverParams& receiver) {
  // Without a calibration the keys are left out altogether, not written with neutral values.
  if (!receiver.imu_calibrated) return {};
  return fmt::format("imu_rate_hz,{}\n", kSampleRateHz) + line("imu_R_ic", receiver.imu_from_coil) +
         line("imu_acc_scale", receiver.acc_scale) + line("imu_acc_bias", receiver.acc_bias_g) +
         line("imu_gyro_bias", receiver.gyro_bias_dps);
}

std::string sensor_lines(const ReceiverParams& receiver, const vx::RigidTransform& output_frame) {
  return line("K_rx", receiver.gain) + line("d_ry", receiver.coil_centres_m.col(1)) +
         line("d_rz", receiver.coil_centres_m.col(2)) + line("bias", receiver.bias) +
         line("C_elec", receiver.crosstalk) + line("R_ortho", receiver.mixing) +
         frame_lines("T_pos_rigid", "R_att_rigid", output_frame) + imu_lines(receiver);
}

std::filesystem::path written(std::filesystem::path path, std::string_view text) {
  if (!vx::replace_file(path, vx::bytes_of(text))) throw std::runtime_error("cannot write " + path.string());
  return path;
}

}  // namespace

std::string transmitter_text(const TransmitterParams& transmitter) {
  return source_lines(transmitter, Eigen::Vector3d::Ones()) +
         frame_lines("dT_frame", "dR_frame", transmitter.tx_from_coils_mm);
}

std::string receiver_text(const ReceiverParams& receiver) {
  // The scale gets its own line here because transmitter_text writes the moments unscaled.
  return sensor_lines(receiver, {}) + line("t_coil", receiver.moment_scale);
}

std::string channel_text(const TransmitterParams& transmitter, const ReceiverParams& receiver) {
  // With one receiver known, its scale goes into the moments, so there is no t_coil line; the
  // transmitter's frame takes the place of the default one under the rigid keys.
  return source_lines(transmitter, receiver.moment_scale) + sensor_lines(receiver, transmitter.tx_from_coils_mm);
}

// The transmitter's path comes first, so channel i is at index i + 1. A failed write throws and
// leaves the files before it in place.
std::vector<std::filesystem::path> write_param_files(const GloveParams& params,
                                                     const std::filesystem::path& directory) {
  static_cast<void>(vx::make_directories(directory));  // A failure shows as a file that cannot be written.
  std::vector paths = {written(directory / "tx.param", transmitter_text(params.transmitter))};
  for (int channel = 0; channel < vx::kChannelCount; ++channel) {
    paths.push_back(written(directory / fmt::format("rx_{}.param", channel), receiver_text(params.receivers[channel])));
  }
  return paths;
}

}  // namespace vx_sim
