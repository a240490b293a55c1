/*
 * Sets the engine library variable for this process, replacing any earlier value.
 */
#include "tests/support/standin_engine.h"

#include <cstdlib>

namespace orvak::test {

bool use_standin_engine() {
  ::setenv("ORVAK_TRANSCRIBE_LIBRARY", ORVAK_STANDIN_LIBRARY, 1);
  return true;
}

}  // namespace orvak::test
