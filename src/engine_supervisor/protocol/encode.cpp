// JSON text of requests and replies, in the one canonical form both sides write.
#include "engine_supervisor/protocol/codec.h"
#include "engine_supervisor/protocol/json_out.h"

namespace orvak::engine_supervisor::protocol {
namespace {

using namespace json;

// name_of supplies both this wire spelling and the names in the diagnostic text, so renaming a
// value there also changes what the peer has to accept.
template <class E>
void put_enum(std::string& out, E v) {
  put_string(out, name_of(v));
}
// An absent value is written as null instead of leaving the key out, so an object has the same
// keys in the same order whatever it holds.
template <class I>
void put_opt_int(std::string& out, const std::optional<I>& v) {
  if (v) put_int(out, *v);
  else out += "null";
}
void put_opt_f32(std::string& out, const std::optional<float>& v) {
  if (v) put_f32(out, *v);
  else out += "null";
}
// A comma goes before every element but the first, so no trailing comma can arise; an empty vector
// gives [].
void put_strings(std::string& out, const std::vector<std::string>& v) {
  out += '[';
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) out += ',';
    put_string(out, v[i]);
  }
  out += ']';
}

void put(std::string& out, const WhisperRunOptions& w) {
  out += '{';
  // The first member of an object passes true to key and the later ones don't. This holds for
  // every object built with key below, so a member put in front of the first has to take the flag
  // over from it.
  key(out, "initial_prompt", true); put_opt_string(out, w.initial_prompt);
  key(out, "condition_on_prev_tokens");
  // Three states reach the peer: true, false and null. Testing the optional before reading its
  // value keeps an unset option from being sent as false.
  if (w.condition_on_prev_tokens) put_bool(out, *w.condition_on_prev_tokens);
  else out += "null";
  key(out, "temperature"); put_opt_f32(out, w.temperature);
  key(out, "temperature_inc"); put_opt_f32(out, w.temperature_inc);
  key(out, "compression_ratio_thold"); put_opt_f32(out, w.compression_ratio_thold);
  key(out, "logprob_thold"); put_opt_f32(out, w.logprob_thold);
  key(out, "no_speech_thold"); put_opt_f32(out, w.no_speech_thold);
  key(out, "max_prev_context_tokens"); put_opt_int(out, w.max_prev_context_tokens);
  key(out, "seed"); put_opt_int(out, w.seed);
  key(out, "max_initial_timestamp"); put_opt_f32(out, w.max_initial_timestamp);
  out += '}';
}

void put(std::string& out, const SortformerStreamOptions& s) {
  out += '{';
  key(out, "preset", true);
  if (s.preset) put_enum(out, *s.preset);
  else out += "null";
  out += '}';
}

// Uses the two overloads above for the family options. A call in a plain function sees only what
// is declared before it, so the overload for a nested type has to stand ahead of its user.
void put(std::string& out, const RunOptions& o) {
  out += '{';
  key(out, "task", true); put_enum(out, o.task);
  key(out, "timestamps"); put_enum(out, o.timestamps);
  key(out, "pnc"); put_enum(out, o.pnc);
  key(out, "itn"); put_enum(out, o.itn);
  key(out, "diarize"); put_enum(out, o.diarize);
  key(out, "language"); put_opt_string(out, o.language);
  key(out, "target_language"); put_opt_string(out, o.target_language);
  key(out, "keep_special_tags"); put_bool(out, o.keep_special_tags);
  key(out, "spec_k_drafts"); put_int(out, o.spec_k_drafts);
  key(out, "family");
  // The family is tagged by an outer object with one key: Whisper options give {"Whisper":{...}},
  // while a missing family is plain null.
  if (!o.family) {
    out += "null";
  } else if (auto* w = std::get_if<WhisperRunOptions>(&*o.family)) {
    out += "{\"Whisper\":"; put(out, *w); out += '}';
  } else {
    // std::get throws if the variant holds another type, so a third family type needs a branch of
    // its own before this one.
    out += "{\"Sortformer\":"; put(out, std::get<SortformerStreamOptions>(*o.family)); out += '}';
  }
  key(out, "vocabulary"); put_strings(out, o.vocabulary);
  key(out, "prompt"); put_opt_string(out, o.prompt);
  key(out, "prefix"); put_opt_string(out, o.prefix);
  out += '}';
}

