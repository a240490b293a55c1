// Writes the front-end bindings description, from which the front end generates its command
// client. Usage: orvak_bindings_export [output file]; without a file it writes to stdout.
// The committed copy is frontend/bindings.json (the target `bindings_json` rewrites it, and a
// test fails when it differs from what this program writes).
//
// Shape (JSON, two-space indent, one trailing line break):
//   {"version": 1,
//    "commands": [{"name": "change_binding", "async": false,
//                  "arguments": [{"name": "binding_id", "key": "bindingId", "type": T}],
//                  "result": {"form": "absent"} | {"form": "plain", "type": T}
//                          | {"form": "value_or_error", "ok": T, "error": "string"},
//                  "doc": " Doc text, lines joined by \n"}],          (registry order)
//    "types": [{"name": "HistoryEntry", "doc": "", "location": "path:line:column",
//               "kind": "record", "fields": [{"name", "type": T, "optional": bool, "doc"}]}
//            | {..., "kind": "enum", "tag": null | "action",
//               "variants": [{"name", "doc", "fields": null | [field, ...]}]}
//            | {..., "kind": "map", "key": T, "value": T}],             (sorted by name)
//    "typed_events": [{"name": "history-update-payload", "payload": "HistoryUpdatePayload"}],
//    "events": [{"name": "mic-level", "target": "all" | "<window label>", "payload": null | "Type"}]}
// T is a primitive name ("string", "bool", "u8", "u16", "u32", "u64", "usize", "i32", "i64",
// "f32", "f64"), "unit" (null on the wire), {"nullable": T}, {"list": T}, {"map": [K, V]} or
// {"ref": "TypeName"}. An enum with "tag": null is external: a variant without fields is its
// bare name, one with fields {"Name": {fields}}; with a tag, {"<tag>": "name", fields...}.
// "optional" marks a field whose key may be missing from an object the front end sends.

#include <cstdio>
#include <exception>
#include <string>

#include "commands/bindings.h"
#include "utils/atomic_file.h"

int main(int argc, char** argv) {
  try {
    const std::string text = orvak::commands::bindings::bindings_json(orvak::commands::bindings::build_bindings());
    if (argc < 2) {
      std::fwrite(text.data(), 1, text.size(), stdout);
      return 0;
    }
    orvak::utils::AtomicWriteOptions options;
    options.file_mode = 0644;  // a committed source file
    if (auto written = orvak::utils::write_file_atomically(argv[1], text, options); !written) {
      std::fprintf(stderr, "orvak_bindings_export: %s\n", written.error().text().c_str());
      return 1;
    }
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "orvak_bindings_export: %s\n", e.what());
    return 1;
  }
}
