/*
 * Loads the TensorFlow Lite C library at run time, binds its functions to a table and runs models
 * through it. `load_tflite_library` opens the picked file, or without a pick an installed library,
 * then resolves the symbols and creates the options. `TfLiteNetwork::load` builds a model and an
 * interpreter from bytes in memory, and `run` copies floats in, invokes the interpreter and copies
 * floats out. Each network shares ownership of the library, so the function table stays available
 * for as long as a network needs it. Loading reports failures as text, `run` only as false.
 */
#include "magsensor/orientation/tflite.h"

#include <dlfcn.h>
#include <fmt/core.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>

#include "base/log.h"
#include "magsensor/orientation/tflite_search.h"

namespace velmora_magsensor {
namespace {

namespace fs = std::filesystem;

constexpr int kTfLiteOk = 0;

/// The library never frees its own singletons, so it stays mapped once closed: every unloading would leak them.
constexpr int kOpenFlags = RTLD_NOW | RTLD_NODELETE;

struct CloseSharedObject {
  void operator()(void* handle) const { ::dlclose(handle); }
};
using SharedObject = std::unique_ptr<void, CloseSharedObject>;

/// Loads the checked file through its descriptor. The loader knows a library by the name that it was opened by,
/// "/proc/self/fd/N", after N is closed too, and would take any file opened later as N for it. So the descriptor that
/// named a library stays open, as the library stays mapped, and names it again whenever that file is chosen.
vx::Result<SharedObject> open_file(TfLiteLibraryFile file) {
  static std::mutex mutex;
  // Never destroyed, as the libraries are never unmapped.
  static auto& names = *new std::map<TfLiteLibraryFile::Id, vx::FileDescriptor>;
  const std::lock_guard lock(mutex);

  // If this file was loaded before, `try_emplace` leaves the new descriptor unmoved, to be closed
  // with `file`, and the stored one supplies the path.
  const auto [name, added] = names.try_emplace(file.id, std::move(file.descriptor));
  const std::string path = descriptor_path(name->second);
  if (SharedObject opened{::dlopen(path.c_str(), kOpenFlags)}) {
    vx::verbose_log("tflite: loaded {}, the checked candidate\n", file.candidate.native());
    return opened;
  }
  // Only a name added by this call is dropped; an earlier one still belongs to a mapped library.
  if (added) names.erase(name);

  std::string reason = "MLP disabled: failed to load TFLite SO: " + file.candidate.string();
  if (const char* detail = ::dlerror()) reason += fmt::format(" ({})", detail);
  return vx::Failure{reason};
}

vx::Result<SharedObject> open_installed() {
  for (const char* name : kTfLiteLibraryNames) {
    // Said first: what the loader's search finds is loaded at once, and runs its code before it can be named.
    vx::verbose_log("tflite: no candidate taken; the loader searches its own folders for {}\n", name);
    if (SharedObject opened{::dlopen(name, kOpenFlags)}) {
      vx::verbose_log("tflite: no candidate taken; the loader's own search found {}\n", name);
      return opened;
    }
  }
  vx::verbose_log("tflite: no candidate taken, and the loader's own search found none by name\n");
  return vx::Failure{"MLP disabled: tensorflowlite_c shared library not found"};
}

// The cast takes the signature from the member being filled. `dlsym` cannot check it, so the
// declarations in `TfLiteApi` must agree with the library's binary interface.
template <typename Function>
bool load_tflite_symbol(void* shared_object, Function*& function, const char* name) {
  function = reinterpret_cast<Function*>(::dlsym(shared_object, name));
  return function != nullptr;
}

}  // namespace

/// Every object of the library is opaque here.
struct TfLiteApi {
  void* (*model_create)(const void* data, size_t size);
  void (*model_delete)(void* model);
  void* (*options_create)();
  void (*options_delete)(void* options);
  void (*options_set_num_threads)(void* options, int32_t count);
  void* (*interpreter_create)(const void* model, const void* options);
  void (*interpreter_delete)(void* interpreter);
  int (*allocate_tensors)(void* interpreter);
  int (*invoke)(void* interpreter);
  void* (*input_tensor)(const void* interpreter, int32_t index);
  void* (*output_tensor)(const void* interpreter, int32_t index);
  void* (*tensor_data)(const void* tensor);
  size_t (*tensor_byte_size)(const void* tensor);  ///< The only one that may be missing.

  static vx::Result<TfLiteApi> resolve(void* shared_object);

  void* data_of(const void* tensor) const { return tensor != nullptr ? tensor_data(tensor) : nullptr; }