// Writes an outer object whose single key names the family and whose value holds its options. Each
// branch opens the inner object and leaves it open for the shared ending after the visit.
void put(std::string& out, const StreamFamily& f) {
  out += '{';
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, ParakeetStreamOptions>) {
          out += "\"ParakeetStream\":{";
          key(out, "att_context_right", true); put_opt_int(out, v.att_context_right);
        } else if constexpr (std::is_same_v<T, ParakeetBufferedStreamOptions>) {
          out += "\"ParakeetBuffered\":{";
          key(out, "left_ms", true); put_opt_int(out, v.left_ms);
          key(out, "chunk_ms"); put_opt_int(out, v.chunk_ms);
          key(out, "right_ms"); put_opt_int(out, v.right_ms);
        } else if constexpr (std::is_same_v<T, MoonshineStreamingOptions>) {
          out += "\"MoonshineStreaming\":{";
          key(out, "min_decode_interval_ms", true); put_opt_int(out, v.min_decode_interval_ms);
        } else {
          // A type not matched above lands here and must have both of these fields, or the visit
          // does not compile.
          out += "\"VoxtralRealtime\":{";
          key(out, "num_delay_tokens", true); put_opt_int(out, v.num_delay_tokens);
          key(out, "min_decode_interval_ms"); put_opt_int(out, v.min_decode_interval_ms);
        }
      },
      f);
  // Closes the inner object opened in the branch and the outer one opened at the top.
  // ParakeetStream options with no context set thus become
  // {"ParakeetStream":{"att_context_right":null}}.
  out += "}}";
}

void put(std::string& out, const StreamOptions& o) {
  out += '{';
  key(out, "commit_policy", true); put_enum(out, o.commit_policy);
  key(out, "stable_prefix_agreement_n"); put_int(out, o.stable_prefix_agreement_n);
  key(out, "family");
  if (o.family) put(out, *o.family);
  else out += "null";
  out += '}';
}

// The automatic choice has no value to carry and is a bare string; the other two are objects with
// one key, so an index of 2 gives {"Index":2}.
void put(std::string& out, const DeviceSelector& d) {
  if (std::holds_alternative<DeviceAuto>(d)) {
    out += "\"Auto\"";
  } else if (auto* k = std::get_if<DeviceKey>(&d)) {
    out += "{\"Key\":"; put_string(out, k->key); out += '}';
  } else {
    out += "{\"Index\":"; put_int(out, std::get<DeviceIndex>(d).index); out += '}';
  }
}

void put(std::string& out, const DeviceInfo& d) {
  out += '{';
  key(out, "name", true); put_string(out, d.name);
  key(out, "description"); put_string(out, d.description);
  key(out, "kind"); put_string(out, d.kind);
  key(out, "device_type"); put_enum(out, d.device_type);
  // An id that is present but empty is written as an empty string and not as null.
  // device_identity_key treats the two differently, so the difference has to survive the trip.
  key(out, "device_id"); put_opt_string(out, d.device_id);
  key(out, "memory_total"); put_int(out, d.memory_total);
  key(out, "index"); put_opt_int(out, d.index);
  key(out, "key"); put_string(out, d.key);
  out += '}';
}

void put(std::string& out, const Capabilities& c) {
  out += '{';
  key(out, "native_sample_rate", true); put_int(out, c.native_sample_rate);
  key(out, "languages"); put_strings(out, c.languages);
  key(out, "translate_target_languages"); put_strings(out, c.translate_target_languages);
  key(out, "max_timestamp_kind"); put_enum(out, c.max_timestamp_kind);
  key(out, "supports_language_detect"); put_bool(out, c.supports_language_detect);
  key(out, "supports_translate"); put_bool(out, c.supports_translate);
  key(out, "supports_streaming"); put_bool(out, c.supports_streaming);
  key(out, "supports_spec_decode"); put_bool(out, c.supports_spec_decode);
  key(out, "max_audio_ms"); put_int(out, c.max_audio_ms);
  out += '}';
}

void put(std::string& out, const LoadedInfo& l) {
  out += '{';
  key(out, "arch", true); put_string(out, l.arch);
  key(out, "variant"); put_string(out, l.variant);
  key(out, "backend"); put_string(out, l.backend);
  key(out, "device"); put_string(out, l.device);
  key(out, "on_gpu"); put_bool(out, l.on_gpu);
  key(out, "capabilities"); put(out, l.capabilities);
  key(out, "supports_initial_prompt"); put_bool(out, l.supports_initial_prompt);
  out += '}';
}

