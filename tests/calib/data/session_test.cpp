/*
 * Writes calibration sessions with NumPy and loads them back, so the reader meets archives made by
 * that library itself. The Python prelude holds one good set of arrays, and a test changes some
 * members before `save` makes an .npz file in a temporary directory. Loading gives either a
 * session, whose units, axes and types are compared, or an error, whose exact text is. The
 * trimming test builds its session in memory and needs no Python.
 */
#include "calib/data/session.h"

#include <fmt/core.h>
#include <gmock/gmock.h>

#include "geometry/rotation.h"
#include "ik/model/axis_map.h"
#include "support/errors.h"
#include "support/numeric.h"
#include "support/python.h"

namespace vx_calib {
namespace {

using Eigen::Vector3d;
using vx_ik::embedded_fnim_json;
using vx_test::error_of;
using vx_test::kNoError;
using vx_test::near;

/// `save(name, **changes)` writes a good session of 100 frames with some members replaced, or left out by `None`.
constexpr std::string_view kSavePrelude = R"(
n = 100
good = dict(
    schema_version=2, hand=b'left', seq=np.arange(n), monotonic_ns=1000 * np.arange(n), phase_id=np.full(n, 3, 'i4'),
    coil_pos_mm=np.arange(n * 15.0).reshape(n, 5, 3), coil_quat_xyzw=np.tile([0, 0, 2.0, 2.0], (n, 5, 1)),
    imu_acc_g=np.tile([0.1, 0.2, 1], (n, 5, 1)), imu_gyro_dps=-np.arange(n * 15.0).reshape(n, 5, 3),
    tx_ahrs_quat_xyzw=np.tile([0.1, 0.2, 0.3, 0.9], (n, 1)),
    coil_valid=np.ones((n, 5), 'u1'), imu_valid=np.ones((n, 5), 'u1'), tx_ahrs_valid=np.ones(n, 'u1'))
def save(name, how=np.savez, **changes):
    how(name, **{key: value for key, value in {**good, **changes}.items() if value is not None})
def spoiled(key, value):
    array = good[key].copy()
    array.flat[-1] = value
    return array
)";

// The loose archive holds the same session in other types and shapes, such as a flat float
// `coil_valid` and a boolean `imu_valid`. Its phase 3 + 2**32 must read as 3, so the low 32 bits
// are what count.
TEST(Session, LoadsNumPyArchivesIntoTheModelsAxes) {
  const vx_test::TempDir directory;
  ASSERT_TRUE(run_numpy(directory, std::string(kSavePrelude) + R"(
save('stored')
save('deflated', np.savez_compressed)
save('loose', schema_version=np.int32(2), hand=b'Left ', phase_id=np.full(n, 3 + 2**32), coil_valid=np.ones(5 * n),
     imu_valid=np.ones((n, 5), bool), obs_frame=b'runtime_rfu_mm_xyzw')
)"));
  for (const char* name : {"stored.npz", "deflated.npz", "loose.npz"}) {
    SCOPED_TRACE(name);
    const auto session = load_calib_session(directory / name, embedded_fnim_json());
    ASSERT_EQ(error_of(session), kNoError);
    EXPECT_EQ(session->hand, vx::Hand::kLeft);
    EXPECT_EQ(session->n_frames(), 100);
    EXPECT_EQ(session->monotonic_ns[2], 2000);

    // The map negates x and swaps y and z, so a quarter turn about z becomes one about y.
    const vx::Pose& coil = session->coils[2][vx::kIndex];
    // The coil's numbers start at 2 * 15 + 1 * 3 = 33, so the file holds (33, 34, 35) mm.
    EXPECT_TRUE(near(coil.position, Vector3d(-0.033, 0.035, 0.034), 1e-15));
    // The stored quaternion (0, 0, 2, 2) is not of unit length, so this also needs the loader to
    // normalise it.
    EXPECT_TRUE(near(coil.orientation.matrix(), vx::euler_deg_to_rotation({0, 90, 0}), 1e-12));

    const FrameSignals& signals = session->signals[2];
    EXPECT_EQ(signals.seq, 2);
    EXPECT_EQ(signals.phase_id, 3);
    EXPECT_EQ(signals.imus[vx::kIndex].acc_g, Vector3d(0.1, 0.2, 1));
    EXPECT_EQ(signals.imus[vx::kIndex].gyro_dps, Vector3d(-33, -34, -35));
    // The squared norm is 0.95, so the exact match shows that this quaternion is reordered but not
    // normalised.
    EXPECT_THAT(vx::to_wxyz(signals.tx_ahrs_quat), testing::ElementsAre(0.9, 0.1, 0.2, 0.3));
  }
}

TEST(Session, RefusesWhatTheStagesCannotUse) {
  // Where a case spoils two members, the message shows which check comes first: the version before
  // missing keys, and those before the value of the hand. `spoiled` changes the last element
  // alone, so a check has to reach the end of the array. Four valid transmitter frames are too
  // sparse; five pass that check and fail the next. In the last case half of the 500 magnitudes
  // are 1 and half are 1000, and the upper median is reported.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"schema_version=None", "calib session v2: missing key 'schema_version'"},
      {"schema_version=3, hand=None", "schema_version==2 required, got 3"},
      {"schema_version=np.int16(2)", "bad schema_version dtype"},
      {"schema_version=np.zeros(0, 'i8')", "empty schema_version"},
      {"imu_valid=None, hand=b'x'", "calib session v2: missing key 'imu_valid'"},
      {"obs_frame=b'runtime_rfu_m_xyzw'", "obs_frame 'runtime_rfu_m_xyzw' != runtime_rfu_mm_xyzw"},
      {"hand=b'Rights'", "hand must be left|right, got 'rights'"},
      {"seq=np.arange(n, dtype='i4')", "seq: unexpected itemsize 4 want 8"},
      {"monotonic_ns=np.arange(n, dtype='f8')", "monotonic_ns: unsupported dtype <f8"},
      {"phase_id=np.ones(n, 'i2')", "phase_id: bad dtype"},
      {"seq=np.arange(0)", "empty session"},
      {"monotonic_ns=np.arange(n - 1)", "seq/mono/phase length mismatch"},
      {"coil_pos_mm=np.zeros((n, 15))", "coil_pos_mm shape/dtype"},
      {"coil_pos_mm=np.zeros((n, 5, 3), 'i8')", "coil_pos_mm: unsupported dtype <i8"},
      {"coil_quat_xyzw=np.ones((n, 5, 4), '>f8')", "coil_quat_xyzw: unsupported dtype >f8"},
      {"imu_gyro_dps=np.zeros((n, 5, 3), 'f4')", "imu_gyro_dps shape/dtype"},
      {"coil_valid=np.ones(n)", "coil_valid: size mismatch"},
      {"tx_ahrs_valid=np.arange(n) < 4", "tx_ahrs_valid too sparse"},
      {"tx_ahrs_valid=np.arange(n) < 5", "95/100 frames lack 5x coil_valid + 5x imu_valid + tx_ahrs_valid"},
      {"coil_valid=spoiled('coil_valid', 0)", "1/100 frames lack 5x coil_valid + 5x imu_valid + tx_ahrs_valid"},
      {"imu_valid=spoiled('imu_valid', 0)", "1/100 frames lack 5x coil_valid + 5x imu_valid + tx_ahrs_valid"},
      {"coil_pos_mm=spoiled('coil_pos_mm', np.inf)", "non-finite coil_pos_m after axis map"},
      {"coil_quat_xyzw=spoiled('coil_quat_xyzw', np.nan)", "non-finite coil_quat_wxyz after axis map"},
      {"imu_gyro_dps=spoiled('imu_gyro_dps', np.nan)", "non-finite imu_acc_g / imu_gyro_dps"},
      {"imu_acc_g=np.tile([0, 0, 20.0], (n, 5, 1))", kNoError},
      {"imu_acc_g=np.repeat([[0, 0, 1.0], [600, 0, 800]], 250, 0).reshape(n, 5, 3)",
       "imu_acc_g median |a|=1000.000000 looks like ADC, expected physical g (~1)"},
  };
  const vx_test::TempDir directory;
  std::string script(kSavePrelude);
  // One Python run writes the whole table; the index of a case is its file name, which pairs it
  // with its message below.
  for (size_t i = 0; i < std::size(cases); ++i) script += fmt::format("save('{}', {})\n", i, cases[i].first);
  ASSERT_TRUE(run_numpy(directory, script));
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(error_of(load_calib_session(directory / fmt::format("{}.npz", i), embedded_fnim_json())), cases[i].second)
        << cases[i].first;
  }
}