  bool holds_floats(const void* tensor, size_t count) const {
    // Without the size function nothing can be measured and even a null tensor passes; `run` then
    // meets it through `data_of`. With the function, 12 floats of 4 bytes need a tensor of at
    // least 48 bytes.
    return tensor_byte_size == nullptr || (tensor != nullptr && tensor_byte_size(tensor) >= count * sizeof(float));
  }
};

struct TfLiteLibrary {
  // Declared first so that it is destroyed last, after `options` has been deleted by the library's
  // own function.
  SharedObject shared_object;
  TfLiteApi api;
  std::unique_ptr<void, void (*)(void*)> options;  ///< Shared by all interpreters.
};

vx::Result<TfLiteApi> TfLiteApi::resolve(void* shared_object) {
  const char* missing = nullptr;
  const auto require = [&](auto& function, const char* name) {
    // After the first missing symbol the others are not looked up, so the message names that one.
    if (missing == nullptr && !load_tflite_symbol(shared_object, function, name)) missing = name;
  };

  TfLiteApi api{};
  require(api.model_create, "TfLiteModelCreate");
  require(api.model_delete, "TfLiteModelDelete");
  require(api.options_create, "TfLiteInterpreterOptionsCreate");
  require(api.options_delete, "TfLiteInterpreterOptionsDelete");
  require(api.options_set_num_threads, "TfLiteInterpreterOptionsSetNumThreads");
  require(api.interpreter_create, "TfLiteInterpreterCreate");
  require(api.interpreter_delete, "TfLiteInterpreterDelete");
  require(api.allocate_tensors, "TfLiteInterpreterAllocateTensors");
  require(api.invoke, "TfLiteInterpreterInvoke");
  require(api.input_tensor, "TfLiteInterpreterGetInputTensor");
  require(api.output_tensor, "TfLiteInterpreterGetOutputTensor");
  require(api.tensor_data, "TfLiteTensorData");
  if (missing != nullptr) return vx::Failure{fmt::format("TFLite missing symbol: {}", missing)};

  // The result is ignored: a null pointer stays in the table and tells `holds_floats` that sizes
  // are unknown.
  load_tflite_symbol(shared_object, api.tensor_byte_size, "TfLiteTensorByteSize");
  return api;
}

vx::Result<std::shared_ptr<const TfLiteLibrary>> load_tflite_library(const fs::path& model_dir) {
  std::optional<TfLiteLibraryFile> file = find_tflite_library(model_dir);
  // A picked file that fails to load ends the attempt; the loader's own search is used only when
  // nothing was picked.
  vx::Result<SharedObject> shared_object = file ? open_file(*std::move(file)) : open_installed();
  if (!shared_object) return shared_object.failure();

  const vx::Result<TfLiteApi> api = TfLiteApi::resolve(shared_object->get());
  if (!api) return api.failure();

  TfLiteLibrary library{*std::move(shared_object), *api, {api->options_create(), api->options_delete}};
  if (!library.options) return vx::Failure{"MLP disabled: TFLite options create failed"};
  // Set before any interpreter is created from these options, to keep inference on the calling
  // thread.
  api->options_set_num_threads(library.options.get(), 1);
  return std::make_shared<const TfLiteLibrary>(std::move(library));
}

vx::Result<std::unique_ptr<TfLiteNetwork>> TfLiteNetwork::load(const std::shared_ptr<const TfLiteLibrary>& library,
                                                               vx::Bytes bytes, Size size) {
  const TfLiteApi& api = library->api;
  Handle model(api.model_create(bytes.data(), bytes.size()), api.model_delete);
  if (!model) return vx::Failure{"model load failed"};

  Handle interpreter(api.interpreter_create(model.get(), library->options.get()), api.interpreter_delete);
  // The order matters: a null interpreter must stop the chain before the first call, and the
  // tensors get their memory from the allocation.
  const bool ready = interpreter && api.allocate_tensors(interpreter.get()) == kTfLiteOk &&
                     api.holds_floats(api.input_tensor(interpreter.get(), 0), size.inputs) &&
                     api.holds_floats(api.output_tensor(interpreter.get(), 0), size.outputs);
  // Returning destroys the interpreter before the model it was built on, the reverse of their
  // declaration.
  if (!ready) return vx::Failure{"interpreter init failed"};
  // `make_unique` cannot reach the private constructor.
  return std::unique_ptr<TfLiteNetwork>(
      new TfLiteNetwork(library, std::move(bytes), std::move(model), std::move(interpreter)));
}

// `output` is written only after a successful invocation, so it keeps its old contents whenever
// this returns false.
bool TfLiteNetwork::run(std::span<const float> input, std::span<float> output) {
  const TfLiteApi& api = library_->api;
  void* input_data = api.data_of(api.input_tensor(interpreter_.get(), 0));
  if (input_data == nullptr) return false;
  // The whole span is copied, so it must hold no more floats than the `Size` given to `load`; the
  // same goes for `output`.
  std::memcpy(input_data, input.data(), input.size_bytes());

  if (api.invoke(interpreter_.get()) != kTfLiteOk) return false;

  const void* output_data = api.data_of(api.output_tensor(interpreter_.get(), 0));
  if (output_data == nullptr) return false;
  std::memcpy(output.data(), output_data, output.size_bytes());
  return true;
}

}  // namespace velmora_magsensor
