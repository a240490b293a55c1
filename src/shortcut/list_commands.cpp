// The commands that edit the prompt list and the word lists.
#include <chrono>
#include <fmt/format.h>

#include "settings/settings.h"
#include "shortcut/settings_commands.h"
#include "utils/text.h"
#include "utils/unicode_text/unicode.h"

namespace orvak::shortcut {
namespace {

using settings::AppSettings;

// These limits count code points, not bytes, and apply to the text after trimming.
constexpr std::size_t kReplacementLimit = 80;
constexpr std::size_t kTriggerLimit = 80;
constexpr std::size_t kExpansionLimit = 4000;

// Decoding first keeps accented text from using up the limit faster: "é" is two bytes in UTF-8 but
// counts as one.
std::size_t code_points(std::string_view text) { return utils::unicode_text::decode_utf8(text).size(); }

// Inner runs of white space become one space; the ends lose theirs.
std::string normalise_key(std::string_view key) {
  std::string out;
  for (auto piece : utils::unicode_text::split_white_space(key)) {
    // The space goes in front of each piece but the first, so "  New   York " becomes "New York"
    // and a key of nothing but white space becomes empty.
    if (!out.empty()) out += ' ';
    out += piece;
  }
  return out;
}

// Common shape for both word lists, so one cleaning routine serves them: from/to for replacements,
// trigger/expansion for snippets.
struct Entry {
  std::string key;
  std::string value;
};

struct Limits {
  std::size_t key;
  std::size_t value;
  std::string key_error;
  std::string value_error;
  // True for replacements, where an empty value is a valid entry; false for snippets, where an
  // entry without text is dropped.
  bool keep_empty_value;
};

// Normalises, checks and de-duplicates the entries (a later key replaces an earlier one that
// differs only in case or white space, and takes the later place).
Result<std::vector<Entry>> clean_entries(const std::vector<Entry>& entries, const Limits& limits) {
  std::vector<Entry> out;
  for (const auto& entry : entries) {
    Entry e{normalise_key(entry.key), std::string(utils::trim_unicode_whitespace(entry.value))};
    // Blank entries are skipped before the length checks, so they never cause an error. An entry
    // over a limit, in contrast, rejects the whole list.
    if (e.key.empty()) continue;
    if (e.value.empty() && !limits.keep_empty_value) continue;
    if (code_points(e.key) > limits.key) return fail(limits.key_error);
    if (code_points(e.value) > limits.value) return fail(limits.value_error);
    const std::string lower = utils::unicode_text::to_lower(e.key);
    // The earlier twin is removed before the new entry is appended. With keys "btw", "omw", "BTW"
    // the result is "omw", "BTW", the latter with its own value and spelling.
    std::erase_if(out, [&](const Entry& kept) { return utils::unicode_text::to_lower(kept.key) == lower; });
    out.push_back(std::move(e));
  }
  return out;
}

// Runs `change` under the settings lock; a change that fails leaves the record as it was.
Status edit(shell::AppHandle& app, const std::function<Status(AppSettings&)>& change) {
  Status changed = done;
  settings::update_settings(app, [&](AppSettings& s) {
    // The change works on a copy that replaces the record only on success, so a callback may fail
    // after it has already altered something, as the prompt deletion does.
    AppSettings edited = s;
    changed = change(edited);
    if (changed) s = std::move(edited);
  });
  return changed;
}

std::string not_found(const std::string& id) { return fmt::format("Prompt with id '{}' not found", id); }

}  // namespace

Result<settings::LLMPrompt> add_post_process_prompt(shell::AppHandle& app, const std::string& name,
                                                    const std::string& prompt) {
  settings::LLMPrompt added;
  settings::update_settings(app, [&](AppSettings& s) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    // The id is the Unix time in milliseconds: 1700000000000 gives "prompt_1700000000000". The
    // caller gets the stored prompt back and so learns its id.
    added = settings::LLMPrompt{fmt::format("prompt_{}", ms), name, prompt};
    s.post_process_prompts.push_back(added);
  });
  return added;
}

