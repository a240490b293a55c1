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

class SelectionOwner {
public:
  struct Hooks {
    // A reader asked for one of the offered entries (not for TARGETS or TIMESTAMP). Runs on the
    // owner's thread after the answer went out.
    std::function<void(std::string_view target)> on_read;
    // Someone else became the owner, the selection was cleared, or new contents replaced the
    // ones these hooks belong to. Runs on the owner's thread or the caller of own()/clear().
    std::function<void()> on_lost;
  };

  // Fails with a readable text when there is no display.
  static Result<std::shared_ptr<SelectionOwner>> start();
  ~SelectionOwner();
  SelectionOwner(const SelectionOwner&) = delete;
  SelectionOwner& operator=(const SelectionOwner&) = delete;

  // Becomes the owner of `selection` offering `contents`; the selection's new generation.
  Result<std::uint64_t> own(const std::string& selection, SelectionContents contents, Hooks hooks = {});
  // Empties the selection (an empty clipboard). When it was ours we stay its owner, offering
  // nothing, for a few seconds, so that a reader whose request is stamped before the clear still
  // gets the contents of that moment; then it has no owner.
  Status<> clear(const std::string& selection);
  // Grows whenever the selection changes hands as far as we can see: each own(), each clear()
  // and each loss to another client. Equal generations mean nothing happened in between.
  std::uint64_t generation(const std::string& selection) const;
  bool owns(const std::string& selection) const;

private:
  struct Impl;
  explicit SelectionOwner(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvak::platform::x11
