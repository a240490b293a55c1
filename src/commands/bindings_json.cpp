/*
 * Turns a finished Bindings value into one JSON document for the front end's generated client.
 * bindings_json walks the commands, named types and typed events of the value it is given, and
 * adds the rows of event_table(), which do not depend on that value. The helpers build small JSON
 * pieces and hold no state. Since the JSON type is ordered_json, keys come out in the order they
 * are written here, so reordering an initialiser changes the exported text.
 */
#include <nlohmann/json.hpp>

#include "commands/bindings.h"

namespace orvak::commands::bindings {
namespace {

using json = nlohmann::ordered_json;
using settings::TypeDescription;
using settings::TypeExpr;

// Recurses through the parts, so nullable<list<string>> becomes {"nullable": {"list": "string"}}.
// A ref writes only the type's name and stops there, which keeps records that mention each other
// from recursing.
json type_json(const TypeExpr& t) {
  switch (t.kind) {
    case TypeExpr::Kind::primitive: return t.primitive;
    case TypeExpr::Kind::unit: return "unit";
    case TypeExpr::Kind::nullable: return json{{"nullable", type_json(t.parts.at(0))}};
    case TypeExpr::Kind::list: return json{{"list", type_json(t.parts.at(0))}};
    case TypeExpr::Kind::map: return json{{"map", json::array({type_json(t.parts.at(0)), type_json(t.parts.at(1))})}};
    case TypeExpr::Kind::ref: return json{{"ref", t.ref.name}};
  }
  // Reached only when kind holds none of the listed values; the switch has no default.
  return nullptr;
}

json fields_json(const std::vector<settings::FieldDescription>& fields) {
  json out = json::array();
  for (const auto& f : fields)
    out.push_back(json{{"name", f.name}, {"type", type_json(f.type)}, {"optional", f.optional}, {"doc", f.doc}});
  return out;
}

json named_type_json(const TypeDescription& d) {
  json out{{"name", d.name},
           {"doc", d.doc},
           {"location", d.location.file + ":" + std::to_string(d.location.line) + ":" + std::to_string(d.location.column)}};
  switch (d.body) {
    case TypeDescription::Body::record:
      out["kind"] = "record";
      out["fields"] = fields_json(d.fields);
      break;
    case TypeDescription::Body::map:
      out["kind"] = "map";
      out["key"] = type_json(d.map_parts.at(0));
      out["value"] = type_json(d.map_parts.at(1));
      break;
    case TypeDescription::Body::string_union:
    case TypeDescription::Body::enumeration: {
      // Both kinds of body share one JSON form: plain values come first with null fields, then
      // variants. For a variant, null means it carries no field list, while [] means a list that
      // is present but empty.
      out["kind"] = "enum";
      out["tag"] = d.tag.empty() ? json(nullptr) : json(d.tag);
      json variants = json::array();
      for (const auto& v : d.values) variants.push_back(json{{"name", v.name}, {"doc", v.doc}, {"fields", nullptr}});
      for (const auto& v : d.variants)
        variants.push_back(
            json{{"name", v.name}, {"doc", v.doc}, {"fields", v.fields ? fields_json(*v.fields) : json(nullptr)}});
      out["variants"] = std::move(variants);
      break;
    }
  }
  return out;
}

json result_json(const CommandDeclaration& c) {
  switch (c.form) {
    case ResultForm::absent: return json{{"form", "absent"}};
    case ResultForm::plain: return json{{"form", "plain"}, {"type", type_json(c.result)}};
    case ResultForm::value_or_error:
      return json{{"form", "value_or_error"}, {"ok", type_json(c.result)}, {"error", "string"}};
  }
  return nullptr;
}

}  // namespace

std::string bindings_json(const Bindings& b) {
  json commands = json::array();
  for (const auto& c : b.commands) {
    json args = json::array();
    for (const auto& a : c.arguments)
      args.push_back(json{{"name", a.name}, {"key", camel_case(a.name)}, {"type", type_json(a.type)}});
    commands.push_back(json{{"name", c.name},
                            {"async", c.asynchronous},
                            {"arguments", std::move(args)},
                            {"result", result_json(c)},
                            {"doc", c.doc}});
  }
  json types = json::array();
  // Entries without a description are passed over, so a null entry is never dereferenced.
  for (const auto& [key, d] : b.types.entries())
    if (d) types.push_back(named_type_json(*d));
  json typed = json::array();
  for (const auto& e : b.events) typed.push_back(json{{"name", e.name}, {"payload", e.payload.name}});
  json events = json::array();
  for (const auto& e : event_table())
    events.push_back(json{{"name", e.name},
                          {"target", e.target},
                          {"payload", e.payload_type.empty() ? json(nullptr) : json(e.payload_type)}});
  json out{{"version", 1},
           {"commands", std::move(commands)},
           {"types", std::move(types)},
           {"typed_events", std::move(typed)},
           {"events", std::move(events)}};
  // dump throws if a string is not valid UTF-8, which matters for the doc texts.
  return out.dump(2) + "\n";
}

}  // namespace orvak::commands::bindings
