/* The C interface of the native speech library libtranscribe.so, as the binding uses it.
 * Every record starts with an 8-byte header (its size and the ABI version) that the
 * matching ..._init function writes together with the library's defaults; the caller
 * zero-fills the record, calls init, then writes its own fields. Statuses: 0 is success. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Declares a C interface for loading a speech model, running it on float samples and reading the
   results back. Control passes from backend setup to a loaded model, then to a session made from
   that model; the session takes either one transcribe_run call or a stream of begin, feed and
   finalize calls. The session also holds the results, which are read by count and index into
   records the caller supplies. Parameter records carry options in, and extension records add
   settings for one model family through an untyped pointer. A single macro list names the
   functions, and the prototypes are generated from it. */
#define TRANSCRIBE_ABI_VERSION 1u

/* These three types stay incomplete, so callers can hold pointers to them but cannot allocate,
   copy or look inside them. Models and sessions come back through an out pointer and have their
   own free functions; devices have none, so a device pointer is not the caller's to release. */
typedef struct transcribe_model transcribe_model;
typedef struct transcribe_session transcribe_session;
typedef struct transcribe_device transcribe_device;

/* Both sides must agree on this layout byte for byte, since it is the first member of each record.
   Its two 32-bit fields put the next member at +8, already aligned for a pointer or a 64-bit
   integer. */
typedef struct transcribe_header {
  /* Written by the init function for the record's own type, so calling another record's init would
     leave the wrong size and defaults here. */
  uint32_t size;
  uint32_t abi_version;
} transcribe_header;

/* The offsets noted in these records assume 8-byte pointers. Here the pointer takes +8 to +15 and
   the two integers fill +16 to +23, which gives 24 bytes with no hidden padding. */
typedef struct transcribe_backend_init_params {
  transcribe_header header;
  const char* provider_dir; /* +8: where backend modules live; null for the built-in set */
  int32_t cpu_only;         /* +16 */
  int32_t reserved;
} transcribe_backend_init_params; /* 24 */

/* Passed to transcribe_model_load_file, which returns a status and delivers the model through its
   last argument. Use that model only when the status is 0. */
typedef struct transcribe_model_load_params {
  transcribe_header header;
  int32_t backend;            /* +8 */
  int32_t reserved;
  /* Obtained from transcribe_device_get. The named reserved field before it keeps this pointer on
     an 8-byte boundary at +16. */
  transcribe_device* device;  /* +16 */
} transcribe_model_load_params; /* 24 */

/* These options are fixed when transcribe_session_init creates the session; transcribe_run and
   transcribe_stream_begin take their own per-call options in transcribe_run_params. */
typedef struct transcribe_session_params {
  transcribe_header header;
  uint64_t flags;    /* +8 */
  int32_t threads;   /* +16 */
  int32_t reserved;
} transcribe_session_params; /* 24 */

/* Shared by both ways of working: transcribe_run takes it directly, and transcribe_stream_begin
   takes it beside the stream parameters. Its strings and arrays are plain pointers, so what they
   point to must stay alive at least until the call returns. */
typedef struct transcribe_run_params {
  transcribe_header header;
  int32_t task;             /* +8 */
  int32_t timestamps;       /* +12 */
  int32_t pnc;              /* +16 */
  int32_t itn;              /* +20 */
  int32_t diarize;          /* +24 */
  int32_t reserved0;
  const char* language;     /* +32 */
  const char* target_language; /* +40 */
  /* A single byte, not a 32-bit flag. The seven reserved bytes after it run from +49 to +55, so
     the next pointer starts at +56; a binding that writes four bytes here would spill into them. */
  uint8_t keep_special_tags;   /* +48 */
  uint8_t reserved1[7];
  /* Untyped, so the compiler cannot check what is passed; the record's kind field identifies it. */
  const void* family_ext;   /* +56 */
  int32_t spec_k_drafts;    /* +64 */
  int32_t reserved2;
  /* An array of string pointers whose length is given separately in n_vocabulary, so the two must
     be set together. Both the array and its strings are const to the library. */
  const char* const* vocabulary; /* +72 */
  int32_t n_vocabulary;     /* +80 */
  int32_t reserved3;
  const char* prompt;       /* +88 */
  const char* prefix;       /* +96 */
} transcribe_run_params; /* 104 */

