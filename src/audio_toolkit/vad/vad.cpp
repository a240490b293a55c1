#include "audio_toolkit/vad/vad.h"

// The interface is header-only; this unit anchors the module's library.
namespace orvak::audio_toolkit::vad {}