Status update_post_process_prompt(shell::AppHandle& app, const std::string& id, const std::string& name,
                                  const std::string& prompt) {
  return edit(app, [&](AppSettings& s) -> Status {
    for (auto& p : s.post_process_prompts) {
      // The id itself stays unchanged, so a selection that points at this prompt remains valid.
      if (p.id != id) continue;
      p.name = name;
      p.prompt = prompt;
      return done;
    }
    return fail(not_found(id));
  });
}

Status delete_post_process_prompt(shell::AppHandle& app, const std::string& id) {
  return edit(app, [&](AppSettings& s) -> Status {
    auto& prompts = s.post_process_prompts;
    // The count is checked before the id, so with a single prompt left even an unknown id gets
    // this error.
    if (prompts.size() <= 1) return fail("Cannot delete the last prompt");
    if (std::erase_if(prompts, [&](const settings::LLMPrompt& p) { return p.id == id; }) == 0) return fail(not_found(id));
    // The selection must not point at a deleted prompt, so it moves to the first one left: with a,
    // b, c and b selected, deleting b selects a.
    if (s.post_process_selected_prompt_id == id) {
      s.post_process_selected_prompt_id =
          prompts.empty() ? std::nullopt : std::optional<std::string>(prompts.front().id);
    }
    return done;
  });
}

Status set_post_process_selected_prompt(shell::AppHandle& app, const std::string& id) {
  return edit(app, [&](AppSettings& s) -> Status {
    // An id is selected only if a prompt carries it; otherwise the old selection stays.
    for (const auto& p : s.post_process_prompts) {
      if (p.id != id) continue;
      s.post_process_selected_prompt_id = id;
      return done;
    }
    return fail(not_found(id));
  });
}

// Replaces the whole list with the words exactly as given; unlike the two lists below, it is
// neither trimmed nor de-duplicated.
Status update_custom_words(shell::AppHandle& app, const std::vector<std::string>& words) {
  settings::update_settings(app, [&](AppSettings& s) { s.custom_words = words; });
  return done;
}

Status update_word_replacements(shell::AppHandle& app, const std::vector<settings::WordReplacement>& replacements) {
  std::vector<Entry> entries;
  for (const auto& r : replacements) entries.push_back({r.from, r.to});
  const std::string limit_error = fmt::format("Dictionary entries are limited to {} characters", kReplacementLimit);
  // Key and value share one limit and one message. Cleaning finishes before the settings are
  // touched, so a rejected list leaves the stored one as it was.
  auto cleaned = clean_entries(entries, {kReplacementLimit, kReplacementLimit, limit_error, limit_error, true});
  if (!cleaned) return fail(cleaned.error());
  std::vector<settings::WordReplacement> stored;
  for (auto& e : *cleaned) stored.push_back({std::move(e.key), std::move(e.value)});
  settings::update_settings(app, [&](AppSettings& s) { s.word_replacements = stored; });
  return done;
}

Status update_snippets(shell::AppHandle& app, const std::vector<settings::Snippet>& snippets) {
  std::vector<Entry> entries;
  for (const auto& sn : snippets) entries.push_back({sn.trigger, sn.expansion});
  auto cleaned = clean_entries(entries, {kTriggerLimit, kExpansionLimit,
                                         fmt::format("Snippet triggers are limited to {} characters", kTriggerLimit),
                                         fmt::format("Snippet text is limited to {} characters", kExpansionLimit),
                                         false});
  if (!cleaned) return fail(cleaned.error());
  std::vector<settings::Snippet> stored;
  for (auto& e : *cleaned) stored.push_back({std::move(e.key), std::move(e.value)});
  // The cleaned list replaces the stored one entirely, so an empty input clears all snippets.
  settings::update_settings(app, [&](AppSettings& s) { s.snippets = stored; });
  return done;
}

}  // namespace orvak::shortcut
