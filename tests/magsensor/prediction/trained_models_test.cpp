#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "magsensor/orientation/mlp_model.h"
#include "magsensor/prediction/model_directory.h"
#include "support/numeric.h"

namespace velmora_magsensor {
namespace {

using TrainedModels = vx_test::WithRealTfLite;

TEST_F(TrainedModels, AgreeWithTheTrainersForwardPass) {
  const auto library = load_tflite_library(models.path());
  ASSERT_TRUE(library) << library.error();

  std::istringstream cases(vx_test::read_text(VX_TEST_TRAINER_OUTPUTS));
  cases.ignore(1000, '\n');
  std::set<int> numbers_seen;
  for (int number; cases >> number; numbers_seen.insert(number)) {
    SCOPED_TRACE(number);
    AttitudeHistory history;
    Eigen::Vector3d expected_mm;
    for (Eigen::Quaterniond& q : history) cases >> q.w() >> q.x() >> q.y() >> q.z();
    cases >> expected_mm.x() >> expected_mm.y() >> expected_mm.z();

    const vx::Hand hand = number < vx::kFingerCount ? vx::Hand::kLeft : vx::Hand::kRight;
    const int finger = number % vx::kFingerCount;
    const vx::ByteView bytes = vx::bytes_of(builtin_mlp_model(hand, finger));
    EXPECT_EQ(bytes.size(), 7992u);
    auto network = TfLiteNetwork::load(*library, {bytes.begin(), bytes.end()}, MlpModel::kNetworkSize);
    ASSERT_TRUE(network) << network.error();
    MlpModel model(*std::move(network), (*parse_mlp_scaler_json(builtin_mlp_scaler_json(hand)))[finger]);
    EXPECT_TRUE(vx_test::near(model.run(history).value(), expected_mm, 1e-3));
  }
  EXPECT_EQ(numbers_seen.size(), 10u);
}

}  // namespace
}  // namespace velmora_magsensor
