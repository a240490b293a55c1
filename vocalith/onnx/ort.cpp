/*
 * Wraps ONNX Runtime's C handles in owning C++ objects and turns each failed C call into an
 * OrtError where the method can return one. Tensors are built by Value::zeros, which copy_of also
 * uses before filling in the caller's data, and reach Session::run as named inputs. The run's
 * results come back as RunOutputs, which matches names to values by position in the session's
 * declared outputs. Queries on a tensor first check that it is one, then read type, shape and
 * count together through one helper.
 */
#include "vocalith/onnx/ort.h"

#include <cstring>

#include "vocalith/onnx/ort_runtime.h"

namespace vocalith::onnx {
namespace {

ONNXTensorElementDataType to_onnx(ElementType t) {
  switch (t) {
    case ElementType::Float32: return ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT;
    case ElementType::Int64: return ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64;
    case ElementType::Int32: return ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32;
    case ElementType::Bool: return ONNX_TENSOR_ELEMENT_DATA_TYPE_BOOL;
    case ElementType::Other: break;
  }
  return ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
}

// Not a full inverse of to_onnx: element types beyond these four, such as float16 or string, all
// become Other, so a typed read of such a tensor ends in a mismatch error.
ElementType from_onnx(ONNXTensorElementDataType t) {
  switch (t) {
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT: return ElementType::Float32;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64: return ElementType::Int64;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32: return ElementType::Int32;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_BOOL: return ElementType::Bool;
    default: return ElementType::Other;
  }
}

size_t element_size(ElementType t) {
  switch (t) {
    case ElementType::Float32: return 4;
    case ElementType::Int64: return 8;
    case ElementType::Int32: return 4;
    case ElementType::Bool: return 1;
    case ElementType::Other: break;
  }
  return 0;
}

// Only called once a Value exists, so the runtime has loaded.
const OrtApi* api() { return (*ort_runtime())->api; }

struct TensorFacts {
  ElementType type = ElementType::Other;
  std::vector<int64_t> shape;
  size_t count = 0;
};

// Each query runs only if the one before it succeeded, so the first error is the one kept. The
// info object is released once, after the chain, on success and failure alike.
Expected<TensorFacts, OrtError> tensor_facts(const OrtValue* v) {
  const OrtApi* a = api();
  OrtTensorTypeAndShapeInfo* info = nullptr;
  if (OrtStatus* st = a->GetTensorTypeAndShape(v, &info)) return fail(take_status(a, st));
  TensorFacts f;
  ONNXTensorElementDataType et{};
  size_t dims = 0;
  OrtStatus* st = a->GetTensorElementType(info, &et);
  if (!st) st = a->GetDimensionsCount(info, &dims);
  if (!st) {
    // The rank must be known first, because GetDimensions fills a buffer the caller has already
    // sized.
    f.shape.resize(dims);
    st = a->GetDimensions(info, f.shape.data(), dims);
  }
  if (!st) st = a->GetTensorShapeElementCount(info, &f.count);
  a->ReleaseTensorTypeAndShapeInfo(info);
  if (st) return fail(take_status(a, st));
  f.type = from_onnx(et);
  return f;
}

}  // namespace

const char* element_type_name(ElementType type) {
  switch (type) {
    case ElementType::Float32: return "float32";
    case ElementType::Int64: return "int64";
    case ElementType::Int32: return "int32";
    case ElementType::Bool: return "bool";
    case ElementType::Other: break;
  }
  return "other";
}

std::string ValueInfo::describe() const {
  if (!is_tensor) return "non-tensor";
  std::string s = std::string("tensor(") + element_type_name(element_type) + ")[";
  for (size_t i = 0; i < shape.size(); ++i) {
    if (i) s += ", ";
    // A dynamic dimension prints its symbol if it has one, else its raw number: shape {-1, 80, -1}
    // with symbols {"batch", "", ""} gives "[batch, 80, -1]".
    if (shape[i] < 0 && i < symbols.size() && !symbols[i].empty()) s += symbols[i];
    else s += std::to_string(shape[i]);
  }
  return s + "]";
}

Value::~Value() {
  // The null test also keeps an empty or moved-from Value from asking for the runtime, which api()
  // dereferences without checking that it loaded.
  if (v_) api()->ReleaseValue(v_);
}

Value& Value::operator=(Value&& o) noexcept {
  if (this != &o) {
    if (v_) api()->ReleaseValue(v_);
    v_ = std::exchange(o.v_, nullptr);
  }
  return *this;
}

Expected<Value, OrtError> Value::zeros(ElementType type, std::span<const int64_t> shape) {
  // This can be the first use of the runtime, with no Value or Session made yet, so a load failure
  // is returned here instead of going through api().
  auto rt = ort_runtime();
  if (!rt) return fail(rt.error());
  const OrtApi* a = (*rt)->api;
  for (int64_t d : shape) {
    // A declared shape can hold -1 for a dynamic dimension; callers must put a real size there
    // before creating a tensor from it.
    if (d < 0) return fail(OrtError{2, "negative tensor dimension " + std::to_string(d)});
  }
  OrtAllocator* alloc = nullptr;
  if (OrtStatus* st = a->GetAllocatorWithDefaultOptions(&alloc)) return fail(take_status(a, st));
  OrtValue* v = nullptr;
  if (OrtStatus* st = a->CreateTensorAsOrtValue(alloc, shape.data(), shape.size(), to_onnx(type), &v)) {
    return fail(take_status(a, st));
  }
  // Owned from here on, so the error return below releases the tensor.
  Value value(v);
  size_t count = value.element_count();
  // A zero dimension is allowed: {1, 0, 64} has no elements and nothing to clear. For {2, 3} of
  // Int64 the memset covers 6 * 8 = 48 bytes.
  if (count > 0) {
    void* p = nullptr;
    if (OrtStatus* st = a->GetTensorMutableData(v, &p)) return fail(take_status(a, st));
    std::memset(p, 0, count * element_size(type));
  }
  return value;
}

template <class T>
Expected<Value, OrtError> Value::copy_of(std::span<const T> data, std::span<const int64_t> shape) {
  auto v = zeros(element_type_of<T>(), shape);
  if (!v) return v;
  // The data must fill the shape exactly: {2, 3} takes 6 values, and 5 or 7 are refused before
  // anything is copied.
  if (v->element_count() != data.size()) {
    return fail(OrtError{2, "tensor data holds " + std::to_string(data.size()) + " values, shape needs " +
                                      std::to_string(v->element_count())});
  }
  auto dst = v->template data<T>();
  if (!dst) return fail(dst.error());
  if (!data.empty()) std::memcpy(dst->data(), data.data(), data.size() * sizeof(T));
  return v;
}
// The template body is visible only in this source file, so each element type callers use needs an
// instantiation here, or linking fails.
template Expected<Value, OrtError> Value::copy_of<float>(std::span<const float>, std::span<const int64_t>);
template Expected<Value, OrtError> Value::copy_of<int64_t>(std::span<const int64_t>, std::span<const int64_t>);
template Expected<Value, OrtError> Value::copy_of<int32_t>(std::span<const int32_t>, std::span<const int64_t>);
template Expected<Value, OrtError> Value::copy_of<bool>(std::span<const bool>, std::span<const int64_t>);

bool Value::is_tensor() const {
  if (!v_) return false;
  int is = 0;
  if (OrtStatus* st = api()->IsTensor(v_, &is)) {
    // Called only to release the status; the error itself is reported as "not a tensor".
    take_status(api(), st);
    return false;
  }
  return is != 0;
}

ElementType Value::element_type() const {
  if (!is_tensor()) return ElementType::Other;
  auto f = tensor_facts(v_);
  return f ? f->type : ElementType::Other;
}

std::vector<int64_t> Value::shape() const {
  if (!is_tensor()) return {};
  auto f = tensor_facts(v_);
  return f ? f->shape : std::vector<int64_t>{};
}

size_t Value::element_count() const {
  if (!is_tensor()) return 0;
  auto f = tensor_facts(v_);
  return f ? f->count : 0;
}

// The caller's shape is written only after the type check passes, so a mismatch leaves it
// untouched. An empty tensor succeeds with a null pointer, which callers pair with a count of 0.
Expected<void*, OrtError> Value::raw_data(ElementType wanted, std::vector<int64_t>* shape) const {
  if (!is_tensor()) return fail(OrtError{2, "value is not a tensor"});
  auto f = tensor_facts(v_);
  if (!f) return fail(f.error());
  if (f->type != wanted) {
    return fail(OrtError{2, std::string("element type mismatch: tensor holds ") + element_type_name(f->type) +
                                      ", expected " + element_type_name(wanted)});
  }
  if (shape) *shape = std::move(f->shape);
  if (f->count == 0) return static_cast<void*>(nullptr);
  void* p = nullptr;
  if (OrtStatus* st = api()->GetTensorMutableData(v_, &p)) return fail(take_status(api(), st));
  return p;
}

Value* RunOutputs::find(std::string_view name) {
  for (size_t i = 0; i < values_.size(); ++i) {
    // Slot i belongs to declared output i because run() requests the outputs in that order. A slot
    // emptied by take() is skipped, so taking the same name twice gives an empty Value the second
    // time.
    if ((*declared_)[i].name == name && values_[i]) return &values_[i];
  }
  return nullptr;
}

Value RunOutputs::take(std::string_view name) {
  Value* v = find(name);
  return v ? std::move(*v) : Value();
}

Session::~Session() {
  if (s_) api()->ReleaseSession(s_);
}

Session& Session::operator=(Session&& o) noexcept {
  if (this != &o) {
    if (s_) api()->ReleaseSession(s_);
    s_ = std::exchange(o.s_, nullptr);
    inputs_ = std::move(o.inputs_);
    outputs_ = std::move(o.outputs_);
  }
  return *this;
}

const ValueInfo* Session::find_input(std::string_view name) const {
  for (const auto& i : inputs_) {
    if (i.name == name) return &i;
  }
  return nullptr;
}

const ValueInfo* Session::find_output(std::string_view name) const {
  for (const auto& o : outputs_) {
    if (o.name == name) return &o;
  }
  return nullptr;
}

Expected<RunOutputs, OrtError> Session::run(std::span<const NamedInput> inputs) const {
  const OrtApi* a = api();
  std::vector<const char*> in_names;
  std::vector<const OrtValue*> in_values;
  for (const auto& in : inputs) {
    // Rejects both a null pointer and an empty Value, such as one already moved into another
    // place, before ONNX Runtime sees it.
    if (!in.value || !*in.value) return fail(OrtError{2, std::string("input ") + in.name + " has no value"});
    in_names.push_back(in.name);
    in_values.push_back(in.value->get());
  }
  std::vector<const char*> out_names;
  out_names.reserve(outputs_.size());
  for (const auto& o : outputs_) out_names.push_back(o.name.c_str());
  // Null entries tell ONNX Runtime to allocate the outputs itself; ownership then passes to the
  // Values below.
  std::vector<OrtValue*> out(out_names.size(), nullptr);
  OrtStatus* st = a->Run(s_, nullptr, in_names.data(), in_values.data(), in_values.size(), out_names.data(),
                         out_names.size(), out.data());
  std::vector<Value> values;
  values.reserve(out.size());
  // Wrapped before the status is examined, so outputs present after a failed run are still
  // released.
  for (OrtValue* v : out) values.emplace_back(v);
  if (st) return fail(take_status(a, st));
  // The result points at this session's own output list instead of copying the names.
  return RunOutputs(&outputs_, std::move(values));
}

Expected<std::optional<std::string>, OrtError> Session::custom_metadata(const std::string& key) const {
  const OrtApi* a = api();
  OrtModelMetadata* meta = nullptr;
  if (OrtStatus* st = a->SessionGetModelMetadata(s_, &meta)) return fail(take_status(a, st));
  OrtAllocator* alloc = nullptr;
  if (OrtStatus* st = a->GetAllocatorWithDefaultOptions(&alloc)) {
    a->ReleaseModelMetadata(meta);
    return fail(take_status(a, st));
  }
  char* value = nullptr;
  OrtStatus* st = a->ModelMetadataLookupCustomMetadataMap(meta, alloc, key.c_str(), &value);
  // The looked-up string is a separate allocation, so the metadata can go first, before either
  // outcome returns.
  a->ReleaseModelMetadata(meta);
  if (st) return fail(take_status(a, st));
  // An absent key is a success with a null value, kept distinct from a failed lookup.
  if (!value) return std::optional<std::string>();
  std::string out(value);
  // The string must go back to the allocator that was passed to the lookup, after it has been
  // copied.
  alloc->Free(alloc, value);
  return std::optional<std::string>(std::move(out));
}

}  // namespace vocalith::onnx
