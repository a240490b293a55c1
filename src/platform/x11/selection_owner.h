#pragma once
// Our own owner of X selections: a hidden window on a display connection of its own, served
// by a thread of its own ("orvak-x11-selection"), so that readers get their answers while the
// rest of the program blocks. Large entries go out in pieces (INCR). Each request is answered
// with what the selection held at the request's time, also shortly after we replaced it.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/x11/selection.h"
#include "utils/result.h"

namespace orvak::platform::x11 {

class SelectionOwner final : public platform::Selections {
public:
  using Hooks = SelectionHooks;

  // Fails with a readable text when there is no display.
  static Result<std::shared_ptr<SelectionOwner>> start();
  ~SelectionOwner();
  SelectionOwner(const SelectionOwner&) = delete;
  SelectionOwner& operator=(const SelectionOwner&) = delete;

  // Becomes the owner of `selection` offering `contents`; the selection's new generation.
  Result<std::uint64_t> own(const std::string& selection, SelectionContents contents, Hooks hooks = {}) override;
  // Empties the selection (an empty clipboard). When it was ours we stay its owner, offering
  // nothing, for a few seconds, so that a reader whose request is stamped before the clear still
  // gets the contents of that moment; then it has no owner.
  Status<> clear(const std::string& selection) override;
  // Grows whenever the selection changes hands as far as we can see: each own(), each clear()
  // and each loss to another client. Equal generations mean nothing happened in between.
  std::uint64_t generation(const std::string& selection) const override;
  bool owns(const std::string& selection) const override;

  // Reads go to whoever owns the selection, on a short-lived connection of the caller's.
  Result<std::vector<SelectionRead>> read(const std::vector<std::string>& selections, ReadOptions options = {}) override;
  std::optional<std::string> read_text(const std::string& selection) override;
  std::vector<std::string> read_targets(const std::string& selection) override;
  std::optional<SelectionEntry> read_target(const std::string& selection, const std::string& target) override;

private:
  struct Impl;
  explicit SelectionOwner(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvak::platform::x11
