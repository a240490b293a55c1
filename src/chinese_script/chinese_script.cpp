/*
 * Converts a transcript between Chinese scripts with OpenCC, opening each needed converter on
 * first use and keeping it for the life of the process. The language and script choice selects a
 * slot, the slot is filled once under its own flag, and later calls go straight to the conversion.
 * Any failure along the way yields the input text unchanged.
 */
#include "chinese_script/chinese_script.h"

#include <opencc/opencc.h>

#include <mutex>

#include "log/log.h"

namespace orvak::chinese_script {

namespace {

constexpr std::string_view kTarget = "tilvo_app_lib::chinese_script";

std::string& config_dir() {
  static std::string dir = OPENCC_DATA_DIR;
  return dir;
}

// One slot per configuration: filled once, with a converter or with the failure mark.
struct Slot {
  std::once_flag once;
  // OpenCC reports a failed open with this all-ones handle, not with null.
  opencc_t converter = reinterpret_cast<opencc_t>(-1);
  bool ready = false;
};

Slot& slot_for(ChineseVariant variant, ChineseScript script) {
  static Slot slots[4];
  // Traditional adds 2 and Cantonese adds 1, so traditional Cantonese is slot 3. as_transcribed
  // would fall into a simplified slot, so callers must filter it out first.
  std::size_t index = (script == ChineseScript::traditional ? 2 : 0) + (variant == ChineseVariant::Cantonese ? 1 : 0);
  return slots[index];
}

// Runs inside call_once and returns normally on failure, so the failure is final: it is logged
// once and that slot is not tried again.
void build(Slot& slot, std::string_view config) {
  std::string path = config_dir() + "/" + std::string(config) + ".json";
  opencc_t handle = opencc_open(path.c_str());
  if (handle == reinterpret_cast<opencc_t>(-1)) {
    const char* why = opencc_error();
    log::error(kTarget, "Failed to initialize OpenCC converter: {}. Keeping the original script.",
               why ? why : "unknown error");
    return;
  }
  slot.converter = handle;
  slot.ready = true;
}

}  // namespace

void set_config_dir_for_tests(std::string dir) { config_dir() = std::move(dir); }

std::optional<ChineseVariant> chinese_variant(std::string_view code) {
  // Without a separator the whole code is compared; `zh-TW` and `ZH_tw` both reduce to "zh".
  std::string first(code.substr(0, code.find_first_of("-_")));
  for (char& c : first) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  if (first == "zh") return ChineseVariant::Mandarin;
  if (first == "yue") return ChineseVariant::Cantonese;
  return std::nullopt;
}

std::string_view converter_config(ChineseVariant variant, ChineseScript script) {
  bool cantonese = variant == ChineseVariant::Cantonese;
  switch (script) {
    case ChineseScript::simplified: return cantonese ? "hk2s" : "tw2sp";
    case ChineseScript::traditional: return cantonese ? "s2hk" : "s2tw";
    case ChineseScript::as_transcribed: break;
  }
  return {};
}

std::string convert_chinese_script(std::string_view text, ChineseVariant variant, ChineseScript script) {
  if (script == ChineseScript::as_transcribed) return std::string(text);
  Slot& slot = slot_for(variant, script);
  std::call_once(slot.once, [&] { build(slot, converter_config(variant, script)); });
  if (!slot.ready) return std::string(text);
  // The converter is read-only once built; OpenCC's conversion keeps no per-call state in it.
  char* converted = opencc_convert_utf8(slot.converter, text.data(), text.size());
  if (!converted) return std::string(text);
  std::string out(converted);
  opencc_convert_utf8_free(converted);
  return out;
}

}  // namespace orvak::chinese_script
