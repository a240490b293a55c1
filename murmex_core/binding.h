#pragma once
// The binding of the native speech library: loading it, models, sessions, batch runs,
// streams, devices and capabilities, with every failure as a BindingError value.

#include "engine_supervisor/protocol/records.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

struct transcribe_model;
struct transcribe_session;
struct transcribe_device;
struct transcribe_run_params;

namespace murmex_core {

inline constexpr const char* kBindingVersion = "0.3.1";

// ---- the library itself ----

// Opens libtranscribe.so with dlopen and resolves every function. "" on success, else why not.
std::string load_library(const std::filesystem::path& path);
bool library_loaded();

// ---- errors ----

enum class ErrorKind {
  InvalidArgument, NotImplemented, ModelFileNotFound, ModelLoadFailed, OutOfMemory, BackendError,
  UnsupportedRequest, AbiMismatch, InputTooLong, Aborted, Truncated, Repeating, VersionMismatch,
  InteriorNul, ModelBusy, OtherStatus,
};

struct BindingError {
  ErrorKind kind = ErrorKind::OtherStatus;
  std::string message;
  // Aborted, Truncated and Repeating runs keep what the engine had produced.
  std::optional<orvak::engine_supervisor::protocol::Transcript> partial;

  std::string display() const;
};

template <class T>
struct Result {
  std::optional<T> value;
  std::optional<BindingError> error;
  bool ok() const { return !error.has_value(); }
};
struct Unit {};

BindingError status_error(int32_t status, const std::string& operation);
// Status 0 passes; adds the backend-module hint to status 8 when no device exists.
std::optional<BindingError> check_status(int32_t status, const std::string& operation);
BindingError interior_nul(size_t position);

// ---- logging, backends, version ----

// The callback handed to transcribe_log_set: native messages go to target "murmex_core::logging".
void native_log_callback(uint32_t level, const char* text, void* user_data);
void install_log_callback();
// Backend initialisation; `cpu_only` uses the CPU-only parameter record.
std::optional<BindingError> init_backends(bool cpu_only);
uint32_t allowed_backends();
// The once-per-process version gate: empty when the library's base version matches ours.
const std::optional<std::string>& check_library_version();
// The base version: the leading run of digits and dots, trailing dots removed.
std::string base_version(const std::string& v);

// ---- devices ----

struct NativeDevice {
  std::optional<uint64_t> index;
  std::string name;
  std::string description;
  std::string kind;
  std::optional<std::string> device_id;
  uint64_t memory_total = 0;
  transcribe_device* handle = nullptr;
  orvak::engine_supervisor::protocol::DeviceType device_type = orvak::engine_supervisor::protocol::DeviceType::Unknown;
};

std::vector<NativeDevice> enumerate_devices();

// ---- models and sessions ----

struct NativeModel {
  explicit NativeModel(transcribe_model* h) : handle(h) {}
  ~NativeModel();
  NativeModel(const NativeModel&) = delete;
  NativeModel& operator=(const NativeModel&) = delete;

  transcribe_model* handle;
  std::mutex lock;  // serialises runs and stream calls on this model's sessions
  bool stream_active = false;
};

class NativeSession {
public:
  NativeSession(std::shared_ptr<NativeModel> model, transcribe_session* handle)
      : model_(std::move(model)), handle_(handle) {}
  ~NativeSession();
  NativeSession(const NativeSession&) = delete;
  NativeSession& operator=(const NativeSession&) = delete;

  NativeModel& model() const { return *model_; }
  transcribe_session* handle() const { return handle_; }

private:
  std::shared_ptr<NativeModel> model_;
  transcribe_session* handle_;
};

Result<std::shared_ptr<NativeModel>> load_model(const std::string& path, orvak::engine_supervisor::protocol::Backend backend,
                                                transcribe_device* device);
Result<std::unique_ptr<NativeSession>> init_session(const std::shared_ptr<NativeModel>& model);

std::string model_backend(const NativeModel& m);
std::string model_arch(const NativeModel& m);
std::string model_variant(const NativeModel& m);
Result<NativeDevice> model_device(const NativeModel& m);
orvak::engine_supervisor::protocol::Capabilities read_capabilities(const NativeModel& m);
bool model_supports(const NativeModel& m, int32_t feature);

// The native run parameters with every block they point to; alive until the call returns.
class RunParams {
public:
  RunParams();
  ~RunParams();
  RunParams(RunParams&&) noexcept;
  RunParams& operator=(RunParams&&) noexcept;
  const transcribe_run_params* record() const;

private:
  friend Result<RunParams> build_run_params(const orvak::engine_supervisor::protocol::RunOptions& options);
  struct Blocks;
  std::unique_ptr<Blocks> blocks_;
};

Result<RunParams> build_run_params(const orvak::engine_supervisor::protocol::RunOptions& options);
Result<orvak::engine_supervisor::protocol::Transcript> run(NativeSession& session, std::span<const float> samples, const RunParams& params);
orvak::engine_supervisor::protocol::Transcript read_transcript(NativeSession& session);

// ---- streams ----

class NativeStream {
public:
  explicit NativeStream(NativeSession& session) : session_(&session) {}
  ~NativeStream() { release(); }
  NativeStream(const NativeStream&) = delete;
  NativeStream& operator=(const NativeStream&) = delete;

  Result<orvak::engine_supervisor::protocol::StreamUpdate> feed(std::span<const float> samples);
  Result<orvak::engine_supervisor::protocol::StreamUpdate> finalize();
  orvak::engine_supervisor::protocol::StreamText read_text();
  void reset();
  // Resets the native stream once more and gives up the model's stream marker.
  void release();

private:
  friend Result<std::unique_ptr<NativeStream>> begin_stream(NativeSession&, const orvak::engine_supervisor::protocol::RunOptions&,
                                                            const orvak::engine_supervisor::protocol::StreamOptions&);
  NativeSession* session_;
  bool owns_active_ = false;
  bool released_ = false;
};

Result<std::unique_ptr<NativeStream>> begin_stream(NativeSession& session, const orvak::engine_supervisor::protocol::RunOptions& run,
                                                   const orvak::engine_supervisor::protocol::StreamOptions& stream);

}  // namespace murmex_core
