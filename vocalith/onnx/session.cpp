/*
 * Turns a model file on disk into an open ONNX Runtime session whose inputs and outputs are
 * already described. A caller can first let resolve_model_path pick the file for a precision, then
 * pass the path to create_session, which sets the options, checks the file, opens it and lists its
 * values through list_values and describe_type. The accelerator preference is the one piece of
 * shared state: it sits in a process-wide atomic and affects only which warning create_session
 * logs, since the session runs on the CPU either way.
 */
#include "vocalith/onnx/session.h"

#include <atomic>
#include <memory>

#include "log/log.h"
#include "utils/regular_file.h"
#include "vocalith/onnx/ort_runtime.h"

namespace vocalith::onnx {
namespace {

constexpr const char* kSessionLogTarget = "vocalith::onnx::session";

// The function-local static is built on first use, so code running during static initialisation
// can read or set the preference without depending on the order of translation units.
std::atomic<uint8_t>& accelerator_cell() {
  static std::atomic<uint8_t> cell{static_cast<uint8_t>(OrtAccelerator::Auto)};
  return cell;
}

using onnx::ElementType;
using onnx::ValueInfo;

// Carries the API table because the release function is reached through that pointer, not through
// a linked symbol.
struct OptionsDeleter {
  const OrtApi* api;
  void operator()(OrtSessionOptions* o) const { api->ReleaseSessionOptions(o); }
};
using OptionsPtr = std::unique_ptr<OrtSessionOptions, OptionsDeleter>;

// Failure is not reported to the caller: a value that is no tensor, or whose queries fail, comes
// back with its name but is_tensor left unset. The type stays owned by the caller.
ValueInfo describe_type(const OrtApi* a, std::string name, const OrtTypeInfo* type) {
  ValueInfo info;
  info.name = std::move(name);
  const OrtTensorTypeAndShapeInfo* tensor = nullptr;
  ONNXType kind{};
  if (OrtStatus* st = a->GetOnnxTypeFromTypeInfo(type, &kind); st || kind != ONNX_TYPE_TENSOR) {
    onnx::take_status(a, st);
    return info;
  }
  if (OrtStatus* st = a->CastTypeInfoToTensorInfo(type, &tensor); st || !tensor) {
    onnx::take_status(a, st);
    return info;
  }
  ONNXTensorElementDataType et{};
  size_t dims = 0;
  // From here each query runs only if the one before it succeeded, so a single check below handles
  // the first failure.
  OrtStatus* st = a->GetTensorElementType(tensor, &et);
  if (!st) st = a->GetDimensionsCount(tensor, &dims);
  std::vector<const char*> symbols(dims, nullptr);
  if (!st) {
    info.shape.resize(dims);
    st = a->GetDimensions(tensor, info.shape.data(), dims);
  }
  if (!st) st = a->GetSymbolicDimensions(tensor, symbols.data(), dims);
  // The shape may already be sized or filled when a later query fails, so it is cleared rather
  // than returned half described.
  if (st) {
    onnx::take_status(a, st);
    info.shape.clear();
    return info;
  }
  // Set only once all queries have succeeded, so a described tensor has one symbol for each
  // dimension.
  info.is_tensor = true;
  switch (et) {
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT: info.element_type = ElementType::Float32; break;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64: info.element_type = ElementType::Int64; break;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32: info.element_type = ElementType::Int32; break;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_BOOL: info.element_type = ElementType::Bool; break;
    default: info.element_type = ElementType::Other; break;
  }
  // The names belong to the type info, which list_values releases after this call, so they are
  // copied. An input with a free dimension "batch" and a fixed 80 gives shape {-1, 80} and symbols
  // {"batch", ""}.
  for (const char* s : symbols) info.symbols.emplace_back(s ? s : "");
  return info;
}

// Lists the session's inputs or outputs with their value types.
Expected<std::vector<ValueInfo>, OrtError> list_values(const OrtApi* a, OrtSession* s, bool inputs) {
  size_t count = 0;
  OrtStatus* st = inputs ? a->SessionGetInputCount(s, &count) : a->SessionGetOutputCount(s, &count);
  if (st) return fail(onnx::take_status(a, st));
  OrtAllocator* alloc = nullptr;
  if ((st = a->GetAllocatorWithDefaultOptions(&alloc))) return fail(onnx::take_status(a, st));
  std::vector<ValueInfo> out;
  for (size_t i = 0; i < count; ++i) {
    char* name = nullptr;
    st = inputs ? a->SessionGetInputName(s, i, alloc, &name) : a->SessionGetOutputName(s, i, alloc, &name);
    if (st) return fail(onnx::take_status(a, st));
    // The runtime allocated the name, so it is copied and then returned to the same allocator
    // before anything else can fail and leak it.
    std::string n(name);
    alloc->Free(alloc, name);
    OrtTypeInfo* type = nullptr;
    st = inputs ? a->SessionGetInputTypeInfo(s, i, &type) : a->SessionGetOutputTypeInfo(s, i, &type);
    if (st) return fail(onnx::take_status(a, st));
    out.push_back(describe_type(a, std::move(n), type));
    // The type info is owned here and must outlive describe_type, which reads pointers into it.
    a->ReleaseTypeInfo(type);
  }
  return out;
}

void warn_accelerator_fallback(OrtAccelerator a) {
  switch (a) {
    case OrtAccelerator::Cuda:
      orvak::log::warn(kSessionLogTarget, "CUDA accelerator requested but CUDA support is not enabled in this build; falling back to CPU");
      break;
    case OrtAccelerator::DirectMl:
      orvak::log::warn(kSessionLogTarget, "DirectML accelerator requested but DirectML support is not enabled in this build; falling back to CPU");
      break;
    case OrtAccelerator::Rocm:
      orvak::log::warn(kSessionLogTarget, "ROCm accelerator requested but ROCm support is not enabled in this build; falling back to CPU");
      break;
    // These two ask for nothing beyond the CPU, so there is no fallback to warn about.
    case OrtAccelerator::Auto:
    case OrtAccelerator::Cpu: break;
  }
}

}  // namespace

std::string_view quantization_suffix(Quantization q) {
  switch (q) {
    case Quantization::FP32: return "";
    case Quantization::FP16: return "fp16";
    case Quantization::Int8: return "int8";
    case Quantization::Int4: return "int4";
  }
  // Reached only by a value outside the enumerators, which is treated like FP32.
  return "";
}

std::string_view ort_accelerator_text(OrtAccelerator a) {
  switch (a) {
    case OrtAccelerator::Auto: return "auto";
    case OrtAccelerator::Cpu: return "cpu";
    case OrtAccelerator::Cuda: return "cuda";
    case OrtAccelerator::DirectMl: return "directml";
    case OrtAccelerator::Rocm: return "rocm";
  }
  return "auto";
}

void set_ort_accelerator(OrtAccelerator a) {
  // Relaxed order is enough because the byte stands alone: no other data is published with it.
  accelerator_cell().store(static_cast<uint8_t>(a), std::memory_order_relaxed);
}

OrtAccelerator get_ort_accelerator() {
  uint8_t v = accelerator_cell().load(std::memory_order_relaxed);
  // The bound relies on Rocm staying the last enumerator: a stored 4 reads as Rocm, while 5 would
  // read as Auto. A new accelerator placed after it needs this check moved.
  return v <= static_cast<uint8_t>(OrtAccelerator::Rocm) ? static_cast<OrtAccelerator>(v) : OrtAccelerator::Auto;
}

std::filesystem::path resolve_model_path(const std::filesystem::path& dir, std::string_view base, Quantization q) {
  std::filesystem::path full = dir / (std::string(base) + ".onnx");
  if (q == Quantization::FP32) return full;
  std::string_view suffix = quantization_suffix(q);
  std::filesystem::path candidate = dir / (std::string(base) + "." + std::string(suffix) + ".onnx");
  std::error_code ec;
  auto meta = std::filesystem::status(candidate, ec);
  // For base "encoder" and Int8 the candidate is encoder.int8.onnx. If it is absent or its status
  // cannot be read, the result is encoder.onnx; the error-code overload keeps the lookup from
  // throwing.
  if (!ec && std::filesystem::exists(meta)) {
    orvak::log::info(kSessionLogTarget, "Loading {} model: {}", suffix, candidate.string());
    return candidate;
  }
  orvak::log::warn(kSessionLogTarget, "{} model not found at {}, falling back to {}.onnx", suffix, candidate.string(), base);
  return full;
}

Expected<onnx::Session, OrtError> create_session(const std::filesystem::path& model,
                                                 std::optional<unsigned> intra_op_threads) {
  // Must come first, since the API table and the environment used below both come from the
  // runtime.
  auto rt = onnx::ort_runtime();
  if (!rt) return fail(rt.error());
  const OrtApi* a = (*rt)->api;

  OrtSessionOptions* raw = nullptr;
  if (OrtStatus* st = a->CreateSessionOptions(&raw)) return fail(onnx::take_status(a, st));
  // Owned from here on, so the early returns below release the options. The runtime copies what it
  // needs when it creates the session, so they need not outlive this function.
  OptionsPtr options(raw, OptionsDeleter{a});
  if (OrtStatus* st = a->SetSessionGraphOptimizationLevel(options.get(), static_cast<GraphOptimizationLevel>(3))) {
    return fail(onnx::take_status(a, st));
  }
  // An absent or zero count leaves the runtime's own choice of thread count.
  if (intra_op_threads && *intra_op_threads != 0) {
    if (OrtStatus* st = a->SetIntraOpNumThreads(options.get(), static_cast<int>(*intra_op_threads))) {
      return fail(onnx::take_status(a, st));
    }
  }
  if (OrtStatus* st = a->SetSessionExecutionMode(options.get(), ORT_PARALLEL)) {
    return fail(onnx::take_status(a, st));
  }
  // Idle pool threads sleep instead of spinning: a spinning pool keeps several cores busy
  // between runs (a Silero frame every 30 ms cost more CPU than the frame lasts), for no gain
  // at the sizes these models run.
  for (const char* key : {"session.intra_op.allow_spinning", "session.inter_op.allow_spinning"}) {
    if (OrtStatus* st = a->AddSessionConfigEntry(options.get(), key, "0")) return fail(onnx::take_status(a, st));
  }
  warn_accelerator_fallback(get_ort_accelerator());
  // Only the CPU provider, without its memory arena; a failure here leaves ONNX Runtime's own
  // CPU default in place, so it is not fatal.
  onnx::take_status(a, a->DisableCpuMemArena(options.get()));

  std::error_code ec;
  if (!std::filesystem::exists(model, ec)) {
    return fail(OrtError{ORT_NO_SUCHFILE, "File at `" + model.string() + "` does not exist"});
  }
  // The runtime's own open would wait for a writer forever on a FIFO (a model folder can be
  // shared with other programs): only a regular file is handed to it.
  if (auto opened = orvak::utils::open_regular_file(model); !opened && opened.error().error_number == 0) {
    return fail(OrtError{ORT_INVALID_ARGUMENT, "File at `" + model.string() + "` is not a regular file"});
  }
  OrtSession* session = nullptr;
  if (OrtStatus* st = a->CreateSession((*rt)->env, model.c_str(), options.get(), &session)) {
    return fail(onnx::take_status(a, st));
  }
  auto inputs = list_values(a, session, true);
  // A failed input listing is carried over into outputs, so the one check below covers both. The
  // session is still a raw pointer at that point and has to be released by hand.
  auto outputs = inputs ? list_values(a, session, false) : Expected<std::vector<ValueInfo>, OrtError>(fail(inputs.error()));
  if (!outputs) {
    a->ReleaseSession(session);
    return fail(outputs.error());
  }
  for (const auto& i : *inputs) orvak::log::info(kSessionLogTarget, "Model input: name={}, type={}", i.name, i.describe());
  for (const auto& o : *outputs) orvak::log::info(kSessionLogTarget, "Model output: name={}, type={}", o.name, o.describe());
  // Ownership of the session passes to the returned object together with the two lists, which are
  // moved only after the log lines have read them.
  return onnx::Session(session, std::move(*inputs), std::move(*outputs));
}

}  // namespace vocalith::onnx
