/*
 * Follows calibration data from text to the settings of an estimator. Lines are split into a key
 * and numbers, the transmitter's and the receiver's lines are merged into one list, and the result
 * becomes `ChannelModelParams` and then a `ChannelEstimatorConfig`. Files enter this path as plain
 * text or enciphered behind a magic header, and both kinds are written to temporary directories
 * here. Many expected values are worked out by hand from matrices listed column by column.
 */
#include <gmock/gmock.h>

#include "base/bytes.h"
#include "geometry/rotation.h"
#include "magsensor/field/calibration_files.h"
#include "magsensor/field/calibration_merge.h"
#include "magsensor/field/estimator_config.h"
#include "support/files.h"
#include "support/numeric.h"
#include "support/process.h"

namespace velmora_magsensor {
namespace {

using Eigen::Matrix3d;
using Eigen::Vector3d;
using testing::ElementsAre;
using vx_test::near;

Matrix3d turned_deg(double angle_deg) {
  return Eigen::AngleAxisd(angle_deg * vx::kRadPerDeg, Vector3d(1, 2, 3).normalized()).toRotationMatrix();
}

// The magic stays readable, and the key stream starts at the first byte after it. The function
// that deciphers also enciphers, because applying the same stream twice gives the text back.
std::string enciphered(std::string_view text) { return std::string(kMpb1Magic) + apply_mpb1_key_stream(text); }

auto throws(const std::string& message) { return testing::ThrowsMessage<std::runtime_error>(testing::StrEq(message)); }

TEST(CalibrationText, BlankAndUnreadableFieldsAreSkipped) {
  // The key is the first field that is not blank. A number may have text behind it, so `12ab`
  // counts as 12, while `abc` and the values too large or too small for a double are dropped
  // without leaving a gap. `-0x1p-1` is hexadecimal for -0.5.
  const CsvLine line = parse_csv_line(", \t, M_tx ,12ab,,abc,1e999,1e-999, -0x1p-1 ,+.5\r");
  EXPECT_EQ(line.key, "M_tx");
  EXPECT_THAT(line.values, ElementsAre(12, -0.5, 0.5));
  // Only a carriage return directly before the line feed goes; the one inside " b \r" stays. The
  // final line feed does not start another, empty line.
  EXPECT_THAT(split_lines("a\r\n\n b \r\r\nc\n"), ElementsAre("a", "", " b \r", "c"));
}

TEST(ChannelModel, MatricesAreListedByColumnAndDerivedFieldsFollow) {
  // The tenth number of `K_rx`, 99, is ignored. `Q_quad` has five numbers for each tensor, in the
  // order xx, yy, xy, xz, yz; zz follows from a trace of zero, so 1 and 2 give -3.
  const ChannelModelParams params =
      parse_channel_model({"K_rx,1,0,0,2,1,0,0,0,2,99", "c_z,7,8,9", "Q_quad,0,0,0,0,0,1,2,3,4,5",
                           "T_pos_rigid,1,0,0,0,0,1,0,0,0,0,1,0,4,5,6,1", "O3,0,0,0,0,0,0,0,8"});
  EXPECT_EQ(params.K_rx, Matrix3d({{1, 2, 0}, {0, 1, 0}, {0, 0, 2}}));
  EXPECT_EQ(params.K_rx_inv, Matrix3d({{1, -2, 0}, {0, 1, 0}, {0, 0, 0.5}}));
  // The squares of the entries 1, 2, 1 and 2 add up to 10, which is divided by the three columns
  // before the root is taken.
  EXPECT_DOUBLE_EQ(params.k_rx_rms, std::sqrt(10.0 / 3));
  EXPECT_EQ(params.tx_coil_offsets, Matrix3d({{0, 0, 7}, {0, 0, 8}, {0, 0, 9}}));
  EXPECT_EQ(params.Q_tensors[1], Matrix3d({{1, 3, 4}, {3, 2, 5}, {4, 5, -3}}));
  EXPECT_EQ(params.T_pos_rigid.col(3), Eigen::Vector4d(4, 5, 6, 1));
  // The eighth number is the first of the second column, so a column of `O3` has seven rows.
  EXPECT_EQ(params.O3(0, 1), 8);
  EXPECT_FALSE(params.has_imu_R_ic);
}

TEST(ChannelModel, AShortLineZeroesAMatrixButOnlyOverwritesTheHeadOfAVector) {
  const ChannelModelParams params =
      parse_channel_model({"n_exp,2", "c_y,1,2", "c_y,5", "K_rx,1,2", "R_ortho,none", "m_tx,1,1,1,1,1,1,1,1,1", ""});
  // Vectors keep what a short line does not reach: `n_exp` has 3 as its default, and the second
  // `c_y` line replaces the 1 but leaves the 2.
  EXPECT_EQ(params.n_exp, Vector3d(2, 3, 3));
  EXPECT_EQ(params.tx_coil_offsets.col(1), Vector3d(5, 2, 0));
  EXPECT_EQ(params.K_rx, Matrix3d::Zero());
  // The inverse is derived even from the zeroed matrix, so a user of `K_rx_inv` may meet values
  // that are not finite.
  EXPECT_FALSE(params.K_rx_inv.allFinite());
  // A line without a single number leaves the matrix as it was. Keys are also case-sensitive, so
  // `m_tx` does not set `M_tx`.
  EXPECT_EQ(params.R_ortho, Matrix3d::Identity());
  EXPECT_EQ(params.M_tx, Matrix3d::Zero());
}

TEST(ChannelModel, AMountingFarFromNominalIsReplaced) {
  // The limit lies between 9.9° and 10.1° from nominal. Beyond it the nominal mounting itself is
  // used, hence 0° kept, and `has_imu_R_ic` is still set.
  for (const auto& [angle_deg, kept_deg] : {std::pair{9.9, 9.9}, {10.1, 0.0}}) {
    const ChannelModelParams params =
        parse_channel_model({format_key_line("imu_R_ic", kNominalImuRic * turned_deg(angle_deg)),
                             format_key_line("Ric_tx", turned_deg(angle_deg))});
    EXPECT_TRUE(params.has_imu_R_ic);
    EXPECT_TRUE(near(params.imu_R_ic, kNominalImuRic * turned_deg(kept_deg), 1e-9));
    EXPECT_TRUE(near(params.Ric_tx, turned_deg(kept_deg), 1e-9));
  }
  // A later short line undoes a good one: it zeroes the matrix and clears the flag. It does not
  // bring in the nominal mounting, as too large an angle does.
  const ChannelModelParams unset =
      parse_channel_model({format_key_line("imu_R_ic", kNominalImuRic), "imu_R_ic,1", "Ric_tx,1"});
  EXPECT_FALSE(unset.has_imu_R_ic);
  EXPECT_EQ(unset.imu_R_ic, Matrix3d::Zero());
  EXPECT_EQ(unset.Ric_tx, Matrix3d::Zero());
}

TEST(CalibrationMerge, AppliesTheCorrectionsAndLetsTheReceiverWin) {
  const CalibrationLines tx = {"M_tx,1,2,3,4,5,6,7,8,9",
                               "dR_frame,0,1,0,-1,0,0,0,0,1",
                               "dT_frame,0,1,0,0,-1,0,0,0,0,0,1,0,10,0,0,1",
                               " n_exp , 3.10",
                               "bias,1",
                               "unknown,1"};
  const CalibrationLines rx = {"imu_calib_marker,yes",
                               "R_att_rigid,1,0,0,0,0,1,0,-1,0",
                               "bias,2",
                               "bias,3",
                               "T_pos_rigid,1,0,0,0,0,1,0,0,0,0,1,0,0.123456789012,0,0.00001,1",
                               "t_coil,1,0.5,2"};
  // `t_coil` scales the columns of `M_tx`: 4,5,6 times 0.5 gives 2,2.5,3. The frame corrections
  // multiply from the left, so a quarter turn about z plus 10 along x takes the translation
  // (0.123456789, 0, 1e-05) to (10, 0.123456789, 1e-05). Numbers that were computed are written
  // with nine significant digits, while untouched lines keep their text, spaces included. The
  // corrections themselves and unknown keys are left out.
  EXPECT_THAT(merge_frame_delta(tx, rx), ElementsAre("bias,3", "M_tx,1,2,3,2,2.5,3,14,16,18", " n_exp , 3.10",
                                                     "T_pos_rigid,0,1,0,0,-1,0,0,0,0,0,1,0,10,0.123456789,1e-05,1",
                                                     "R_att_rigid,0,1,0,0,0,1,1,0,0", "imu_calib_marker,yes"));

  // Two factors are too few, so the line is not even reformatted. An `M_tx` from the receiver is
  // taken unscaled, although three valid factors stand beside it.
  EXPECT_THAT(merge_frame_delta({"M_tx,1.0"}, {"t_coil,2,2"}), ElementsAre("M_tx,1.0"));
  EXPECT_THAT(merge_frame_delta(tx, {"t_coil,2,2,2", "M_tx,7"}), testing::Contains("M_tx,7"));
}

TEST(CalibrationFiles, BothFormsReadAlike) {
  const vx_test::TempDir dir;
  const std::string text = "n_exp,2.5\r\nbias,1\n";
  vx_test::write_text(dir / "plain", text);
  vx_test::write_text(dir / "secret", enciphered(text));
  EXPECT_THAT(vx_test::read_text(dir / "secret"), testing::Not(testing::HasSubstr("n_exp")));
  for (const char* name : {"plain", "secret"}) {
    EXPECT_THAT(read_calibration_lines(dir / name), ElementsAre("n_exp,2.5", "bias,1"));
    // The text has no sections, so it serves whatever channel is asked for, here 4.
    EXPECT_EQ(load_channel_model(dir / name, 4).n_exp[0], 2.5);
  }
  EXPECT_THAT([&] { read_mpb1_text(dir / "plain"); }, throws("Missing MPB1 magic header: " + (dir / "plain").string()));
  EXPECT_THAT([] { read_mpb1_text("/missing"); }, throws("Cannot open bundle: /missing"));
  EXPECT_THAT([] { read_calibration_lines("/missing"); }, throws("Cannot open calibration file: /missing"));
}

TEST(CalibrationFiles, TheKeyStreamIsXorshift32LowByteFirst) {
  // Zero bytes come back as the bare key stream. Its first four bytes are the generator's state,
  // from which the next four must follow.
  const std::string stream = apply_mpb1_key_stream(std::string(8, '\0'));
  uint32_t x = vx::load_le<uint32_t>(vx::bytes_of(stream), 0);
  // A state of zero would stay zero for good, and the comparison below would then prove nothing.
  EXPECT_NE(x, 0U);
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  EXPECT_EQ(vx::load_le<uint32_t>(vx::bytes_of(stream), 4), x);
}

TEST(CalibrationFiles, ABundleGivesEachChannelItsOwnSection) {
  const vx_test::TempDir dir;
  // The `bias` in front of the first section belongs to no channel. The header of channel 1 has a
  // space behind it, channel 2 is absent and channel 4 is never closed, so none of these three is
  // found.
  const std::string text =
      "bias,9\nCHANNEL 0\nn_exp,2\nEND_CHANNEL\nCHANNEL 1 \nn_exp,4\nEND_CHANNEL\n"
      "CHANNEL 3\r\nn_exp,5\r\nEND_CHANNEL\r\nCHANNEL 4\nn_exp,6\n";
  vx_test::write_text(dir / "bundle", enciphered(text));
  EXPECT_EQ(load_channel_model(dir / "bundle", 0).n_exp[0], 2);
  EXPECT_EQ(load_channel_model(dir / "bundle", 3).n_exp[0], 5);
  EXPECT_EQ(load_channel_model(dir / "bundle", 0).bias[0], 0);
  for (const int channel : {1, 2, 4}) {
    EXPECT_THAT([&] { load_channel_model(dir / "bundle", channel); },
                throws("Channel " + std::to_string(channel) + " not found in calibration bundle."));
  }
  vx_test::write_text(dir / "plain", text);
  // All the lines are read in turn, and the last `n_exp` wins.
  EXPECT_EQ(load_channel_model(dir / "plain", 0).n_exp[0], 6) << "plain text has no sections";
}

TEST(CalibrationFiles, ANameEndsInItsChannel) {
  // The channel is a single digit from 0 to 5 at the end of the name, before any extension. Digits
  // in a directory do not count, and `rx_14` is not taken for channel 4.
  const std::pair<const char*, std::optional<int>> cases[] = {{"calib_parameters_3.csv", 3},
                                                              {"CALIB_PARAMETERS_0.CSV", 0},
                                                              {"a1/rx_4.param", 4},
                                                              {"5", 5},
                                                              {"rx_14.csv", {}},
                                                              {"calib_parameters_6.csv", {}},
                                                              {"2/tx.param", {}},
                                                              {"", {}}};
  for (const auto& [name, channel] : cases) EXPECT_EQ(channel_index_from_filename(name), channel) << name;
}

TEST(EstimatorConfig, TakesItsCalibrationFromTheChannel) {
  ChannelModelParams params;
  params.imu_R_ic = kNominalImuRic * turned_deg(5);
  params.imu_gyro_bias = {1, 2, 3};
  params.Ric_tx = turned_deg(8);
  const ChannelEstimatorConfig config = make_estimator_config(params, true, "", 0);
  // The estimator wants the bias in radians and along the coil's axes. Turning it by the mounting
  // and converting to degrees must give back the number from the file.
  EXPECT_TRUE(near(params.imu_R_ic * config.gyro_bias_rx * vx::kDegPerRad, params.imu_gyro_bias, 1e-12));
  EXPECT_EQ(config.R_tx_tilt, params.Ric_tx);
  EXPECT_EQ(config.g_dir_tx, Vector3d::UnitZ());
  // An explicit rate comes first, then the one from the calibration, then 100.
  EXPECT_EQ(config.rate_hz, 100);
  params.imu_rate_hz = 200;
  EXPECT_EQ(make_estimator_config(params, true, "", 0).rate_hz, 200);
  EXPECT_EQ(make_estimator_config(params, true, "", 120).rate_hz, 120);
}

TEST(EstimatorConfig, ATiltFileReplacesTheTransmittersMounting) {
  const auto numbers = [](double angle_deg) { return format_key_line("", turned_deg(angle_deg)) + "\n"; };
  struct Case {
    const char* file;
    std::string text;
    double tilt_deg;
  };
  // The tilt comes from `Ric_tx_tilt.csv` beside the calibration or from the calibration file
  // itself. Numbers after the ninth do no harm, but stray text, a missing number, a NaN or an
  // angle above a limit between 4.9° and 5.1° refuses the file. The result is then no tilt at all,
  // not the 8° of `Ric_tx`.
  const Case cases[] = {{"Ric_tx_tilt.csv", numbers(4.9) + "7\n", 4.9},
                        {"channel.csv", numbers(3), 3},
                        {"other.csv", numbers(3), 0},
                        {"Ric_tx_tilt.csv", numbers(5.1), 0},
                        {"Ric_tx_tilt.csv", numbers(3) + "end\n", 0},
                        {"Ric_tx_tilt.csv", "2,0,0\n0,2,0\n0,0\n", 0},
                        {"Ric_tx_tilt.csv", "1,nan,0\n0,1,0\n0,0,1\n", 0}};
  ChannelModelParams params;
  params.Ric_tx = turned_deg(8);
  for (const Case& c : cases) {
    const vx_test::TempDir dir;
    vx_test::write_text(dir / c.file, c.text);
    EXPECT_TRUE(
        near(make_estimator_config(params, true, dir / "channel.csv", 0).R_tx_tilt, turned_deg(c.tilt_deg), 1e-9))
        << c.text;
  }
}

TEST(CalibrationText, TheHostsLocaleChangesNothing) {
  const vx_test::TempDir dir;
  vx_test::write_text(dir / "tilt", "1.5,0,0,0,1,0,0,0,1");
  const vx_test::DecimalCommaLocale locale;
  // A number written with a decimal comma would fall apart into two fields and shift the ones
  // behind it. Here 0.5 times 0.5 has to come out as 0.25.
  const CalibrationLines merged = merge_frame_delta({"M_tx,0.5,0,0,0,1,0,0,0,1"}, {"t_coil,0.5,1,1"});
  EXPECT_THAT(merged, ElementsAre("M_tx,0.25,0,0,0,1,0,0,0,1"));
  EXPECT_EQ(parse_channel_model(merged).M_tx(0, 0), 0.25);
  EXPECT_EQ(read_tilt_file(dir / "tilt").value_or(Matrix3d::Zero())(0, 0), 1.5);
}

}  // namespace
}  // namespace velmora_magsensor
