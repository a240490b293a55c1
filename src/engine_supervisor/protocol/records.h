/*
 * Defines value types that are filled in on one side of the worker connection and read on the
 * other. Request and Response are closed variants that wrap the option, device and result records,
 * so code that handles a message tests which alternative it holds. Optional fields keep "not
 * given" apart from a real zero, false or empty text. Audio samples are not part of these types:
 * they are handed to the frame encoder beside the request.
 */
#pragma once
// The records exchanged with the engine worker process: requests, replies and the option,
// model, device and result records they carry. Plain values; the codec lives in codec.h.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace orvak::engine_supervisor::protocol {

enum class Task : int32_t { Transcribe, Translate, Instruct };
enum class Toggle : int32_t { Default, Off, On };
// timestamp_kind_from_code casts 0 to 4 straight to this type, so the numbers must stay equal to
// the engine's.
enum class TimestampKind : int32_t { None, Auto, Segment, Word, Token };
enum class SortformerLatency : int32_t { Default, VeryHighLatency, HighLatency, LowLatency };
enum class CommitPolicy : int32_t { Auto, OnFinalize, StablePrefix };
enum class Backend : int32_t { Auto, Cpu, CpuAccel, Metal, Vulkan, Cuda, Rocm };
// The first four are cast from the engine's numbers and must keep their places. Unknown is the
// fallback for other codes, not an engine number the cast accepts.
enum class DeviceType : int32_t { Cpu, Gpu, Igpu, Accel, Unknown };

struct WhisperRunOptions {
  std::optional<std::string> initial_prompt;
  std::optional<bool> condition_on_prev_tokens;
  std::optional<float> temperature;
  std::optional<float> temperature_inc;
  std::optional<float> compression_ratio_thold;
  std::optional<float> logprob_thold;
  std::optional<float> no_speech_thold;
  std::optional<int32_t> max_prev_context_tokens;
  std::optional<uint32_t> seed;
  std::optional<float> max_initial_timestamp;
  // Member by member: an empty optional equals another empty one but not one that holds 0, and a
  // NaN in a float field makes a record unequal even to its own copy.
  bool operator==(const WhisperRunOptions&) const = default;
};

struct SortformerStreamOptions {
  // No value and a held Default are different states, and the comparison tells them apart.
  std::optional<SortformerLatency> preset;
  bool operator==(const SortformerStreamOptions&) const = default;
};

// RunFamily: Whisper or Sortformer.
using RunFamily = std::variant<WhisperRunOptions, SortformerStreamOptions>;

struct RunOptions {
  Task task = Task::Transcribe;
  TimestampKind timestamps = TimestampKind::Auto;
  Toggle pnc = Toggle::Default;
  Toggle itn = Toggle::Default;
  Toggle diarize = Toggle::Default;
  std::optional<std::string> language;
  std::optional<std::string> target_language;
  bool keep_special_tags = false;
  // Starts at -1 rather than 0, so an explicit 0 differs from an untouched field.
  int32_t spec_k_drafts = -1;
  // Holds the options of one family at most. No family is also distinct from a family whose own
  // fields are all empty.
  std::optional<RunFamily> family;
  std::vector<std::string> vocabulary;
  std::optional<std::string> prompt;
  std::optional<std::string> prefix;
  bool operator==(const RunOptions&) const = default;
};

struct ParakeetStreamOptions {
  std::optional<int32_t> att_context_right;
  bool operator==(const ParakeetStreamOptions&) const = default;
};
struct ParakeetBufferedStreamOptions {
  std::optional<int32_t> left_ms;
  std::optional<int32_t> chunk_ms;
  std::optional<int32_t> right_ms;
  bool operator==(const ParakeetBufferedStreamOptions&) const = default;
};
struct MoonshineStreamingOptions {
  std::optional<int32_t> min_decode_interval_ms;
  bool operator==(const MoonshineStreamingOptions&) const = default;
};
struct VoxtralRealtimeStreamOptions {
  std::optional<int32_t> num_delay_tokens;
  std::optional<int32_t> min_decode_interval_ms;
  bool operator==(const VoxtralRealtimeStreamOptions&) const = default;
};