/* Extension records carry their kind at +8 so the library can tell them apart. */
enum {
  /* Numbering starts at 1, so a record that is only zero-filled has kind 0 and matches none of
     these values. */
  TRANSCRIBE_EXT_WHISPER = 1,
  TRANSCRIBE_EXT_SORTFORMER = 2,
  TRANSCRIBE_EXT_PARAKEET_STREAM = 3,
  TRANSCRIBE_EXT_PARAKEET_BUFFERED = 4,
  TRANSCRIBE_EXT_MOONSHINE_STREAMING = 5,
  TRANSCRIBE_EXT_VOXTRAL_REALTIME = 6,
};

/* The one extension here named for a run; the others are named for streams. Mixed field widths
   make it the easiest to misalign when it is mirrored in another language. */
typedef struct transcribe_whisper_run_ext {
  transcribe_header header;
  /* Sits at the same offset in each extension record, which lets the library read it through a
     const void pointer before it knows the full type. */
  uint32_t kind;                   /* +8 */
  uint32_t reserved0;
  const char* initial_prompt;      /* +16 */
  int32_t beam_size;               /* +24 */
  int32_t best_of;                 /* +28 */
  int32_t n_threads;               /* +32 */
  int32_t reserved1;               /* +36 */
  int32_t reserved2;               /* +40 */
  /* One byte at +44, with three reserved bytes up to +47 so that the following integer lands on
     +48. */
  uint8_t condition_on_prev_tokens; /* +44 */
  uint8_t reserved3[3];
  int32_t max_prev_context_tokens; /* +48 */
  float temperature;               /* +52 */
  float temperature_inc;           /* +56 */
  float compression_ratio_thold;   /* +60 */
  float logprob_thold;             /* +64 */
  float no_speech_thold;           /* +68 */
  uint32_t seed;                   /* +72 */
  float max_initial_timestamp;     /* +76 */
} transcribe_whisper_run_ext; /* 80 */

/* With no pointer or 64-bit member, this record needs only 4-byte alignment; the trailing reserved
   field brings it from 20 to 24 bytes and is part of the agreed size. */
typedef struct transcribe_sortformer_stream_ext {
  transcribe_header header;
  uint32_t kind;
  uint32_t reserved;
  int32_t preset; /* +16 */
  int32_t reserved1;
} transcribe_sortformer_stream_ext; /* 24 */

typedef struct transcribe_parakeet_stream_ext {
  transcribe_header header;
  uint32_t kind;
  uint32_t reserved;
  int32_t att_context_right; /* +16 */
  int32_t reserved1;
} transcribe_parakeet_stream_ext; /* 24 */

/* Three millisecond values end at +28, and the reserved field rounds the record up to 32 bytes, so
   it is larger than the other stream extensions. */
typedef struct transcribe_parakeet_buffered_stream_ext {
  transcribe_header header;
  uint32_t kind;
  uint32_t reserved;
  int32_t left_ms;  /* +16 */
  int32_t chunk_ms; /* +20 */
  int32_t right_ms; /* +24 */
  int32_t reserved1;
} transcribe_parakeet_buffered_stream_ext; /* 32 */

typedef struct transcribe_moonshine_streaming_stream_ext {
  transcribe_header header;
  uint32_t kind;
  uint32_t reserved;
  int32_t min_decode_interval_ms; /* +16 */
  int32_t reserved1;
} transcribe_moonshine_streaming_stream_ext; /* 24 */

/* Two settings occupy +16 to +23, so unlike its neighbours it has no spare field at the end. */
typedef struct transcribe_voxtral_realtime_stream_ext {
  transcribe_header header;
  uint32_t kind;
  uint32_t reserved;
  int32_t num_delay_tokens;       /* +16 */
  int32_t min_decode_interval_ms; /* +20 */
} transcribe_voxtral_realtime_stream_ext; /* 24 */

