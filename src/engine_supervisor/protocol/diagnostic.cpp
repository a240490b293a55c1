/*
 * Turns a worker reply into debug text made of nested type names, braces and Some or None.
 * diagnostic_text picks the reply's alternative and builds its text from the helpers for the types
 * inside it, down to strings, optionals, lists and floats. The helpers for transcripts and stream
 * text put a fixed marker where the recognised words would stand. No state is shared between
 * calls; each helper returns a fresh string.
 */
#include "engine_supervisor/protocol/diagnostic.h"

#include <fmt/format.h>

#include "utils/text.h"

#include <charconv>
#include <cmath>

namespace orvak::engine_supervisor::protocol {
namespace {

constexpr const char* kRedacted = "[REDACTED]";

// Wraps the appending utility in a function that returns its result, so it can sit among format
// arguments or be handed to list as the per-element function.
std::string quoted(const std::string& s) {
  std::string out;
  utils::append_debug_quoted(out, s);
  return out;
}

// Absent and empty stay apart: nullopt gives None, while an empty string gives Some around a
// quoted empty string.
std::string opt_text(const std::optional<std::string>& v) {
  return v ? "Some(" + quoted(*v) + ")" : "None";
}
template <class I>
std::string opt_num(const std::optional<I>& v) {
  return v ? fmt::format("Some({})", *v) : "None";
}

// f must return text that can be appended to a string. The separator goes before every element but
// the first, so an empty vector gives [] and two elements give [a, b].
template <class T, class F>
std::string list(const std::vector<T>& v, F f) {
  std::string s = "[";
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) s += ", ";
    s += f(v[i]);
  }
  return s + "]";
}
std::string strings(const std::vector<std::string>& v) { return list(v, quoted); }

std::string device(const DeviceInfo& d) {
  // fmt reads doubled braces as literal ones. A field added here needs a placeholder in the text
  // and an argument at the same position.
  return fmt::format(
      "DeviceInfo {{ name: {}, description: {}, kind: {}, device_type: {}, device_id: {}, memory_total: {}, "
      "index: {}, key: {} }}",
      quoted(d.name), quoted(d.description), quoted(d.kind), name_of(d.device_type), opt_text(d.device_id),
      d.memory_total, opt_num(d.index), quoted(d.key));
}

std::string loaded(const LoadedInfo& l) {
  const Capabilities& c = l.capabilities;
  std::string caps = fmt::format(
      "Capabilities {{ native_sample_rate: {}, languages: {}, translate_target_languages: {}, max_timestamp_kind: {}, "
      "supports_language_detect: {}, supports_translate: {}, supports_streaming: {}, supports_spec_decode: {}, "
      "max_audio_ms: {} }}",
      c.native_sample_rate, strings(c.languages), strings(c.translate_target_languages), name_of(c.max_timestamp_kind),
      c.supports_language_detect, c.supports_translate, c.supports_streaming, c.supports_spec_decode, c.max_audio_ms);
  return fmt::format(
      "LoadedInfo {{ arch: {}, variant: {}, backend: {}, device: {}, on_gpu: {}, capabilities: {}, "
      "supports_initial_prompt: {} }}",
      quoted(l.arch), quoted(l.variant), quoted(l.backend), quoted(l.device), l.on_gpu, caps,
      l.supports_initial_prompt);
}

// Both texts of the transcript and the text of each segment, word and token are replaced by
// kRedacted; a new field that holds spoken words has to be treated likewise.
std::string transcript(const Transcript& t) {
  auto seg = [](const Segment& s) {
    return fmt::format(
        "Segment {{ t0_ms: {}, t1_ms: {}, first_word: {}, n_words: {}, first_token: {}, n_tokens: {}, text: {}, "
        "speaker_id: {} }}",
        s.t0_ms, s.t1_ms, s.first_word, s.n_words, s.first_token, s.n_tokens, kRedacted, s.speaker_id);
  };
  auto spk = [](const SpeakerSegment& s) {
    return fmt::format("SpeakerSegment {{ t0_ms: {}, t1_ms: {}, speaker_id: {}, p: {} }}", s.t0_ms, s.t1_ms,
                       s.speaker_id, debug_float(s.p));
  };
  auto word = [](const Word& w) {
    return fmt::format("Word {{ t0_ms: {}, t1_ms: {}, seg_index: {}, first_token: {}, n_tokens: {}, text: {} }}",
                       w.t0_ms, w.t1_ms, w.seg_index, w.first_token, w.n_tokens, kRedacted);
  };
  auto tok = [](const Token& k) {
    return fmt::format(
        "Token {{ id: {}, p: {}, t0_ms: {}, t1_ms: {}, seg_index: {}, word_index: {}, text: {} }}", k.id,
        debug_float(k.p), k.t0_ms, k.t1_ms, k.seg_index, k.word_index, kRedacted);
  };
  std::string timings = fmt::format("Timings {{ load_ms: {}, mel_ms: {}, encode_ms: {}, decode_ms: {} }}",
                                    debug_float(t.timings.load_ms), debug_float(t.timings.mel_ms),
                                    debug_float(t.timings.encode_ms), debug_float(t.timings.decode_ms));
  return fmt::format(
      "Transcript {{ text: {}, raw_text: {}, language: {}, timestamp_kind: {}, segments: {}, speaker_segments: {}, "
      "words: {}, tokens: {}, timings: {} }}",
      kRedacted, kRedacted, opt_text(t.language), name_of(t.timestamp_kind), list(t.segments, seg),
      list(t.speaker_segments, spk), list(t.words, word), list(t.tokens, tok), timings);
}