using StreamFamily = std::variant<ParakeetStreamOptions, ParakeetBufferedStreamOptions,
                                  MoonshineStreamingOptions, VoxtralRealtimeStreamOptions>;

struct StreamOptions {
  CommitPolicy commit_policy = CommitPolicy::Auto;
  uint32_t stable_prefix_agreement_n = 0;
  // As with RunOptions::family, one alternative at most can be set, so options of two stream
  // families cannot be mixed.
  std::optional<StreamFamily> family;
  bool operator==(const StreamOptions&) const = default;
};

// Has no data, so two of them compare equal. As the first alternative it is what a
// default-constructed DeviceSelector holds, and so what a Load asks for when no device is set.
struct DeviceAuto {
  bool operator==(const DeviceAuto&) const = default;
};
struct DeviceKey {
  std::string key;
  bool operator==(const DeviceKey&) const = default;
};
// The supervisor treats this alternative apart from the other two: when a worker for it crashes or
// times out, the model is not moved to the CPU and the GPU is not marked unavailable.
struct DeviceIndex {
  uint64_t index = 0;
  bool operator==(const DeviceIndex&) const = default;
};
using DeviceSelector = std::variant<DeviceAuto, DeviceKey, DeviceIndex>;

struct DeviceInfo {
  std::string name;
  std::string description;
  std::string kind;
  DeviceType device_type = DeviceType::Unknown;
  std::optional<std::string> device_id;
  uint64_t memory_total = 0;
  // Optional because 0 is itself a usable index and could not stand for "none".
  std::optional<uint64_t> index;
  std::string key;
  bool operator==(const DeviceInfo&) const = default;
};

struct Capabilities {
  int32_t native_sample_rate = 0;
  std::vector<std::string> languages;
  std::vector<std::string> translate_target_languages;
  TimestampKind max_timestamp_kind = TimestampKind::None;
  bool supports_language_detect = false;
  bool supports_translate = false;
  bool supports_streaming = false;
  bool supports_spec_decode = false;
  int64_t max_audio_ms = 0;
  bool operator==(const Capabilities&) const = default;
};

struct LoadedInfo {
  std::string arch;
  std::string variant;
  std::string backend;
  std::string device;
  // The supervisor picks the shorter GPU deadlines by this flag, and counts a lost worker against
  // the GPU only when it is set.
  bool on_gpu = false;
  Capabilities capabilities;
  bool supports_initial_prompt = false;
  bool operator==(const LoadedInfo&) const = default;
};

// NaN is unequal to everything, itself included, so test for it with std::isnan and not with ==.
// The JSON writer's put_f32 writes a non-finite float as null.
inline constexpr float kNoProbability = std::numeric_limits<float>::quiet_NaN();

struct Segment {
  int64_t t0_ms = 0;
  int64_t t1_ms = 0;
  int32_t first_word = 0;
  int32_t n_words = 0;
  int32_t first_token = 0;
  int32_t n_tokens = 0;
  std::string text;
  int32_t speaker_id = 0;
  bool operator==(const Segment&) const = default;
};

// Has no ==, unlike Segment: with p left at its NaN default, a defaulted comparison would call a
// record different from its own copy.
struct SpeakerSegment {
  int64_t t0_ms = 0;
  int64_t t1_ms = 0;
  int32_t speaker_id = 0;
  float p = kNoProbability;
};

struct Word {
  int64_t t0_ms = 0;
  int64_t t1_ms = 0;
  int32_t seg_index = 0;
  int32_t first_token = 0;
  int32_t n_tokens = 0;
  std::string text;
  bool operator==(const Word&) const = default;
};