typedef struct transcribe_stream_params {
  transcribe_header header;
  /* Separate from the family_ext in transcribe_run_params: a stream start receives both records,
     and this slot is at +8 while that one is at +56. */
  const void* family_ext;     /* +8 */
  int32_t commit_policy;      /* +16 */
  uint32_t stable_prefix_agreement_n; /* +20 */
} transcribe_stream_params; /* 24 */

/* Filled by transcribe_get_segment for an index below transcribe_n_segments. The text pointer has
   no matching free function, so it remains the library's; copy the text if it must outlast the
   session. */
typedef struct transcribe_segment {
  transcribe_header header;
  int64_t t0_ms, t1_ms;         /* +8, +16 */
  /* A start index and a count into the session's word list. With first_word 3 and n_words 2, the
     segment covers words 3 and 4, each fetched with transcribe_get_word; a count of 0 means there
     is nothing to fetch. */
  int32_t first_word, n_words;  /* +24, +28 */
  /* The same scheme over the token list, independent of the word range. */
  int32_t first_token, n_tokens; /* +32, +36 */
  const char* text;             /* +40 */
  int32_t speaker_id;           /* +48 */
  int32_t reserved;
} transcribe_segment; /* 56 */

/* A list of its own with its own count, transcribe_n_speaker_segments, so its indexes must not be
   used with transcribe_get_segment. */
typedef struct transcribe_speaker_segment {
  transcribe_header header;
  int64_t t0_ms, t1_ms; /* +8, +16 */
  int32_t speaker_id;   /* +24 */
  float p;              /* +28 */
} transcribe_speaker_segment; /* 32 */

typedef struct transcribe_word {
  transcribe_header header;
  int64_t t0_ms, t1_ms;    /* +8, +16 */
  /* Links back to the parent segment, so a word can be placed without searching the segments'
     ranges. */
  int32_t seg_index;       /* +24 */
  int32_t first_token;     /* +28 */
  int32_t n_tokens;        /* +32 */
  int32_t reserved;
  const char* text;        /* +40 */
} transcribe_word; /* 48 */

/* The id and probability come before the times, so t0_ms is at +16 here, not at +8 as in the
   segment and word records. */
typedef struct transcribe_token {
  transcribe_header header;
  int32_t id;              /* +8 */
  float p;                 /* +12 */
  int64_t t0_ms, t1_ms;    /* +16, +24 */
  int32_t seg_index;       /* +32 */
  int32_t word_index;      /* +36 */
  const char* text;        /* +40 */
} transcribe_token; /* 48 */

/* Four floats at +8, +12, +16 and +20. They are single precision, so reading them as doubles would
   merge neighbouring values. */
typedef struct transcribe_timings {
  transcribe_header header;
  float load_ms, mel_ms, encode_ms, decode_ms; /* +8 .. +20 */
} transcribe_timings; /* 24 */

/* To list devices, loop from 0 to transcribe_device_count minus 1, get each pointer, prepare this
   record with its init function, then call transcribe_device_get_info and check the status. */
typedef struct transcribe_device_info {
  transcribe_header header;
  const char* name;        /* +8 */
  const char* description; /* +16 */
  const char* kind;        /* +24 */
  const char* device_id;   /* +32 */
  uint64_t memory_total;   /* +40 */
  uint64_t memory_free;    /* +48 */
  int32_t device_type;     /* +56 */
  int32_t reserved;
} transcribe_device_info; /* 64 */

typedef struct transcribe_capabilities {
  transcribe_header header;
  /* Neither transcribe_run nor transcribe_stream_feed takes a sample rate, so a caller has to
     consult this value before preparing the samples. */
  int32_t native_sample_rate;   /* +8 */
  int32_t n_languages;          /* +12 */
  /* Holds n_languages entries; the translation targets further down have a separate count and
     array, so one count must not be used for the other. */
  const char* const* languages; /* +16 */
  int32_t max_timestamp_kind;   /* +24 */
  /* Four one-byte flags fill +28 to +31 exactly, which puts the 64-bit max_audio_ms at +32. */
  uint8_t supports_language_detect; /* +28 */
  uint8_t supports_translate;       /* +29 */
  uint8_t supports_streaming;       /* +30 */
  uint8_t supports_spec_decode;     /* +31 */
  /* In milliseconds, while the run and feed calls count samples. At 16000 samples per second,
     30000 ms corresponds to 480000 samples. */
  int64_t max_audio_ms;             /* +32 */
  int32_t n_translate_target_languages; /* +40 */
  int32_t reserved;
  const char* const* translate_target_languages; /* +48 */
} transcribe_capabilities; /* 56 */

