#pragma once

// Named places where a test can hold back a part of the running application, through the test
// control socket: what needs a slow or busy machine (a recorder that falls behind its
// microphone, say) then happens on any machine. The part asks whether its point is held, at the
// cost of one atomic load while no test holds any.

#include <string>

namespace orvak::utils {

bool hold_point_held(const char* name);
void set_hold_point(const std::string& name, bool held);

}  // namespace orvak::utils
