#pragma once
// Thin C++ wrappers over ONNX Runtime: tensors and sessions. The C API stays out of this
// header; every call goes through the process's one runtime (ort_runtime.h).

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vocalith/onnx/expected.h"
#include "vocalith/onnx/speech_engine_error.h"

struct OrtValue;
struct OrtSession;

namespace vocalith::onnx {

enum class ElementType { Other, Float32, Int64, Int32, Bool };
const char* element_type_name(ElementType type);

template <class T>
constexpr ElementType element_type_of();
template <> constexpr ElementType element_type_of<float>() { return ElementType::Float32; }
template <> constexpr ElementType element_type_of<int64_t>() { return ElementType::Int64; }
template <> constexpr ElementType element_type_of<int32_t>() { return ElementType::Int32; }
template <> constexpr ElementType element_type_of<bool>() { return ElementType::Bool; }

// One declared input or output of a model.
struct ValueInfo {
  std::string name;
  bool is_tensor = false;
  ElementType element_type = ElementType::Other;
  std::vector<int64_t> shape;         // -1 where the dimension is dynamic
  std::vector<std::string> symbols;   // the dynamic dimensions' names, "" where unnamed
  std::string describe() const;       // for the log: "tensor(float32)[batch, 80, -1]"
};

// A tensor's elements with its shape, read with one query.
template <class T>
struct TensorView {
  std::span<const T> data;
  std::vector<int64_t> shape;
};

// One OrtValue, owned.
class Value {
public:
  Value() = default;
  explicit Value(OrtValue* v) : v_(v) {}
  ~Value();
  Value(Value&& o) noexcept : v_(std::exchange(o.v_, nullptr)) {}
  Value& operator=(Value&& o) noexcept;
  Value(const Value&) = delete;
  Value& operator=(const Value&) = delete;

  // A zero-filled tensor in memory owned by ONNX Runtime.
  static Expected<Value, OrtError> zeros(ElementType type, std::span<const int64_t> shape);
  template <class T>
  static Expected<Value, OrtError> zeros(std::span<const int64_t> shape) {
    return zeros(element_type_of<T>(), shape);
  }
  template <class T>
  static Expected<Value, OrtError> zeros(std::initializer_list<int64_t> shape) {
    return zeros(element_type_of<T>(), std::span<const int64_t>(shape.begin(), shape.size()));
  }
  // A tensor holding a copy of `data`.
  template <class T>
  static Expected<Value, OrtError> copy_of(std::span<const T> data, std::span<const int64_t> shape);
  template <class T>
  static Expected<Value, OrtError> copy_of(std::span<const T> data, std::initializer_list<int64_t> shape) {
    return copy_of<T>(data, std::span<const int64_t>(shape.begin(), shape.size()));
  }

  explicit operator bool() const { return v_ != nullptr; }
  OrtValue* get() const { return v_; }
  bool is_tensor() const;
  ElementType element_type() const;
  std::vector<int64_t> shape() const;
  size_t element_count() const;

  // The tensor's elements, checked against the requested type ("element type mismatch").
  template <class T>
  Expected<std::span<T>, OrtError> data() {
    auto p = raw_data(element_type_of<T>());
    if (!p) return fail(p.error());
    return std::span<T>(static_cast<T*>(*p), element_count());
  }
  template <class T>
  Expected<std::span<const T>, OrtError> data() const {
    auto p = raw_data(element_type_of<T>());
    if (!p) return fail(p.error());
    return std::span<const T>(static_cast<const T*>(*p), element_count());
  }

  template <class T>
  Expected<TensorView<T>, OrtError> view() const {
    std::vector<int64_t> shape;
    auto p = raw_data(element_type_of<T>(), &shape);
    if (!p) return fail(p.error());
    size_t count = 1;
    for (int64_t d : shape) count *= static_cast<size_t>(d);
    return TensorView<T>{std::span<const T>(static_cast<const T*>(*p), count), std::move(shape)};
  }

private:
  Expected<void*, OrtError> raw_data(ElementType wanted, std::vector<int64_t>* shape = nullptr) const;
  OrtValue* v_ = nullptr;
};

// The outputs of one run, looked up by name. Valid while the session that ran lives.
class RunOutputs {
public:
  RunOutputs(const std::vector<ValueInfo>* declared, std::vector<Value> values)
      : declared_(declared), values_(std::move(values)) {}
  // nullptr when the model produced no output of that name.
  Value* find(std::string_view name);
  // Moves the output out (an empty Value when absent), e.g. to feed it to the next run.
  Value take(std::string_view name);

private:
  const std::vector<ValueInfo>* declared_;
  std::vector<Value> values_;
};

struct NamedInput {
  const char* name;
  const Value* value;
};

// A session on one model file. Built by create_session ("vocalith/onnx/session.h").
class Session {
public:
  Session() = default;
  Session(OrtSession* s, std::vector<ValueInfo> inputs, std::vector<ValueInfo> outputs)
      : s_(s), inputs_(std::move(inputs)), outputs_(std::move(outputs)) {}
  ~Session();
  Session(Session&& o) noexcept
      : s_(std::exchange(o.s_, nullptr)), inputs_(std::move(o.inputs_)), outputs_(std::move(o.outputs_)) {}
  Session& operator=(Session&& o) noexcept;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  const std::vector<ValueInfo>& inputs() const { return inputs_; }
  const std::vector<ValueInfo>& outputs() const { return outputs_; }
  const ValueInfo* find_input(std::string_view name) const;
  const ValueInfo* find_output(std::string_view name) const;

  // Runs with the given inputs and asks for every output the model declares.
  Expected<RunOutputs, OrtError> run(std::span<const NamedInput> inputs) const;
  Expected<RunOutputs, OrtError> run(std::initializer_list<NamedInput> inputs) const {
    return run(std::span<const NamedInput>(inputs.begin(), inputs.size()));
  }
  // A custom metadata value of the model, or nothing when the key is absent.
  Expected<std::optional<std::string>, OrtError> custom_metadata(const std::string& key) const;

private:
  OrtSession* s_ = nullptr;
  std::vector<ValueInfo> inputs_;
  std::vector<ValueInfo> outputs_;
};

}  // namespace vocalith::onnx
