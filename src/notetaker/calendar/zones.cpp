// Zone names: the system tz database's zones and links, the Windows zone names feeds use, and
// the computer's own zone.
#include <date/tz.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <unistd.h>
#include <unordered_map>

#include "notetaker/calendar/ics_time.h"
#include "notetaker/calendar/zone_rules.h"
#include "notetaker/calendar/zones.h"
#include "utils/text.h"

namespace orvak::notetaker::calendar {

namespace {

// Names are taken from the Zone and Link lines of the compiled database's source, so that a
// TZID from a feed is only ever compared with known names and never becomes a file path.
std::unordered_map<std::string, const date::time_zone*> load_zone_names() {
  std::unordered_map<std::string, const date::time_zone*> names;
  std::ifstream in("/usr/share/zoneinfo/tzdata.zi");
  std::string line;
  auto add = [&](const std::string& name) {
    try {
      names.emplace(name, date::locate_zone(name));
    } catch (const std::exception&) {
      // Listed but not installed: not a usable zone.
    }
  };
  while (std::getline(in, line)) {
    if (line.size() < 3 || line[1] != ' ' || (line[0] != 'Z' && line[0] != 'L')) continue;
    std::size_t a = 2;
    std::size_t b = line.find(' ', a);
    if (line[0] == 'Z') {
      add(line.substr(a, b == std::string::npos ? std::string::npos : b - a));
    } else if (b != std::string::npos) {
      std::size_t c = line.find(' ', b + 1);
      add(line.substr(b + 1, c == std::string::npos ? std::string::npos : c - b - 1));
    }
  }
  return names;
}

const std::unordered_map<std::string, const date::time_zone*>& zone_names() {
  static const auto names = load_zone_names();
  return names;
}

}  // namespace

const date::time_zone* find_iana_zone(std::string_view name) {
  const auto& names = zone_names();
  auto it = names.find(std::string(name));
  return it == names.end() ? nullptr : it->second;
}

std::string zone_name(const IcsZone& zone) {
  if (zone.kind != ZoneKind::named || !zone.named) return {};
  return std::string(zone.named->name());
}

namespace zones {

std::optional<LocalFit> fit_named(const date::time_zone* zone, int64_t local_seconds) {
  try {
    return fit_of(zone->get_info(date::local_seconds{std::chrono::seconds{local_seconds}}));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

const std::string* windows_zone(const std::string& lower_name) {
  static const std::unordered_map<std::string, std::string> map = {
#include "notetaker/calendar/windows_zones.inc"
  };
  auto it = map.find(lower_name);
  return it == map.end() ? nullptr : &it->second;
}

namespace {

LocalZone zone_from_system() {
  // /etc/localtime links into the zoneinfo folder; the part after it is the zone's name.
  char buf[4096];
  ssize_t n = ::readlink("/etc/localtime", buf, sizeof buf - 1);
  if (n > 0) {
    std::string target(buf, static_cast<std::size_t>(n));
    auto at = target.rfind("zoneinfo/");
    if (at != std::string::npos) {
      if (auto z = find_iana_zone(target.substr(at + 9))) return LocalZone{z, nullptr};
    }
  }
  std::ifstream in("/etc/timezone");
  std::string line;
  if (std::getline(in, line)) {
    if (auto z = find_iana_zone(utils::trim_unicode_whitespace(line))) return LocalZone{z, nullptr};
  }
  return LocalZone{find_iana_zone("UTC"), nullptr};
}

LocalZone zone_from_tz(const std::string& tz) {
  std::string_view value = tz;
  if (!value.empty() && value.front() == ':') value.remove_prefix(1);
  if (value.empty()) return zone_from_system();
  if (auto z = find_iana_zone(value)) return LocalZone{z, nullptr};
  if (auto p = PosixZone::parse(std::string(value))) return LocalZone{nullptr, std::move(p)};
  return zone_from_system();
}

}  // namespace

LocalZone current_local_zone() {
  // Looked up again whenever TZ changes; each thread remembers its last answer.
  const char* tz = std::getenv("TZ");
  thread_local bool cached = false;
  thread_local bool cached_set = false;
  thread_local std::string cached_tz;
  thread_local LocalZone cached_zone;
  bool set = tz != nullptr;
  if (cached && cached_set == set && (!set || cached_tz == tz)) return cached_zone;
  cached_zone = set ? zone_from_tz(tz) : zone_from_system();
  cached = true;
  cached_set = set;
  cached_tz = set ? tz : "";
  return cached_zone;
}

}  // namespace zones

}  // namespace orvak::notetaker::calendar
