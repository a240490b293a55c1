#pragma once
// Simplified/Traditional conversion of Mandarin and Cantonese transcripts on the OpenCC tables.

#include <optional>
#include <string>
#include <string_view>

#include "settings/enums.h"

namespace orvak::chinese_script {

enum class ChineseVariant { Mandarin, Cantonese };

// The user's script choice (the `chinese_script` setting).
using ChineseScript = settings::ChineseScript;

// "zh..." is Mandarin, "yue..." Cantonese (first piece of the code, ASCII case-insensitive).
std::optional<ChineseVariant> chinese_variant(std::string_view language_code);

// Converts the whole text; a converter that cannot be built leaves the text as it is.
std::string convert_chinese_script(std::string_view text, ChineseVariant variant, ChineseScript script);

// Name of the OpenCC configuration for a choice, or empty for as_transcribed.
std::string_view converter_config(ChineseVariant variant, ChineseScript script);

// Test hook: where the OpenCC configuration files are looked up (default: the system's
// packaged tables). Must be set before the first conversion.
void set_config_dir_for_tests(std::string dir);

}  // namespace orvak::chinese_script