/* Both transcribe_stream_feed and transcribe_stream_finalize report through this record. It
   carries only flags and progress; the text itself is fetched with transcribe_stream_get_text. */
typedef struct transcribe_stream_update {
  transcribe_header header;
  /* Read as one byte: is_final is the very next byte, so a 32-bit read would combine the two
     flags. */
  uint8_t result_changed; /* +8 */
  uint8_t is_final;       /* +9 */
  uint8_t reserved0[2];
  int32_t revision;       /* +12 */
  int64_t input_received_ms;  /* +16 */
  int64_t audio_committed_ms; /* +24 */
  int64_t buffered_ms;        /* +32 */
  uint8_t committed_changed;  /* +40 */
  uint8_t tentative_changed;  /* +41 */
  uint8_t reserved1[6];
} transcribe_stream_update; /* 48 */

/* The three texts come with explicit lengths, unlike the other strings in this interface, so each
   pointer should be read together with the length that follows it. */
typedef struct transcribe_stream_text {
  transcribe_header header;
  const char* full;       /* +8 */
  size_t full_len;        /* +16 */
  const char* committed;  /* +24 */
  size_t committed_len;   /* +32 */
  const char* tentative;  /* +40 */
  size_t tentative_len;   /* +48 */
  uint64_t reserved;
} transcribe_stream_text; /* 64 */

/* Registered through transcribe_log_set, which takes no model or session, so it is not tied to
   either. Whatever user_data points to must stay valid as long as the callback is registered. */
typedef void (*transcribe_log_callback)(uint32_t level, const char* text, void* user_data);

