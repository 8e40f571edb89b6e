/*
 * Decides when the position predictor is loaded and from which directory, and keeps the outcome
 * for later calls. `attempted_` makes one attempt count until a new directory or
 * `reset_for_loading` clears it, so a failing load is not repeated on every call. The predictor's
 * status or error is reported only by the call that makes the attempt.
 */
#include "magsensor/orientation/mlp_setup.h"

#include "base/log.h"
#include "base/text.h"
#include "magsensor/orientation/mlp_files.h"

namespace velmora_magsensor {

void MlpSetup::setMlpModelDirectory(std::string directory, std::optional<vx::Hand> hand,
                                    std::shared_ptr<const vx::CheckedFolder> folder) {
  dir_configured_ = std::move(directory);
  folder_configured_ = std::move(folder);
  // The next `ensureMlp` loads from the new place. Without a hand, that waits for a later call.
  attempted_ = false;
  if (hand) ensureMlp(*hand);
}

void MlpSetup::reset_for_loading() {
  predictor_.resetPrediction();
  // The models stay loaded until the next attempt, which clearing this flag allows.
  attempted_ = false;
  dir_.clear();
  error_.clear();
}

bool MlpSetup::ensureMlp(vx::Hand hand, Lines* notes, Lines* warnings) {
  if (attempted_) return predictor_.enabled();
  attempted_ = true;

  if (const vx::Result<> outcome = attempt(hand); !outcome) {
    error_ = outcome.error();
    vx::verbose_log("position prediction is off: {}\n", error_);
    vx::add_line(warnings, error_);
    return false;
  }
  error_.clear();
  vx::add_line(notes, predictor_.statusText());
  return true;
}

void MlpSetup::initMlp(vx::Hand hand, Lines* notes, Lines* warnings) {
  // The note is added on repeated calls too, unlike the text of the failure itself.
  if (!ensureMlp(hand, notes, warnings)) {
    vx::add_line(notes, "Mag-interference position prediction is unavailable until MLP is loaded.");
  }
}

vx::Result<> MlpSetup::attempt(vx::Hand hand) {
  // A configured directory is used as given, and the search runs only without one.
  const std::string directory = dir_configured_.empty() ? find_mlp_model_dir() : dir_configured_;
  if (directory.empty()) {
    predictor_.release();  // Models from an earlier attempt may be those of the other hand.
    return vx::Failure{
        "MLP model directory not found. Deploy mlp/*.tflite next to the host executable (scaler JSON is embedded in "
        "the lib) or call setMlpModelDirectory() before processBytes()."};
  }
  const vx::Result<> outcome =
      folder_configured_ ? predictor_.init(*folder_configured_, directory, hand) : predictor_.init(directory, hand);
  if (!outcome) {
    return vx::Failure{"MLP predictor disabled: " + outcome.error()};
  }
  dir_ = directory;
  return {};
}

}  // namespace velmora_magsensor
