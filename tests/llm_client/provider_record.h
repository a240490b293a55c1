#pragma once
// A provider record with the three fields the client reads.

#include <string>

#include "settings/settings.h"

namespace orvak::test {

inline settings::PostProcessProvider provider_record(std::string id, std::string label, std::string base_url) {
  settings::PostProcessProvider p;
  p.id = std::move(id);
  p.label = std::move(label);
  p.base_url = std::move(base_url);
  return p;
}

}  // namespace orvak::test