/* X(return type, name, parameter list): every function the binding imports. */
#define TRANSCRIBE_FUNCTIONS(X)                                                                      \
  X(void, transcribe_log_set, (transcribe_log_callback cb, void* user_data))                         \
  X(void, transcribe_backend_init_params_init, (transcribe_backend_init_params * p))                 \
  X(int32_t, transcribe_init_backends_ex, (const transcribe_backend_init_params* p))                 \
  X(int32_t, transcribe_init_backends_default, (void))                                               \
  X(uint32_t, transcribe_allowed_backends, (void))                                                   \
  X(const char*, transcribe_status_string, (int32_t status))                                         \
  X(const char*, transcribe_version, (void))                                                         \
  X(int32_t, transcribe_device_count, (void))                                                        \
  X(transcribe_device*, transcribe_device_get, (int32_t index))                                      \
  X(void, transcribe_device_info_init, (transcribe_device_info * info))                              \
  X(int32_t, transcribe_device_get_info, (transcribe_device * device, transcribe_device_info * info)) \
  X(transcribe_device*, transcribe_model_device, (transcribe_model * model))                         \
  X(void, transcribe_capabilities_init, (transcribe_capabilities * caps))                            \
  X(int32_t, transcribe_model_get_capabilities, (transcribe_model * model, transcribe_capabilities * caps)) \
  X(uint8_t, transcribe_model_supports, (transcribe_model * model, int32_t feature))                 \
  X(void, transcribe_model_load_params_init, (transcribe_model_load_params * p))                     \
  X(int32_t, transcribe_model_load_file, (const char* path, const transcribe_model_load_params* p, transcribe_model** out)) \
  X(void, transcribe_model_free, (transcribe_model * model))                                         \
  X(const char*, transcribe_model_backend, (transcribe_model * model))                               \
  X(const char*, transcribe_model_arch_string, (transcribe_model * model))                           \
  X(const char*, transcribe_model_variant_string, (transcribe_model * model))                        \
  X(void, transcribe_session_params_init, (transcribe_session_params * p))                           \
  X(int32_t, transcribe_session_init, (transcribe_model * model, const transcribe_session_params* p, transcribe_session** out)) \
  X(void, transcribe_session_free, (transcribe_session * session))                                   \
  X(void, transcribe_run_params_init, (transcribe_run_params * p))                                   \
  X(void, transcribe_whisper_run_ext_init, (transcribe_whisper_run_ext * p))                         \
  X(void, transcribe_sortformer_stream_ext_init, (transcribe_sortformer_stream_ext * p))             \
  X(int32_t, transcribe_run, (transcribe_session * s, const float* samples, int32_t n, const transcribe_run_params* p)) \
  X(int32_t, transcribe_n_segments, (transcribe_session * s))                                        \
  X(int32_t, transcribe_n_words, (transcribe_session * s))                                           \
  X(int32_t, transcribe_n_tokens, (transcribe_session * s))                                          \
  X(int32_t, transcribe_n_speaker_segments, (transcribe_session * s))                                \
  X(const char*, transcribe_full_text, (transcribe_session * s))                                     \
  X(const char*, transcribe_raw_text, (transcribe_session * s))                                      \
  X(const char*, transcribe_detected_language, (transcribe_session * s))                             \
  X(int32_t, transcribe_returned_timestamp_kind, (transcribe_session * s))                           \
  X(void, transcribe_segment_init, (transcribe_segment * r))                                         \
  X(int32_t, transcribe_get_segment, (transcribe_session * s, int32_t i, transcribe_segment * r))    \
  X(void, transcribe_speaker_segment_init, (transcribe_speaker_segment * r))                         \
  X(int32_t, transcribe_get_speaker_segment, (transcribe_session * s, int32_t i, transcribe_speaker_segment * r)) \
  X(void, transcribe_word_init, (transcribe_word * r))                                               \
  X(int32_t, transcribe_get_word, (transcribe_session * s, int32_t i, transcribe_word * r))          \
  X(void, transcribe_token_init, (transcribe_token * r))                                             \
  X(int32_t, transcribe_get_token, (transcribe_session * s, int32_t i, transcribe_token * r))        \
  X(void, transcribe_timings_init, (transcribe_timings * r))                                         \
  X(int32_t, transcribe_get_timings, (transcribe_session * s, transcribe_timings * r))               \
  X(void, transcribe_stream_params_init, (transcribe_stream_params * p))                             \
  X(void, transcribe_parakeet_stream_ext_init, (transcribe_parakeet_stream_ext * p))                 \
  X(void, transcribe_parakeet_buffered_stream_ext_init, (transcribe_parakeet_buffered_stream_ext * p)) \
  X(void, transcribe_moonshine_streaming_stream_ext_init, (transcribe_moonshine_streaming_stream_ext * p)) \
  X(void, transcribe_voxtral_realtime_stream_ext_init, (transcribe_voxtral_realtime_stream_ext * p)) \
  X(int32_t, transcribe_stream_begin, (transcribe_session * s, const transcribe_run_params* run, const transcribe_stream_params* p)) \
  X(void, transcribe_stream_update_init, (transcribe_stream_update * u))                             \
  X(int32_t, transcribe_stream_feed, (transcribe_session * s, const float* samples, int32_t n, transcribe_stream_update* u)) \
  X(int32_t, transcribe_stream_finalize, (transcribe_session * s, transcribe_stream_update * u))     \
  X(void, transcribe_stream_text_init, (transcribe_stream_text * t))                                 \
  X(int32_t, transcribe_stream_get_text, (transcribe_session * s, transcribe_stream_text * t))       \
  X(void, transcribe_stream_reset, (transcribe_session * s))

/* The parameter list arrives already in parentheses, which keeps its commas inside one macro
   argument and lets it follow the name directly. For example, X(void, transcribe_stream_reset,
   (transcribe_session * s)) becomes an ordinary prototype ending in a semicolon. */
#define TRANSCRIBE_DECLARE(ret, name, params) ret name params;
/* Must come after the record types, since the prototypes use them, and inside the extern "C"
   block, so that C++ callers look for unmangled names. Expanding the same list with another macro
   can build matching items, such as function pointers, without repeating the signatures. */
TRANSCRIBE_FUNCTIONS(TRANSCRIBE_DECLARE)
#undef TRANSCRIBE_DECLARE

#ifdef __cplusplus
}
#endif
