#pragma once
// Inside the calendar module: the Windows zone table and the computer's own zone.

#include <memory>
#include <string>

#include "notetaker/calendar/zone_rules.h"

namespace orvak::notetaker::calendar::zones {

// The IANA name for a lower-cased Windows zone name, or nullptr.
const std::string* windows_zone(const std::string& lower_name);

// The computer's zone: a named zone or POSIX rules (exactly one is set).
struct LocalZone {
  const date::time_zone* named = nullptr;
  std::shared_ptr<const PosixZone> posix;
};
LocalZone current_local_zone();

}  // namespace orvak::notetaker::calendar::zones