// The brackets and commas come from here, while f writes the element itself into the string it has
// captured. That string must be the same one as out, and f must append exactly one JSON value for
// each call.
template <class T, class F>
void put_list(std::string& out, const std::vector<T>& v, F f) {
  out += '[';
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) out += ',';
    f(v[i]);
  }
  out += ']';
}

// Unlike the diagnostic form, this writes the recognised text in full at every level: transcript,
// segments, words and tokens. The lambdas capture out by reference and run in place, so their
// pieces land in order.
void put(std::string& out, const Transcript& t) {
  out += '{';
  key(out, "text", true); put_string(out, t.text);
  key(out, "raw_text"); put_string(out, t.raw_text);
  key(out, "language"); put_opt_string(out, t.language);
  key(out, "timestamp_kind"); put_enum(out, t.timestamp_kind);
  key(out, "segments");
  put_list(out, t.segments, [&](const Segment& s) {
    out += '{';
    key(out, "t0_ms", true); put_int(out, s.t0_ms);
    key(out, "t1_ms"); put_int(out, s.t1_ms);
    key(out, "first_word"); put_int(out, s.first_word);
    key(out, "n_words"); put_int(out, s.n_words);
    key(out, "first_token"); put_int(out, s.first_token);
    key(out, "n_tokens"); put_int(out, s.n_tokens);
    key(out, "text"); put_string(out, s.text);
    key(out, "speaker_id"); put_int(out, s.speaker_id);
    out += '}';
  });
  key(out, "speaker_segments");
  put_list(out, t.speaker_segments, [&](const SpeakerSegment& s) {
    out += '{';
    key(out, "t0_ms", true); put_int(out, s.t0_ms);
    key(out, "t1_ms"); put_int(out, s.t1_ms);
    key(out, "speaker_id"); put_int(out, s.speaker_id);
    key(out, "p"); put_f32(out, s.p);
    out += '}';
  });
  key(out, "words");
  put_list(out, t.words, [&](const Word& w) {
    out += '{';
    key(out, "t0_ms", true); put_int(out, w.t0_ms);
    key(out, "t1_ms"); put_int(out, w.t1_ms);
    key(out, "seg_index"); put_int(out, w.seg_index);
    key(out, "first_token"); put_int(out, w.first_token);
    key(out, "n_tokens"); put_int(out, w.n_tokens);
    key(out, "text"); put_string(out, w.text);
    out += '}';
  });
  key(out, "tokens");
  put_list(out, t.tokens, [&](const Token& k) {
    out += '{';
    key(out, "id", true); put_int(out, k.id);
    key(out, "p"); put_f32(out, k.p);
    key(out, "t0_ms"); put_int(out, k.t0_ms);
    key(out, "t1_ms"); put_int(out, k.t1_ms);
    key(out, "seg_index"); put_int(out, k.seg_index);
    key(out, "word_index"); put_int(out, k.word_index);
    key(out, "text"); put_string(out, k.text);
    out += '}';
  });
  key(out, "timings");
  out += '{';
  key(out, "load_ms", true); put_f32(out, t.timings.load_ms);
  key(out, "mel_ms"); put_f32(out, t.timings.mel_ms);
  key(out, "encode_ms"); put_f32(out, t.timings.encode_ms);
  key(out, "decode_ms"); put_f32(out, t.timings.decode_ms);
  // Timings are written in line, without a put of their own, so this closes two objects: the
  // timings and then the transcript.
  out += "}}";
}

void put(std::string& out, const StreamUpdate& u) {
  out += '{';
  key(out, "result_changed", true); put_bool(out, u.result_changed);
  key(out, "is_final"); put_bool(out, u.is_final);
  key(out, "revision"); put_int(out, u.revision);
  key(out, "input_received_ms"); put_int(out, u.input_received_ms);
  key(out, "audio_committed_ms"); put_int(out, u.audio_committed_ms);
  key(out, "buffered_ms"); put_int(out, u.buffered_ms);
  key(out, "committed_changed"); put_bool(out, u.committed_changed);
  key(out, "tentative_changed"); put_bool(out, u.tentative_changed);
  out += '}';
}

