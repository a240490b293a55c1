// The C API's record initialisers that every build of the library shares: a record gets its
// size and ABI version and the defaults that do not depend on the engine behind it. Compiled
// into each library (the native one and the stand-in); the engine-specific initialisers stay
// with their engine.
#pragma GCC visibility push(default)
#include "murmex_core/transcribe_api.h"
#pragma GCC visibility pop
#include "murmex_core/record_header.h"

using murmex_core::init_header;

extern "C" {

void transcribe_device_info_init(transcribe_device_info* info) { init_header(info); }

void transcribe_model_load_params_init(transcribe_model_load_params* p) {
  init_header(p);
  p->backend = 0;
  p->device = nullptr;
}

void transcribe_capabilities_init(transcribe_capabilities* c) { init_header(c); }

void transcribe_run_params_init(transcribe_run_params* p) {
  init_header(p);
  p->timestamps = 1;
  p->spec_k_drafts = -1;
}

void transcribe_sortformer_stream_ext_init(transcribe_sortformer_stream_ext* p) {
  init_header(p);
  p->kind = TRANSCRIBE_EXT_SORTFORMER;
  p->preset = 0;
}

void transcribe_segment_init(transcribe_segment* r) { init_header(r); }

void transcribe_speaker_segment_init(transcribe_speaker_segment* r) { init_header(r); }

void transcribe_word_init(transcribe_word* r) { init_header(r); }

void transcribe_token_init(transcribe_token* r) { init_header(r); }

void transcribe_timings_init(transcribe_timings* r) { init_header(r); }

void transcribe_stream_params_init(transcribe_stream_params* p) {
  init_header(p);
  p->commit_policy = 0;
}

void transcribe_stream_update_init(transcribe_stream_update* u) { init_header(u); }

void transcribe_stream_text_init(transcribe_stream_text* t) { init_header(t); }

}  // extern "C"
