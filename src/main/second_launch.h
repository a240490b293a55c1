#pragma once
// A desktop launch while another instance runs hands its command line over before any of
// the desktop is loaded, so `orvak --toggle-transcription` costs the hand-off alone.

namespace orvak::second_launch {

enum class Outcome {
  none,        // no instance runs (or the runtime folder is not ours): start the desktop
  forwarded,   // the running instance took the command line: exit 0
  unanswered,  // an instance holds the guard but did not take it, or a launch meant for a
               // running instance finds no private folder to look in: reported, exit 1
};

Outcome hand_over();

}  // namespace orvak::second_launch
