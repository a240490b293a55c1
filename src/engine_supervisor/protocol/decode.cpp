// Decoding of requests and replies from their JSON text. Rules: unknown keys are skipped,
// a known key given twice fails, records may also come as arrays of their field values;
// option and result records default what is missing, envelopes and model/device records
// require their fields.
#include "engine_supervisor/protocol/codec.h"
#include "utils/number_text.h"
#include "utils/strict_json.h"
#include "utils/text.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <functional>

namespace orvak::engine_supervisor::protocol {
namespace {

namespace sj = orvak::utils::strict_json;
using sj::Kind;
using sj::Node;

// Thrown by the record readers below and caught in decode(): the message and the offset where
// decoding stopped.
struct DecodeError {
  // The offset counts into the JSON text; decode() turns it into the position suffix of the final
  // message.
  sj::Error error;
};

// Reports the end of the offending node, not its start. Inside this namespace the name hides
// orvak::fail, which builds a failed Result instead of throwing, so decode() has to qualify that
// one.
[[noreturn]] void fail(const Node& n, const std::string& msg) { throw DecodeError{sj::Error{msg, n.end}}; }
[[noreturn]] void type_error(const Node& n, std::string_view expected) {
  fail(n, fmt::format("invalid type: {}, expected {}", sj::describe(n), expected));
}

// Nothing is coerced: the number 1 or the string "true" fails here.
bool get_bool(const Node& n) {
  if (n.kind != Kind::Bool) type_error(n, "a boolean");
  return n.boolean;
}

std::string get_string(const Node& n) {
  if (n.kind != Kind::String) type_error(n, "a string");
  return n.text;
}

// Parses the digits the node kept as text, so the range check is that of the target type itself.
// As i32, 3000000000 fails as out of range; as u32, -1 fails because from_chars takes no minus
// sign for unsigned types. A Float node is refused even if its value is whole.
template <class I>
I get_int(const Node& n, const char* type_name) {
  if (n.kind != Kind::Int) type_error(n, type_name);
  I v{};
  auto r = std::from_chars(n.text.data(), n.text.data() + n.text.size(), v);
  // The end pointer is checked too, because from_chars succeeds on a leading run of digits and
  // would ignore what follows.
  if (r.ec != std::errc() || r.ptr != n.text.data() + n.text.size())
    fail(n, fmt::format("invalid value: integer `{}`, expected {}", n.text, type_name));
  return v;
}

// Integers are welcome, so 1 and 1.0 both work. The text is parsed as a double and then narrowed,
// which leaves only float precision.
float get_f32(const Node& n) {
  if (n.kind != Kind::Int && n.kind != Kind::Float) type_error(n, "f32");
  return static_cast<float>(utils::parse_double(n.text).value_or(0.0));
}

std::vector<std::string> get_strings(const Node& n) {
  if (n.kind != Kind::Array) type_error(n, "a sequence");
  std::vector<std::string> out;
  out.reserve(n.items.size());
  for (const Node& e : n.items) out.push_back(get_string(e));
  return out;
}

// Maps null to an empty optional and hands anything else to f, whose type errors still apply. A
// key that is absent never gets here; its field keeps whatever the record was constructed with.
template <class T, class F>
std::optional<T> opt(const Node& n, F f) {
  if (n.kind == Kind::Null) return std::nullopt;
  return f(n);
}

// The match is exact and case-sensitive. Callers use the index as an enumerator value, a case
// number or a bit position, so -1 has to be handled before any of these.
int find_name(const std::vector<std::string_view>& names, std::string_view s) {
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == s) return static_cast<int>(i);
  return -1;
}

[[noreturn]] void unknown_variant(const Node& n, std::string_view got, const std::vector<std::string_view>& names) {
  fail(n, fmt::format("unknown variant `{}`, expected {}", got, utils::expected_one_of(names)));
}

// An enumeration without payload: "Name" or {"Name":null}.
int get_unit_enum(const Node& n, const std::vector<std::string_view>& names) {
  if (n.kind == Kind::String) {
    int i = find_name(names, n.text);
    if (i < 0) unknown_variant(n, n.text, names);
    return i;
  }
  // The object form must have exactly one key, and its value must be null; {"Cpu":{}} is a type
  // error rather than an ignored payload.
  if (n.kind == Kind::Object && n.keys.size() == 1) {
    int i = find_name(names, n.keys[0]);
    if (i < 0) unknown_variant(n, n.keys[0], names);
    if (n.items[0].kind != Kind::Null) type_error(n.items[0], "unit");
    return i;
  }
  fail(n, "expected value");
}

// For the tables read through get_enum, the position of a name is cast straight to the enumerator,
// so the order has to match the enumerator values. "Instruct" at index 2 becomes the Task with
// value 2; inserting a name in the middle shifts the meaning of those after it.
const std::vector<std::string_view> kTask{"Transcribe", "Translate", "Instruct"};
const std::vector<std::string_view> kToggle{"Default", "Off", "On"};
const std::vector<std::string_view> kTimestamp{"None", "Auto", "Segment", "Word", "Token"};
const std::vector<std::string_view> kLatency{"Default", "VeryHighLatency", "HighLatency", "LowLatency"};
const std::vector<std::string_view> kCommit{"Auto", "OnFinalize", "StablePrefix"};
const std::vector<std::string_view> kBackend{"Auto", "Cpu", "CpuAccel", "Metal", "Vulkan", "Cuda", "Rocm"};
const std::vector<std::string_view> kDeviceType{"Cpu", "Gpu", "Igpu", "Accel", "Unknown"};
// The two family tables are not cast. Their positions are the branch numbers in get_run_family and
// get_stream_family, so a new name needs a branch there as well.
const std::vector<std::string_view> kRunFamily{"Whisper", "Sortformer"};
const std::vector<std::string_view> kStreamFamily{"ParakeetStream", "ParakeetBuffered", "MoonshineStreaming",
                                                  "VoxtralRealtime"};
const std::vector<std::string_view> kSelector{"Auto", "Key", "Index"};

// The cast is unchecked, but get_unit_enum throws on unknown names, so the index always lies
// within the table.
template <class E>
E get_enum(const Node& n, const std::vector<std::string_view>& names) {
  return static_cast<E>(get_unit_enum(n, names));
}

// Decides only how absent fields are treated. A field that is present is checked by its own reader
// in the same way under both shapes.
enum class Shape {
  Lenient,   // every field optional; a short array defaults the rest
  Required,  // object: fields required unless marked optional; any short array is an invalid length
};

// Describes one record for read_record. The names and texts are views, so whatever they point to
// must outlive the spec: string literals for the static specs, a caller's string for those made by
// variant_spec. Bit i of optional_mask belongs to fields[i], and with 64-bit masks a record can
// have at most 64 fields.
struct RecordSpec {
  std::string_view expect;              // "struct RunOptions"
  std::vector<std::string_view> fields;
  Shape shape = Shape::Lenient;
  uint64_t optional_mask = 0;           // Required shape: fields an object may leave out
  std::string_view length_expect = {};  // Required shape: "struct variant Request::Load with 3 elements"
};

// Walks a record given as an object or an array, calling set(field_index, value).
void read_record(const Node& n, const RecordSpec& spec, const std::function<void(size_t, const Node&)>& set) {
  size_t count = spec.fields.size();
  if (n.kind == Kind::Array) {
    // An array with too many values fails in both shapes, whereas an object with extra keys is
    // accepted.
    if (n.items.size() > count) fail(n, "trailing characters");
    // The array form lists every field, the optional ones included: only the object form may
    // leave a field out.
    if (spec.shape == Shape::Required && n.items.size() < count)
      fail(n, fmt::format("invalid length {}, expected {}", n.items.size(), spec.length_expect));
    // Array values are matched by position alone, so the order of spec.fields is part of the
    // accepted format.
    for (size_t i = 0; i < n.items.size(); ++i) set(i, n.items[i]);
    return;
  }
  if (n.kind != Kind::Object) type_error(n, spec.expect);
  // One bit per field already met; it serves both the duplicate check and the search for missing
  // fields.
  uint64_t seen = 0;
  for (size_t k = 0; k < n.keys.size(); ++k) {
    int i = find_name(spec.fields, n.keys[k]);
    // Skipped before the duplicate check, so an unknown key may even be repeated.
    if (i < 0) continue;
    // The shift binds tighter than the mask, so this tests bit i. The failure comes before set()
    // is called, so a second value never overwrites the first.
    if (seen >> i & 1) fail(n.items[k], fmt::format("duplicate field `{}`", n.keys[k]));
    seen |= uint64_t{1} << i;
    set(static_cast<size_t>(i), n.items[k]);
  }
  // Runs after all keys are seen, so key order in the object does not matter. Only the first
  // missing field in declaration order is reported. Under Lenient a missing field is simply never
  // set.
  if (spec.shape == Shape::Required) {
    for (size_t i = 0; i < count; ++i)
      if (!(seen >> i & 1) && !(spec.optional_mask >> i & 1))
        fail(n, fmt::format("missing field `{}`", spec.fields[i]));
  }
}

// ---- option records ----

WhisperRunOptions get_whisper(const Node& n) {
  WhisperRunOptions w;
  // The case numbers below are positions in this field list, and the array form uses the same
  // positions, so names and cases must change together. As an array, ["hi", true] sets
  // initial_prompt and condition_on_prev_tokens and leaves the other eight fields untouched.
  static const RecordSpec spec{"struct WhisperRunOptions",
                               {"initial_prompt", "condition_on_prev_tokens", "temperature", "temperature_inc",
                                "compression_ratio_thold", "logprob_thold", "no_speech_thold",
                                "max_prev_context_tokens", "seed", "max_initial_timestamp"}};
  read_record(n, spec, [&](size_t i, const Node& v) {
    switch (i) {
      case 0: w.initial_prompt = opt<std::string>(v, get_string); break;
      case 1: w.condition_on_prev_tokens = opt<bool>(v, get_bool); break;
      case 2: w.temperature = opt<float>(v, get_f32); break;
      case 3: w.temperature_inc = opt<float>(v, get_f32); break;
      case 4: w.compression_ratio_thold = opt<float>(v, get_f32); break;
      case 5: w.logprob_thold = opt<float>(v, get_f32); break;
      case 6: w.no_speech_thold = opt<float>(v, get_f32); break;
      case 7: w.max_prev_context_tokens = opt<int32_t>(v, [](const Node& x) { return get_int<int32_t>(x, "i32"); }); break;
      case 8: w.seed = opt<uint32_t>(v, [](const Node& x) { return get_int<uint32_t>(x, "u32"); }); break;
      case 9: w.max_initial_timestamp = opt<float>(v, get_f32); break;
    }
  });
  return w;
}

SortformerStreamOptions get_sortformer(const Node& n) {
  SortformerStreamOptions s;
  static const RecordSpec spec{"struct SortformerStreamOptions", {"preset"}};
  // With a single field the index can only be 0, so the callback ignores it.
  read_record(n, spec, [&](size_t, const Node& v) {
    s.preset = opt<SortformerLatency>(v, [](const Node& x) { return get_enum<SortformerLatency>(x, kLatency); });
  });
  return s;
}

std::optional<int32_t> opt_i32(const Node& v) {
  return opt<int32_t>(v, [](const Node& x) { return get_int<int32_t>(x, "i32"); });
}

// The one-key object of an enumeration with payload; returns the variant index and its value.
std::pair<int, const Node*> payload_variant(const Node& n, const std::vector<std::string_view>& names) {
  // A bare name can never be right here because each variant carries a payload. Unknown names
  // still get the message that lists the valid ones, and known names are told that the payload is
  // lacking.
  if (n.kind == Kind::String) {
    if (find_name(names, n.text) < 0) unknown_variant(n, n.text, names);
    fail(n, "invalid type: unit variant, expected newtype variant");
  }
  if (n.kind != Kind::Object || n.keys.size() != 1) fail(n, "expected value");
  int i = find_name(names, n.keys[0]);
  if (i < 0) unknown_variant(n, n.keys[0], names);
  // The pointer refers into n, so it is valid only as long as the parsed tree is.
  return {i, &n.items[0]};
}

// A null family means none is chosen. Otherwise the single key selects the record type, as in
// {"Whisper":{"seed":7}}, and the payload itself is lenient, so {"Whisper":{}} gives a Whisper
// record with nothing set.
std::optional<RunFamily> get_run_family(const Node& n) {
  if (n.kind == Kind::Null) return std::nullopt;
  auto [i, v] = payload_variant(n, kRunFamily);
  if (i == 0) return RunFamily{get_whisper(*v)};
  return RunFamily{get_sortformer(*v)};
}

RunOptions get_run_options(const Node& n) {
  RunOptions o;
  static const RecordSpec spec{"struct RunOptions",
                               {"task", "timestamps", "pnc", "itn", "diarize", "language", "target_language",
                                "keep_special_tags", "spec_k_drafts", "family", "vocabulary", "prompt", "prefix"}};
  read_record(n, spec, [&](size_t i, const Node& v) {
    switch (i) {
      // Fields read without opt reject null: {"task":null} fails with "expected value", while
      // leaving task out keeps the default. Only the fields wrapped in opt, and family, treat null
      // as a value.
      case 0: o.task = get_enum<Task>(v, kTask); break;
      case 1: o.timestamps = get_enum<TimestampKind>(v, kTimestamp); break;
      case 2: o.pnc = get_enum<Toggle>(v, kToggle); break;
      case 3: o.itn = get_enum<Toggle>(v, kToggle); break;
      case 4: o.diarize = get_enum<Toggle>(v, kToggle); break;
      case 5: o.language = opt<std::string>(v, get_string); break;
      case 6: o.target_language = opt<std::string>(v, get_string); break;
      case 7: o.keep_special_tags = get_bool(v); break;
      case 8: o.spec_k_drafts = get_int<int32_t>(v, "i32"); break;
      case 9: o.family = get_run_family(v); break;
      case 10: o.vocabulary = get_strings(v); break;
      case 11: o.prompt = opt<std::string>(v, get_string); break;
      case 12: o.prefix = opt<std::string>(v, get_string); break;
    }
  });
  return o;
}

// Works like get_run_family, with one small record per family. Each case has its own static spec,
// built the first time that family is decoded.
std::optional<StreamFamily> get_stream_family(const Node& n) {
  if (n.kind == Kind::Null) return std::nullopt;
  auto [i, v] = payload_variant(n, kStreamFamily);
  switch (i) {
    case 0: {
      ParakeetStreamOptions p;
      static const RecordSpec spec{"struct ParakeetStreamOptions", {"att_context_right"}};
      read_record(*v, spec, [&](size_t, const Node& x) { p.att_context_right = opt_i32(x); });
      return StreamFamily{p};
    }
    case 1: {
      ParakeetBufferedStreamOptions p;
      static const RecordSpec spec{"struct ParakeetBufferedStreamOptions", {"left_ms", "chunk_ms", "right_ms"}};
      // The conditional picks the member to assign: index 0 is left_ms, 1 is chunk_ms, and the
      // last branch can only be 2 because read_record never passes an index beyond the field list.
      read_record(*v, spec, [&](size_t k, const Node& x) {
        (k == 0 ? p.left_ms : k == 1 ? p.chunk_ms : p.right_ms) = opt_i32(x);
      });
      return StreamFamily{p};
    }
    case 2: {
      MoonshineStreamingOptions p;
      static const RecordSpec spec{"struct MoonshineStreamingOptions", {"min_decode_interval_ms"}};
      read_record(*v, spec, [&](size_t, const Node& x) { p.min_decode_interval_ms = opt_i32(x); });
      return StreamFamily{p};
    }
    // Stands for index 3, the only one left, since payload_variant throws on anything outside the
    // table. Being the default, it would also catch a fifth family name added to the table without
    // its own case.
    default: {
      VoxtralRealtimeStreamOptions p;
      static const RecordSpec spec{"struct VoxtralRealtimeStreamOptions", {"num_delay_tokens", "min_decode_interval_ms"}};
      read_record(*v, spec, [&](size_t k, const Node& x) {
        (k == 0 ? p.num_delay_tokens : p.min_decode_interval_ms) = opt_i32(x);
      });
      return StreamFamily{p};
    }
  }
}

StreamOptions get_stream_options(const Node& n) {
  StreamOptions o;
  // The array form may stop early: ["OnFinalize"] sets the policy and keeps the other two
  // defaults.
  static const RecordSpec spec{"struct StreamOptions", {"commit_policy", "stable_prefix_agreement_n", "family"}};
  read_record(n, spec, [&](size_t i, const Node& v) {
    switch (i) {
      case 0: o.commit_policy = get_enum<CommitPolicy>(v, kCommit); break;
      case 1: o.stable_prefix_agreement_n = get_int<uint32_t>(v, "u32"); break;
      case 2: o.family = get_stream_family(v); break;
    }
  });
  return o;
}

// Mixes a variant without payload and two with one, so neither get_unit_enum nor payload_variant
// fits. "Auto" and {"Auto":null} both give DeviceAuto, {"Index":2} gives DeviceIndex with 2, and a
// bare "Key" or "Index" fails for want of its value.
DeviceSelector get_device_selector(const Node& n) {
  if (n.kind == Kind::String) {
    int i = find_name(kSelector, n.text);
    if (i < 0) unknown_variant(n, n.text, kSelector);
    if (i == 0) return DeviceAuto{};
    fail(n, "invalid type: unit variant, expected newtype variant");
  }
  if (n.kind != Kind::Object || n.keys.size() != 1) fail(n, "expected value");
  int i = find_name(kSelector, n.keys[0]);
  if (i < 0) unknown_variant(n, n.keys[0], kSelector);
  const Node& v = n.items[0];
  // Auto may be written as an object only with null inside, the same rule get_unit_enum applies.
  if (i == 0) {
    if (v.kind != Kind::Null) type_error(v, "unit");
    return DeviceAuto{};
  }
  if (i == 1) return DeviceKey{get_string(v)};
  return DeviceIndex{get_int<uint64_t>(v, "u64")};
}

// ---- model and device records ----

DeviceInfo get_device_info(const Node& n) {
  DeviceInfo d;
  // The mask sets bits 4 and 6, so an object may omit device_id and index, and both also accept
  // null. An array needs all eight values, with null in those two places when they are absent. The
  // element count in the length text is written by hand and has to follow the field list.
  static const RecordSpec spec{"struct DeviceInfo",
                               {"name", "description", "kind", "device_type", "device_id", "memory_total", "index", "key"},
                               Shape::Required, (1u << 4) | (1u << 6), "struct DeviceInfo with 8 elements"};
  read_record(n, spec, [&](size_t i, const Node& v) {
    switch (i) {
      case 0: d.name = get_string(v); break;
      case 1: d.description = get_string(v); break;
      case 2: d.kind = get_string(v); break;
      case 3: d.device_type = get_enum<DeviceType>(v, kDeviceType); break;
      case 4: d.device_id = opt<std::string>(v, get_string); break;
      case 5: d.memory_total = get_int<uint64_t>(v, "u64"); break;
      case 6: d.index = opt<uint64_t>(v, [](const Node& x) { return get_int<uint64_t>(x, "u64"); }); break;
      case 7: d.key = get_string(v); break;
    }
  });
  return d;
}

Capabilities get_capabilities(const Node& n) {
  Capabilities c;
  // With a mask of 0 an object must name all nine fields. An empty array is still a valid value
  // for either language list.
  static const RecordSpec spec{"struct Capabilities",
                               {"native_sample_rate", "languages", "translate_target_languages", "max_timestamp_kind",
                                "supports_language_detect", "supports_translate", "supports_streaming",
                                "supports_spec_decode", "max_audio_ms"},
                               Shape::Required, 0, "struct Capabilities with 9 elements"};
  read_record(n, spec, [&](size_t i, const Node& v) {
    switch (i) {
      case 0: c.native_sample_rate = get_int<int32_t>(v, "i32"); break;
      case 1: c.languages = get_strings(v); break;
      case 2: c.translate_target_languages = get_strings(v); break;
      case 3: c.max_timestamp_kind = get_enum<TimestampKind>(v, kTimestamp); break;
      case 4: c.supports_language_detect = get_bool(v); break;
      case 5: c.supports_translate = get_bool(v); break;
      case 6: c.supports_streaming = get_bool(v); break;
      case 7: c.supports_spec_decode = get_bool(v); break;
      case 8: c.max_audio_ms = get_int<int64_t>(v, "i64"); break;
    }
  });
  return c;
}

// Holds a complete Capabilities record as its sixth field. An error inside it throws through both
// readers, so the caller never receives a partly filled LoadedInfo.
LoadedInfo get_loaded_info(const Node& n) {
  LoadedInfo l;
  static const RecordSpec spec{"struct LoadedInfo",
                               {"arch", "variant", "backend", "device", "on_gpu", "capabilities", "supports_initial_prompt"},
                               Shape::Required, 0, "struct LoadedInfo with 7 elements"};
  read_record(n, spec, [&](size_t i, const Node& v) {
    switch (i) {
      case 0: l.arch = get_string(v); break;
      case 1: l.variant = get_string(v); break;
      case 2: l.backend = get_string(v); break;
      case 3: l.device = get_string(v); break;
      case 4: l.on_gpu = get_bool(v); break;
      case 5: l.capabilities = get_capabilities(v); break;
      case 6: l.supports_initial_prompt = get_bool(v); break;
    }
  });
  return l;
}

// ---- result records ----

int32_t i32(const Node& v) { return get_int<int32_t>(v, "i32"); }
int64_t i64(const Node& v) { return get_int<int64_t>(v, "i64"); }
// A null probability is turned into kNoProbability, so the record needs no optional. A field that
// is left out is different: it never reaches this function and keeps the record's own default.
float prob(const Node& v) { return v.kind == Kind::Null ? kNoProbability : get_f32(v); }

// One bad element fails the whole list; none is skipped. The reserved size is the number of nodes
// already parsed, not a count claimed by the sender. T cannot be deduced from the arguments, so
// callers name it.
template <class T, class F>
std::vector<T> get_list(const Node& n, F f) {
  if (n.kind != Kind::Array) type_error(n, "a sequence");
  std::vector<T> out;
  out.reserve(n.items.size());
  for (const Node& e : n.items) out.push_back(f(e));
  return out;
}

// Lenient like the other result records: a segment given as {"text":"hi"} is accepted, and the
// remaining fields keep their defaults.
Segment get_segment(const Node& n) {
  Segment s;
  static const RecordSpec spec{"struct Segment",
                               {"t0_ms", "t1_ms", "first_word", "n_words", "first_token", "n_tokens", "text", "speaker_id"}};
  read_record(n, spec, [&](size_t i, const Node& v) {
    switch (i) {
      case 0: s.t0_ms = i64(v); break;
      case 1: s.t1_ms = i64(v); break;
      case 2: s.first_word = i32(v); break;
      case 3: s.n_words = i32(v); break;
      case 4: s.first_token = i32(v); break;
      case 5: s.n_tokens = i32(v); break;
      case 6: s.text = get_string(v); break;
      case 7: s.speaker_id = i32(v); break;
    }
  });
  return s;
}

SpeakerSegment get_speaker_segment(const Node& n) {
  SpeakerSegment s;
  // In the array form p comes last, so [0, 1500, 1, null] is speaker 1 from 0 to 1500 ms with
  // kNoProbability.
  static const RecordSpec spec{"struct SpeakerSegment", {"t0_ms", "t1_ms", "speaker_id", "p"}};
  read_record(n, spec, [&](size_t i, const Node& v) {
    switch (i) {
      case 0: s.t0_ms = i64(v); break;
      case 1: s.t1_ms = i64(v); break;
      case 2: s.speaker_id = i32(v); break;
      case 3: s.p = prob(v); break;
    }
  });
  return s;
}

// The times are read as 64-bit integers and the indices as 32-bit ones, so an index of 3000000000
// fails while the same number is accepted as a time.
Word get_word(const Node& n) {
  Word w;
  static const RecordSpec spec{"struct Word", {"t0_ms", "t1_ms", "seg_index", "first_token", "n_tokens", "text"}};
  read_record(n, spec, [&](size_t i, const Node& v) {
    switch (i) {
      case 0: w.t0_ms = i64(v); break;
      case 1: w.t1_ms = i64(v); break;
      case 2: w.seg_index = i32(v); break;
      case 3: w.first_token = i32(v); break;
      case 4: w.n_tokens = i32(v); break;
      case 5: w.text = get_string(v); break;
    }
  });
  return w;
}

Token get_token(const Node& n) {
  Token t;
  // Here p is the second value of the array form, unlike in SpeakerSegment, so the two layouts
  // cannot be swapped.
  static const RecordSpec spec{"struct Token", {"id", "p", "t0_ms", "t1_ms", "seg_index", "word_index", "text"}};
  read_record(n, spec, [&](size_t i, const Node& v) {
    switch (i) {
      case 0: t.id = i32(v); break;
      case 1: t.p = prob(v); break;
      case 2: t.t0_ms = i64(v); break;
      case 3: t.t1_ms = i64(v); break;
      case 4: t.seg_index = i32(v); break;
      case 5: t.word_index = i32(v); break;
      case 6: t.text = get_string(v); break;
    }
  });
  return t;
}

Timings get_timings(const Node& n) {
  Timings t;
  static const RecordSpec spec{"struct Timings", {"load_ms", "mel_ms", "encode_ms", "decode_ms"}};
  read_record(n, spec, [&](size_t i, const Node& v) {
    // All four fields share one type, so the value is read before the member is chosen. Null is a
    // type error here, not a missing timing.
    float f = get_f32(v);
    (i == 0 ? t.load_ms : i == 1 ? t.mel_ms : i == 2 ? t.encode_ms : t.decode_ms) = f;
  });
  return t;
}

// Gathers the nested result records. An empty object is a valid transcript with every field at its
// default, but a list that is present must be an array, so {"words":null} fails instead of meaning
// no words.
Transcript get_transcript(const Node& n) {
  Transcript t;
  static const RecordSpec spec{"struct Transcript",
                               {"text", "raw_text", "language", "timestamp_kind", "segments", "speaker_segments",
                                "words", "tokens", "timings"}};
  read_record(n, spec, [&](size_t i, const Node& v) {
    switch (i) {
      case 0: t.text = get_string(v); break;
      case 1: t.raw_text = get_string(v); break;
      case 2: t.language = opt<std::string>(v, get_string); break;
      case 3: t.timestamp_kind = get_enum<TimestampKind>(v, kTimestamp); break;
      case 4: t.segments = get_list<Segment>(v, get_segment); break;
      case 5: t.speaker_segments = get_list<SpeakerSegment>(v, get_speaker_segment); break;
      case 6: t.words = get_list<Word>(v, get_word); break;
      case 7: t.tokens = get_list<Token>(v, get_token); break;
      case 8: t.timings = get_timings(v); break;
    }
  });
  return t;
}

// Flags must be real booleans and counters must be integers in range; a buffered_ms of 12.5 is
// refused, not rounded.
StreamUpdate get_update(const Node& n) {
  StreamUpdate u;
  static const RecordSpec spec{"struct StreamUpdate",
                               {"result_changed", "is_final", "revision", "input_received_ms", "audio_committed_ms",
                                "buffered_ms", "committed_changed", "tentative_changed"}};
  read_record(n, spec, [&](size_t i, const Node& v) {
    switch (i) {
      case 0: u.result_changed = get_bool(v); break;
      case 1: u.is_final = get_bool(v); break;
      case 2: u.revision = i32(v); break;
      case 3: u.input_received_ms = i64(v); break;
      case 4: u.audio_committed_ms = i64(v); break;
      case 5: u.buffered_ms = i64(v); break;
      case 6: u.committed_changed = get_bool(v); break;
      case 7: u.tentative_changed = get_bool(v); break;
    }
  });
  return u;
}

StreamText get_stream_text(const Node& n) {
  StreamText t;
  // The callback's last branch takes index 2, so the field order here decides which text lands in
  // tentative.
  static const RecordSpec spec{"struct StreamText", {"full", "committed", "tentative"}};
  read_record(n, spec, [&](size_t i, const Node& v) {
    (i == 0 ? t.full : i == 1 ? t.committed : t.tentative) = get_string(v);
  });
  return t;
}

// ---- envelopes ----

enum class VariantShape { Unit, Struct, Newtype };

// A variant's position in its list is the case number that decode_request or decode_response
// switches on, so the list and the switch must keep the same order.
struct EnvelopeVariant {
  std::string_view name;
  VariantShape shape;
};

// Splits an envelope into its variant index and content (null for the string form).
std::pair<int, const Node*> envelope(const Node& n, const std::vector<EnvelopeVariant>& variants) {
  std::vector<std::string_view> names;
  for (const auto& v : variants) names.push_back(v.name);
  if (n.kind == Kind::String) {
    int i = find_name(names, n.text);
    if (i < 0) unknown_variant(n, n.text, names);
    // After these two checks the null content below can only belong to a Unit variant. The callers
    // rely on this when they dereference the content of Struct and Newtype variants without
    // testing it.
    if (variants[i].shape == VariantShape::Struct) fail(n, "invalid type: unit variant, expected struct variant");
    if (variants[i].shape == VariantShape::Newtype) fail(n, "invalid type: unit variant, expected newtype variant");
    return {i, nullptr};
  }
  if (n.kind != Kind::Object || n.keys.empty()) fail(n, "expected value");
  int i = find_name(names, n.keys[0]);
  if (i < 0) unknown_variant(n, n.keys[0], names);
  // Checked after the name, so an unknown first key is reported as an unknown variant even when
  // more keys follow. {"Feed":null,"Finalize":{}} gets past the name and fails here, with the
  // position at the end of the first value.
  if (n.keys.size() > 1) fail(n.items[0], "expected value");
  const Node& content = n.items[0];
  // Makes {"Feed":null} equal to "Feed" and refuses any other content.
  if (variants[i].shape == VariantShape::Unit && content.kind != Kind::Null) type_error(content, "unit");
  return {i, &content};
}

// Writes the length text into *storage and lets the spec view it, so the storage must outlive the
// returned spec. Three fields of Request::Load give "struct variant Request::Load with 3
// elements"; one field gives "1 element".
RecordSpec variant_spec(std::string_view owner, std::string_view name, std::vector<std::string_view> fields,
                        uint64_t optional_mask, std::string* storage) {
  *storage = fmt::format("struct variant {}::{} with {} element{}", owner, name, fields.size(),
                         fields.size() == 1 ? "" : "s");
  RecordSpec s;
  s.expect = "";
  s.fields = std::move(fields);
  s.shape = Shape::Required;
  s.optional_mask = optional_mask;
  s.length_expect = *storage;
  return s;
}

// Field object of a struct variant; a wrong shape names the variant.
void read_variant_fields(const Node& n, std::string_view owner, std::string_view name,
                         std::vector<std::string_view> fields, uint64_t optional_mask,
                         const std::function<void(size_t, const Node&)>& set) {
  // Handled before read_record so that the message can name the variant. After this check
  // read_record never needs spec.expect, which it uses only for nodes that are neither object nor
  // array.
  if (n.kind != Kind::Object && n.kind != Kind::Array)
    type_error(n, fmt::format("struct variant {}::{}", owner, name));
  // Declared before the spec that views it and alive until read_record returns.
  std::string len_text;
  RecordSpec spec = variant_spec(owner, name, std::move(fields), optional_mask, &len_text);
  read_record(n, spec, set);
}

// Strictness changes with depth: each field of a request variant has to be present, while the
// option records inside those fields may be empty. {"Run":{"options":{}}} is a complete request
// with default options, but {"Run":{}} fails with a missing field.
Request decode_request(const Node& root) {
  static const std::vector<EnvelopeVariant> variants{
      {"Hello", VariantShape::Struct},  {"Load", VariantShape::Struct},     {"Run", VariantShape::Struct},
      {"StreamBegin", VariantShape::Struct}, {"Feed", VariantShape::Unit}, {"Finalize", VariantShape::Struct},
      {"StreamReset", VariantShape::Unit}};
  // c is null for a unit variant in its string form, so only the Struct cases may dereference it.
  auto [i, c] = envelope(root, variants);
  switch (i) {
    case 0: {
      req::Hello r;
      read_variant_fields(*c, "Request", "Hello", {"list_devices"}, 0,
                          [&](size_t, const Node& v) { r.list_devices = get_bool(v); });
      return r;
    }
    case 1: {
      req::Load r;
      // In the array form {"Load":["a.bin","Cpu","Auto"]} is a path, a backend and a device
      // selector, in that order. An object may list the same three in any order.
      read_variant_fields(*c, "Request", "Load", {"path", "backend", "device"}, 0, [&](size_t k, const Node& v) {
        if (k == 0) r.path = get_string(v);
        else if (k == 1) r.backend = get_enum<Backend>(v, kBackend);
        else r.device = get_device_selector(v);
      });
      return r;
    }
    case 2: {
      req::Run r;
      read_variant_fields(*c, "Request", "Run", {"options"}, 0,
                          [&](size_t, const Node& v) { r.options = get_run_options(v); });
      return r;
    }
    case 3: {
      req::StreamBegin r;
      // Both records are required even when they hold only defaults, so the shortest object form
      // is {"StreamBegin":{"run":{},"stream":{}}}.
      read_variant_fields(*c, "Request", "StreamBegin", {"run", "stream"}, 0, [&](size_t k, const Node& v) {
        if (k == 0) r.run = get_run_options(v);
        else r.stream = get_stream_options(v);
      });
      return r;
    }
    // The message has no fields of its own; samples travel in the frame's PCM section and not in
    // the JSON.
    case 4: return req::Feed{};
    case 5: {
      req::Finalize r;
      read_variant_fields(*c, "Request", "Finalize", {"want_language"}, 0,
                          [&](size_t, const Node& v) { r.want_language = get_bool(v); });
      return r;
    }
    // Covers index 6, the last entry of the list; envelope() has already thrown for unknown names.
    default: return req::StreamReset{};
  }
}

// Mirrors decode_request, with Newtype variants whose content is handed directly to a record
// reader. The optional masks are given as plain numbers, where bit i stands for field i.
Response decode_response(const Node& root) {
  static const std::vector<EnvelopeVariant> variants{
      {"Hello", VariantShape::Struct},  {"Loaded", VariantShape::Newtype}, {"Transcript", VariantShape::Newtype},
      {"Fed", VariantShape::Struct},    {"Finalized", VariantShape::Struct}, {"Ok", VariantShape::Unit},
      {"Error", VariantShape::Newtype}};
  auto [i, c] = envelope(root, variants);
  switch (i) {
    case 0: {
      resp::Hello r;
      // Mask 1 is bit 0, so devices may be left out of an object. Null also gives an empty
      // optional, while [] gives a list with no devices; the two stay distinguishable.
      read_variant_fields(*c, "Response", "Hello", {"devices"}, 1, [&](size_t, const Node& v) {
        r.devices = opt<std::vector<DeviceInfo>>(v, [](const Node& x) { return get_list<DeviceInfo>(x, get_device_info); });
      });
      return r;
    }
    // envelope() rejects the bare name of a Newtype variant, so the content exists here and in the
    // Transcript and Error cases.
    case 1: return resp::Loaded{get_loaded_info(*c)};
    case 2: return resp::TranscriptReply{get_transcript(*c)};
    case 3: {
      resp::Fed r;
      // Mask 2 is bit 1: text may be missing or null, but update is required.
      read_variant_fields(*c, "Response", "Fed", {"update", "text"}, 2, [&](size_t k, const Node& v) {
        if (k == 0) r.update = get_update(v);
        else r.text = opt<StreamText>(v, get_stream_text);
      });
      return r;
    }
    case 4: {
      resp::Finalized r;
      // Mask 4 is bit 2, so only language may be missing. Unlike in Fed, text is required and read
      // without opt, so a null text is a type error.
      read_variant_fields(*c, "Response", "Finalized", {"update", "text", "language"}, 4,
                          [&](size_t k, const Node& v) {
                            if (k == 0) r.update = get_update(v);
                            else if (k == 1) r.text = get_stream_text(v);
                            else r.language = opt<std::string>(v, get_string);
                          });
      return r;
    }
    case 5: return resp::Ok{};
    // Index 6, the Error variant, whose content must be a string: {"Error":"no model"} decodes
    // successfully and carries "no model" as its message. A decoding failure is reported through
    // the Result instead.
    default: return resp::Error{get_string(*c)};
  }
}

// Joins the two stages, parsing and record reading, so that errors from either reach the caller as
// a message followed by a position suffix. Only DecodeError is caught; anything else, such as a
// failed allocation, propagates.
template <class T, class F>
Result<T> decode(std::string_view text, F f) {
  // Nesting is limited while parsing, so text nested too deeply is refused before any record
  // reader runs.
  auto root = sj::parse(text, kNestingLimit);
  if (!root) return orvak::fail(root.error().message + sj::position_suffix(text, root.error().offset));
  try {
    // The record readers copy strings out of the nodes, so the returned value does not depend on
    // the parsed tree, which dies with this function.
    return f(*root);
  } catch (const DecodeError& e) {
    return orvak::fail(e.error.message + sj::position_suffix(text, e.error.offset));
  }
}

}  // namespace

Result<Request> decode_request_json(std::string_view json) { return decode<Request>(json, decode_request); }
Result<Response> decode_response_json(std::string_view json) { return decode<Response>(json, decode_response); }

}  // namespace orvak::engine_supervisor::protocol
