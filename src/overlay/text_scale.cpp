// The desktop's text size, from GSettings. The schema is looked up first: creating a
// GSettings object for a schema that is not installed ends the process.
#include <gio/gio.h>

#include "overlay/placement.h"

namespace orvak::overlay {

double text_scale_factor() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (!source) return 1.0;
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE);
  if (!schema) return 1.0;
  double factor = 1.0;
  if (g_settings_schema_has_key(schema, "text-scaling-factor")) {
    GSettingsSchemaKey* key = g_settings_schema_get_key(schema, "text-scaling-factor");
    const bool is_double = g_variant_type_equal(g_settings_schema_key_get_value_type(key), G_VARIANT_TYPE_DOUBLE);
    g_settings_schema_key_unref(key);
    if (is_double) {
      GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
      factor = g_settings_get_double(settings, "text-scaling-factor");
      g_object_unref(settings);
    }
  }
  g_settings_schema_unref(schema);
  return clamp_text_scale(factor);
}

}  // namespace orvak::overlay
