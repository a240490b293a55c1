#pragma once
// The engine worker loads the real Whisper engine (libtranscribe.so beside orvak) unless
// ORVAK_TRANSCRIBE_LIBRARY names another library. Tests and benchmarks that script the
// engine's results, crashes and hangs choose the deterministic stand-in, once per program:
//   [[maybe_unused]] const bool kStandin = orvak::test::use_standin_engine();
// Every worker started afterwards by this process (directly, through a supervisor or through
// a headless orvak) inherits the choice.

namespace orvak::test {

// Points ORVAK_TRANSCRIBE_LIBRARY of this process at the stand-in library; returns true.
bool use_standin_engine();

}  // namespace orvak::test