TEST(Session, FallsBackOnTheAxisMapThatTheArchiveNames) {
  const vx_test::TempDir directory;
  ASSERT_TRUE(run_numpy(directory, std::string(kSavePrelude) + "save('bare')\nsave('named', fnim_json=b'map.json')"));
  const vx_test::ScopedWorkingDirectory inside(directory.path());
  EXPECT_EQ(error_of(load_calib_session("bare.npz", "")), "fnim_json_path empty and npz has no fnim_json metadata");
  // The name from the archive is resolved in the working directory at load time: the same archive
  // loads once map.json has been written there.
  EXPECT_EQ(error_of(load_calib_session("named.npz", "")), "cannot open fnim JSON: map.json");
  vx_test::write_text("map.json", embedded_fnim_json());
  EXPECT_EQ(load_calib_session("named.npz", "")->fnim_source, "map.json");
}

TEST(Session, TrimKeepsTheDurationButNeverTooFewFrames) {
  CalibSession whole;
  // These are 5 s at 120 Hz. The stamps start at 77, so a duration counted from zero would lose
  // frame 300 in the 2.5 s case.
  for (int64_t frame = 0; frame < 600; ++frame) whole.monotonic_ns.push_back(77 + frame * 1'000'000'000 / 120);
  whole.coils.resize(600);
  whole.signals.resize(600);

  // One second holds 121 frames and is raised to the minimum of 210, while 2.5 s ends exactly on
  // frame 300, which is included. 1e300 s is beyond what int64 nanoseconds can hold and must still
  // mean the whole session.
  const std::pair<double, size_t> cases[] = {{0.0, 600}, {-1.0, 600}, {1.0, 210},
                                             {2.5, 301}, {10.0, 600}, {1e300, 600}};
  for (const auto& [duration_s, kept] : cases) {
    CalibSession session = whole;
    trim_calib_session(session, 210, duration_s);
    EXPECT_THAT((std::array{session.monotonic_ns.size(), session.coils.size(), session.signals.size()}),
                testing::Each(kept))
        << duration_s;
  }
}

}  // namespace
}  // namespace vx_calib
