#pragma once
// The one symbol each mode library exports, found by name with dlsym.

extern "C" __attribute__((visibility("default"))) int orvak_mode_main(int argc, char** argv);