std::string update(const StreamUpdate& u) {
  return fmt::format(
      "StreamUpdate {{ result_changed: {}, is_final: {}, revision: {}, input_received_ms: {}, audio_committed_ms: {}, "
      "buffered_ms: {}, committed_changed: {}, tentative_changed: {} }}",
      u.result_changed, u.is_final, u.revision, u.input_received_ms, u.audio_committed_ms, u.buffered_ms,
      u.committed_changed, u.tentative_changed);
}

// The parameter is unnamed because no part of it is read; {0} repeats the single marker argument
// for all three fields.
std::string stream_text(const StreamText&) {
  return fmt::format("StreamText {{ full: {0}, committed: {0}, tentative: {0} }}", kRedacted);
}

}  // namespace

std::string debug_float(float v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  float a = std::fabs(v);
  char buf[64];
  // Zero would pass the test for small values, so it is kept out of the exponent form and comes
  // out as 0.0. The lower bound itself, 1e-4, still prints as 0.0001.
  if (a != 0 && (a >= 1e16f || a < 1e-4f)) {
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string s(buf, r.ptr);
    // "1.5e-05" -> "1.5e-5", "1e+16" -> "1e16"
    size_t e = s.find('e');
    std::string mant = s.substr(0, e);
    std::string exp = s.substr(e + 1);
    bool neg = !exp.empty() && exp[0] == '-';
    // to_chars writes a sign and at least two exponent digits. For 2e20 it gives 2e+20: the
    // mantissa is 2, the plus is dropped and the result is 2e20, with no .0 added.
    if (!exp.empty() && (exp[0] == '-' || exp[0] == '+')) exp.erase(0, 1);
    while (exp.size() > 1 && exp[0] == '0') exp.erase(0, 1);
    return mant + "e" + (neg ? "-" : "") + exp;
  }
  // Without a precision argument to_chars writes the fewest digits that read back as the same
  // float, so 0.1f gives 0.1. A whole number such as 3 comes out without a point and gets its .0
  // below.
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  std::string s(buf, r.ptr);
  if (s.find('.') == std::string::npos) s += ".0";
  return s;
}

std::string diagnostic_text(const Response& response) {
  return std::visit(
      [](const auto& r) -> std::string {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, resp::Hello>) {
          return "Hello { devices: " + (r.devices ? "Some(" + list(*r.devices, device) + ")" : std::string("None")) +
                 " }";
        } else if constexpr (std::is_same_v<T, resp::Loaded>) {
          return "Loaded(" + loaded(r.info) + ")";
        } else if constexpr (std::is_same_v<T, resp::TranscriptReply>) {
          return "Transcript(" + transcript(r.transcript) + ")";
        } else if constexpr (std::is_same_v<T, resp::Fed>) {
          return "Fed { update: " + update(r.update) +
                 ", text: " + (r.text ? "Some(" + stream_text(*r.text) + ")" : std::string("None")) + " }";
        } else if constexpr (std::is_same_v<T, resp::Finalized>) {
          return "Finalized { update: " + update(r.update) + ", text: " + stream_text(r.text) +
                 ", language: " + opt_text(r.language) + " }";
        } else if constexpr (std::is_same_v<T, resp::Ok>) {
          return "Ok";
        } else {
          // Takes whatever the tests above leave and relies on it having a message, which is
          // quoted in full.
          return "Error(" + quoted(r.message) + ")";
        }
      },
      response);
}

}  // namespace orvak::engine_supervisor::protocol
