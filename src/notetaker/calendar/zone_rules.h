#pragma once
// How a wall-clock reading falls in a zone with daylight-saving rules, and the one resolution
// rule every such zone shares: the earlier instant of a repeated hour, one hour later for a
// skipped one.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace date {
class time_zone;
}

namespace orvak::notetaker::calendar::zones {

enum class Fit { unique, nonexistent, ambiguous };

struct LocalFit {
  Fit fit = Fit::unique;
  int64_t first_offset = 0;   // seconds east of UTC
  int64_t second_offset = 0;  // for nonexistent and ambiguous
};

// A POSIX TZ rule string ("CET-1CEST,M3.5.0,M10.5.0/3"), read by the tz library.
class PosixZone {
public:
  static std::shared_ptr<const PosixZone> parse(const std::string& rule);
  ~PosixZone();
  std::optional<LocalFit> fit(int64_t local_seconds) const;

private:
  struct Impl;
  explicit PosixZone(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

std::optional<LocalFit> fit_named(const date::time_zone* zone, int64_t local_seconds);

// The tz library's answer (date::local_info) in our terms.
template <class LocalInfo>
LocalFit fit_of(const LocalInfo& info) {
  LocalFit f;
  f.fit = info.result == LocalInfo::unique        ? Fit::unique
          : info.result == LocalInfo::nonexistent ? Fit::nonexistent
                                                  : Fit::ambiguous;
  f.first_offset = info.first.offset.count();
  f.second_offset = info.second.offset.count();
  return f;
}

// UTC seconds of `local_seconds` by the shared rule, with `fit` giving the zone's answer.
template <class FitFn>
std::optional<int64_t> resolve(int64_t local_seconds, const FitFn& fit) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    int64_t reading = local_seconds + attempt * 3'600;
    std::optional<LocalFit> f = fit(reading);
    if (!f) return std::nullopt;
    if (f->fit == Fit::unique) return reading - f->first_offset;
    if (f->fit == Fit::ambiguous) {
      int64_t a = reading - f->first_offset;
      int64_t b = reading - f->second_offset;
      return a < b ? a : b;
    }
  }
  return std::nullopt;
}

}  // namespace orvak::notetaker::calendar::zones
