#pragma once
// The seat's clipboard and primary selection through the compositor's data-control protocol,
// which lets a program without a focused window own and read them (wlroots compositors, KWin).
// A connection of its own is served by a thread of its own ("orvak-wl-clipboard"); every
// protocol request is made on that thread.

#include <memory>

#include "platform/selection/selection.h"
#include "utils/result.h"

namespace orvak::platform::wayland {

// The text for a compositor without the protocol (GNOME's, for one).
inline constexpr const char* kNoDataControl =
    "this Wayland desktop does not let programs use the clipboard in the background (its compositor lacks the "
    "data-control protocol)";

class DataControl final : public Selections {
public:
  // Fails with a readable text when there is no compositor, it lacks the protocol or has no seat.
  static Result<std::shared_ptr<DataControl>> start();
  // Whether the compositor has the protocol (asked on a short connection of its own).
  static bool offered();
  ~DataControl() override;
  DataControl(const DataControl&) = delete;
  DataControl& operator=(const DataControl&) = delete;

  // "CLIPBOARD" and "PRIMARY"; other names fail. A reader's request for one of our entries is a
  // read (on_read, after the entry was written out); the compositor cancelling our contents is
  // a loss (on_lost).
  Result<std::uint64_t> own(const std::string& selection, SelectionContents contents, SelectionHooks hooks = {}) override;
  Status<> clear(const std::string& selection) override;
  std::uint64_t generation(const std::string& selection) const override;
  bool owns(const std::string& selection) const override;

  Result<std::vector<SelectionRead>> read(const std::vector<std::string>& selections, ReadOptions options = {}) override;
  std::optional<std::string> read_text(const std::string& selection) override;
  std::vector<std::string> read_targets(const std::string& selection) override;
  std::optional<SelectionEntry> read_target(const std::string& selection, const std::string& target) override;

  struct Impl;

private:
  explicit DataControl(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvak::platform::wayland
