#pragma once
// What a clipboard selection (CLIPBOARD, PRIMARY) holds, whichever display system serves it:
// one entry per target (X) or MIME type (Wayland) the owner offers, and the one interface both
// display systems' owners give the text-delivery code.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/result.h"

namespace orvak::platform {

struct SelectionEntry {
  std::string target;  // the target a reader asks for ("UTF8_STRING", "text/plain;charset=utf-8", "image/png", ...)
  std::string type;    // the property type an X owner answers with (a Wayland offer has only the MIME type)
  int format = 8;      // 8, 16 or 32 bits per item
  // The items as Xlib hands them over: bytes for format 8, shorts for 16, longs for 32.
  std::string bytes;
};
using SelectionContents = std::vector<SelectionEntry>;

// The targets under which text is offered: UTF8_STRING, text/plain;charset=utf-8, TEXT, and
// STRING (Latin-1) when every character fits.
SelectionContents text_contents(std::string_view utf8);
// The first text among the contents (UTF8_STRING, text/plain;charset=utf-8, STRING), if any.
const SelectionEntry* find_text(const SelectionContents& contents);
const SelectionEntry* find_target(const SelectionContents& contents, std::string_view target);

// Wayland readers ask for MIME types: the contents' types, with plain "text/plain" added for
// text (several toolkits try it when the UTF-8 one is not there), and the entry for a type.
std::vector<std::string> mime_types(const SelectionContents& contents);
const SelectionEntry* mime_entry(const SelectionContents& contents, std::string_view type);
// The text type to read among those offered, UTF-8 first and Latin-1 last; none when no text.
std::vector<std::string> preferred_text_type(const std::vector<std::string>& offered);

// A text entry's text in UTF-8 (a STRING entry is Latin-1).
std::string entry_text(const SelectionEntry& entry);

constexpr std::size_t kMaxSelectionEntryBytes = 64u * 1024u * 1024u;

struct ReadOptions {
  std::size_t max_entry_bytes = kMaxSelectionEntryBytes;  // larger entries are left out
  // The whole read, the owner's list of targets included.
  std::chrono::milliseconds timeout{2000};
  // When set, the read also ends once the owners sent nothing for this long: an owner that
  // keeps answering (a large entry on a busy machine) keeps `timeout`, a silent one costs this.
  std::optional<std::chrono::milliseconds> silence;
};

// When a read gives up, by its options: `heard` whenever an owner sent something.
class ReadDeadline {
public:
  using Clock = std::chrono::steady_clock;
  explicit ReadDeadline(const ReadOptions& options)
      : end_(Clock::now() + options.timeout), silence_(options.silence) {
    heard();
  }
  void heard() {
    if (silence_) quiet_end_ = Clock::now() + *silence_;
  }
  // What is left, never below zero; zero once the read should end.
  std::chrono::milliseconds left() const {
    const auto end = silence_ ? std::min(end_, quiet_end_) : end_;
    return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()),
                    std::chrono::milliseconds(0));
  }

private:
  Clock::time_point end_;
  Clock::time_point quiet_end_;
  std::optional<std::chrono::milliseconds> silence_;
};

struct SelectionRead {
  std::string selection;
  SelectionContents contents;  // the entries the owner gave, in its order
  // Targets the owner listed but did not answer within the time ("TARGETS" when not even the
  // list came). Targets it refused, and entries that were too large, are left out silently.
  std::vector<std::string> unanswered;
};

struct SelectionHooks {
  // A reader asked for one of the offered entries (not for TARGETS or TIMESTAMP). Runs on the
  // owner's thread after the answer went out.
  std::function<void(std::string_view target)> on_read;
  // Someone else became the owner, the selection was cleared, or new contents replaced the
  // ones these hooks belong to. Runs on the owner's thread or the caller of own()/clear().
  std::function<void()> on_lost;
};

// The process's side of the clipboard: owning a selection with contents of ours, and reading
// what another client offers. One implementation per display system.
class Selections {
public:
  virtual ~Selections() = default;

  // Becomes the owner of `selection` offering `contents`; the selection's new generation.
  virtual Result<std::uint64_t> own(const std::string& selection, SelectionContents contents, SelectionHooks hooks = {}) = 0;
  // Empties the selection (an empty clipboard).
  virtual Status<> clear(const std::string& selection) = 0;
  // Grows whenever the selection changes hands as far as we can see: each own(), each clear()
  // and each loss to another client. Equal generations mean nothing happened in between.
  virtual std::uint64_t generation(const std::string& selection) const = 0;
  virtual bool owns(const std::string& selection) const = 0;

  // Every entry each selection's owner offers, all read together within `options.timeout`. A
  // selection without an owner reads as empty. Fails only when the display cannot be reached.
  virtual Result<std::vector<SelectionRead>> read(const std::vector<std::string>& selections, ReadOptions options = {}) = 0;
  // The selection's text, none when it has none.
  virtual std::optional<std::string> read_text(const std::string& selection) = 0;
  // The names of the targets the owner offers.
  virtual std::vector<std::string> read_targets(const std::string& selection) = 0;
  // One target only; none when the owner refuses it, there is no owner or the read fails.
  virtual std::optional<SelectionEntry> read_target(const std::string& selection, const std::string& target) = 0;
};

}  // namespace orvak::platform