// Not comparable with ==, for the same reason as SpeakerSegment: p may be NaN.
struct Token {
  int32_t id = 0;
  float p = kNoProbability;
  int64_t t0_ms = 0;
  int64_t t1_ms = 0;
  int32_t seg_index = 0;
  int32_t word_index = 0;
  std::string text;
};

struct Timings {
  float load_ms = 0;
  float mel_ms = 0;
  float encode_ms = 0;
  float decode_ms = 0;
  bool operator==(const Timings&) const = default;
};

// Cannot simply be given a defaulted ==, since the elements of speaker_segments and tokens have
// none.
struct Transcript {
  std::string text;
  std::string raw_text;
  std::optional<std::string> language;
  TimestampKind timestamp_kind = TimestampKind::Auto;
  std::vector<Segment> segments;
  std::vector<SpeakerSegment> speaker_segments;
  std::vector<Word> words;
  std::vector<Token> tokens;
  Timings timings;
};

// Progress of a stream after a feed or at its end. The supervisor derives the backlog from the
// three millisecond fields after each feed and sizes the next deadline by it, so they must share
// one unit.
struct StreamUpdate {
  bool result_changed = false;
  bool is_final = false;
  int32_t revision = 0;
  int64_t input_received_ms = 0;
  int64_t audio_committed_ms = 0;
  int64_t buffered_ms = 0;
  bool committed_changed = false;
  bool tentative_changed = false;
  bool operator==(const StreamUpdate&) const = default;
};

struct StreamText {
  std::string full;
  std::string committed;
  std::string tentative;
  bool operator==(const StreamText&) const = default;
};

namespace req {
struct Hello {
  bool list_devices = false;
};
struct Load {
  std::string path;
  Backend backend = Backend::Auto;
  DeviceSelector device;
};
struct Run {
  RunOptions options;
};
struct StreamBegin {
  RunOptions run;
  StreamOptions stream;
};
// Empty because the chunk's samples travel beside the request in the same frame; the worker tells
// streams apart by nothing in this record.
struct Feed {};
struct Finalize {
  bool want_language = false;
};
struct StreamReset {};
}  // namespace req

using Request = std::variant<req::Hello, req::Load, req::Run, req::StreamBegin, req::Feed,
                             req::Finalize, req::StreamReset>;

namespace resp {
struct Hello {
  // Absent and empty are different answers: no list at all, against a list without devices.
  std::optional<std::vector<DeviceInfo>> devices;
};
struct Loaded {
  LoadedInfo info;
};
struct TranscriptReply {
  Transcript transcript;
};
struct Fed {
  StreamUpdate update;
  // Optional, so an update can come without text; the supervisor hands it on to the stream
  // callback as it is.
  std::optional<StreamText> text;
};
struct Finalized {
  StreamUpdate update;
  StreamText text;
  std::optional<std::string> language;
};
// The supervisor takes a stream as begun only on this reply; another kind of reply to StreamBegin
// is reported as unexpected.
struct Ok {};
struct Error {
  std::string message;
};
}  // namespace resp

using Response = std::variant<resp::Hello, resp::Loaded, resp::TranscriptReply, resp::Fed,
                              resp::Finalized, resp::Ok, resp::Error>;

// Wire names, in index order.
const char* name_of(Task v);
const char* name_of(Toggle v);
const char* name_of(TimestampKind v);
const char* name_of(SortformerLatency v);
const char* name_of(CommitPolicy v);
const char* name_of(Backend v);
const char* name_of(DeviceType v);

// Engine type number to DeviceType (0..3, anything else Unknown).
DeviceType device_type_from_code(int32_t code);
// Engine timestamp kind number to TimestampKind (0..4, anything else None).
TimestampKind timestamp_kind_from_code(int32_t code);

// Name of the variant of a request or reply ("Hello", "Load", ...).
const char* variant_name(const Request& r);
const char* variant_name(const Response& r);

}  // namespace orvak::engine_supervisor::protocol
