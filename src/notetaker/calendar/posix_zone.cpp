// Built as C++17: the tz library's POSIX-rule header does not compile as C++20 (its name()
// sees std::chrono::hh_mm_ss and date::hh_mm_ss at once).
#include <date/ptz.h>

#include "notetaker/calendar/zone_rules.h"

namespace orvak::notetaker::calendar::zones {

struct PosixZone::Impl {
  Posix::time_zone zone;
};

PosixZone::PosixZone(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PosixZone::~PosixZone() = default;

std::shared_ptr<const PosixZone> PosixZone::parse(const std::string& rule) {
  try {
    auto impl = std::make_unique<Impl>(Impl{Posix::time_zone(rule)});
    return std::shared_ptr<const PosixZone>(new PosixZone(std::move(impl)));
  } catch (const std::exception&) {
    return nullptr;
  }
}

std::optional<LocalFit> PosixZone::fit(int64_t local_seconds) const {
  try {
    return fit_of(impl_->zone.get_info(date::local_seconds{std::chrono::seconds{local_seconds}}));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace orvak::notetaker::calendar::zones
