#pragma once
// One-time conversions of records stored by older versions, and the merges of defaults that run
// on every load. Each reports whether it changed the record.

#include <nlohmann/json.hpp>

#include "settings/settings.h"

namespace orvak::settings {

// `stored` is the value under "settings" exactly as it was got, before salvage or fallback.
// Includes the merge of missing default bindings.
bool apply_settings_migrations(const nlohmann::json& stored, AppSettings& settings);
bool ensure_default_post_process_providers(AppSettings& settings);

}  // namespace orvak::settings