// The three texts are written without conditions. Whether there is a text object at all is settled
// by the caller, which writes null for a Fed reply without one.
void put(std::string& out, const StreamText& t) {
  out += '{';
  key(out, "full", true); put_string(out, t.full);
  key(out, "committed"); put_string(out, t.committed);
  key(out, "tentative"); put_string(out, t.tentative);
  out += '}';
}

}  // namespace

// A request with content becomes an object with one key, the name of its type; Feed and
// StreamReset become bare strings. encode_request_frame measures the returned text and copies it
// into the first section of the frame.
std::string request_json(const Request& request) {
  std::string out;
  // A first guess at the size that avoids early regrowth; longer texts still grow as needed.
  out.reserve(128);
  std::visit(
      [&](const auto& r) {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, req::Hello>) {
          out += "{\"Hello\":{\"list_devices\":"; put_bool(out, r.list_devices); out += "}}";
        } else if constexpr (std::is_same_v<T, req::Load>) {
          // JSON text has to be valid Unicode, and a file path need not be. encode_request_frame
          // tests the path before it calls this function, so a new caller has to do the same.
          out += "{\"Load\":{\"path\":"; put_string(out, r.path);
          out += ",\"backend\":"; put_enum(out, r.backend);
          out += ",\"device\":"; put(out, r.device); out += "}}";
        } else if constexpr (std::is_same_v<T, req::Run>) {
          out += "{\"Run\":{\"options\":"; put(out, r.options); out += "}}";
        } else if constexpr (std::is_same_v<T, req::StreamBegin>) {
          out += "{\"StreamBegin\":{\"run\":"; put(out, r.run);
          out += ",\"stream\":"; put(out, r.stream); out += "}}";
        } else if constexpr (std::is_same_v<T, req::Feed>) {
          // No samples appear in the JSON. They travel in the second section of the frame, so Feed
          // has nothing to add to its name.
          out += "\"Feed\"";
        } else if constexpr (std::is_same_v<T, req::Finalize>) {
          out += "{\"Finalize\":{\"want_language\":"; put_bool(out, r.want_language); out += "}}";
        } else {
          // This branch reads nothing from r, so a new request type without a branch of its own
          // would be sent as StreamReset with no compile error.
          out += "\"StreamReset\"";
        }
      },
      request);
  return out;
}

// Follows the same tagging as request_json, with the name of the reply as the single key. Ok has
// no content and is the bare string "Ok", four bytes with its quotes.
std::string response_json(const Response& response) {
  std::string out;
  out.reserve(128);
  std::visit(
      [&](const auto& r) {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, resp::Hello>) {
          out += "{\"Hello\":{\"devices\":";
          // put is an overload set and can't be passed by name, so a lambda picks the overload. An
          // absent list gives null and a list without devices gives [], which the peer can tell
          // apart.
          if (r.devices) put_list(out, *r.devices, [&](const DeviceInfo& d) { put(out, d); });
          else out += "null";
          out += "}}";
        } else if constexpr (std::is_same_v<T, resp::Loaded>) {
          out += "{\"Loaded\":"; put(out, r.info); out += '}';
        } else if constexpr (std::is_same_v<T, resp::TranscriptReply>) {
          out += "{\"Transcript\":"; put(out, r.transcript); out += '}';
        } else if constexpr (std::is_same_v<T, resp::Fed>) {
          out += "{\"Fed\":{\"update\":"; put(out, r.update);
          out += ",\"text\":";
          // A Fed reply may come without text and then carries null, whereas a Finalized reply
          // always carries the text object.
          if (r.text) put(out, *r.text);
          else out += "null";
          out += "}}";
        } else if constexpr (std::is_same_v<T, resp::Finalized>) {
          out += "{\"Finalized\":{\"update\":"; put(out, r.update);
          out += ",\"text\":"; put(out, r.text);
          out += ",\"language\":"; put_opt_string(out, r.language); out += "}}";
        } else if constexpr (std::is_same_v<T, resp::Ok>) {
          out += "\"Ok\"";
        } else {
          // Takes whatever the branches above leave. The message is the value itself, so an error
          // reads {"Error":"..."} with no inner object.
          out += "{\"Error\":"; put_string(out, r.message); out += '}';
        }
      },
      response);
  return out;
}

}  // namespace orvak::engine_supervisor::protocol
