// A stand-in for TensorFlow Lite that fails on demand, in the ways the real one cannot be made to.
// The environment variable FAKE_TFLITE_FAULT names the failure. A run that succeeds gives three zeros.
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

bool failing(std::string_view step) {
  const char* fault = std::getenv("FAKE_TFLITE_FAULT");
  return fault != nullptr && step == fault;
}

struct Tensor {
  std::array<float, 20> data{};
  size_t size;
};

struct Interpreter {
  Tensor input{.size = failing("small input") ? 79u : 80u};
  Tensor output{.size = failing("small output") ? 11u : 12u};
};

}  // namespace

// Objects are on the heap so that a sanitizer sees one that is leaked or deleted twice.
#pragma GCC visibility push(default)
extern "C" {

int* TfLiteModelCreate(const void*, size_t) { return new int; }
void TfLiteModelDelete(int* model) { delete model; }

/// Counts the set-ups, one for each options object.
int fake_tflite_options_created = 0;

int* TfLiteInterpreterOptionsCreate() {
  ++fake_tflite_options_created;
  return failing("options") ? nullptr : new int;
}
void TfLiteInterpreterOptionsDelete(int* options) { delete options; }
void TfLiteInterpreterOptionsSetNumThreads(int*, int32_t) {}

void* TfLiteInterpreterCreate(const int*, const int*) { return failing("interpreter") ? nullptr : new Interpreter; }
void TfLiteInterpreterDelete(void* interpreter) { delete static_cast<Interpreter*>(interpreter); }
int TfLiteInterpreterAllocateTensors(void*) { return failing("allocate") ? 1 : 0; }

int TfLiteInterpreterInvoke(void* interpreter) {
  static_cast<Interpreter*>(interpreter)->output.data[1] = failing("not finite") ? NAN : 0.0f;
  return failing("invoke") ? 1 : 0;
}

void* TfLiteInterpreterGetInputTensor(void* interpreter, int32_t) {
  return failing("input") ? nullptr : &static_cast<Interpreter*>(interpreter)->input;
}
void* TfLiteInterpreterGetOutputTensor(void* interpreter, int32_t) {
  return failing("output") ? nullptr : &static_cast<Interpreter*>(interpreter)->output;
}

void* TfLiteTensorData(void* tensor) { return failing("data") ? nullptr : static_cast<Tensor*>(tensor)->data.data(); }
size_t TfLiteTensorByteSize(void* tensor) { return static_cast<Tensor*>(tensor)->size; }
}
#pragma GCC visibility pop
