#include "app/assets.h"

namespace orvak::app {

desktop_shell::AssetTable generate_app_context() {
  desktop_shell::AssetTable table;
  table["/index.html"] = {"text/html", R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>Orvak</title>
<style>body{font-family:sans-serif;margin:2em;color:#222}</style></head>
<body><h1>Orvak</h1><p id="status">Starting…</p>
<script>
orvak.invoke('is_portable').then(portable => {
  document.getElementById('status').textContent = portable ? 'Running in portable mode.' : 'Running.';
}).catch(e => { document.getElementById('status').textContent = 'Error: ' + e; });
</script></body></html>
)HTML"};
  return table;
}

}  // namespace orvak::app
