/*
 * Builds the scripts that carry command replies and events into a page, and reads the messages a
 * page posts. The script given to a page keeps unanswered promises by call id and listeners by
 * event name. A call leaves the page as JSON text, parse_page_call turns it into a PageCall, and
 * reply_script makes the call that settles the promise of the same id. Labels, results and
 * payloads are written by as_script_value, so text inside them stays inside its string literal.
 */
#include "desktop_shell/page_bridge.h"

#include <nlohmann/json.hpp>

namespace orvak::desktop_shell {
namespace {

using nlohmann::json;

// Text produced by dump() is also a valid script expression; U+2028/9 are escaped because
// older script engines end a line at them.
std::string as_script_value(const json& value) {
  // Bytes that are not valid UTF-8 become the replacement character, where the default handler
  // would throw. Other non-ASCII text stays as it is, which is why the two separators have to be
  // looked for below.
  std::string out = value.dump(-1, ' ', false, json::error_handler_t::replace);
  std::string safe;
  safe.reserve(out.size());
  for (size_t i = 0; i < out.size(); ++i) {
    // The separator is three bytes in UTF-8: `i += 2` and the loop's own step pass over all of
    // them. Near the end of the text compare() sees fewer than three bytes and does not match.
    if (out.compare(i, 3, "\xE2\x80\xA8") == 0) { safe += "\\u2028"; i += 2; continue; }
    if (out.compare(i, 3, "\xE2\x80\xA9") == 0) { safe += "\\u2029"; i += 2; continue; }
    safe += out[i];
  }
  return safe;
}

}  // namespace

std::string bridge_script(std::string_view window_label) {
  // An arrow function that is not called yet; the return statement below calls it with the label.
  // It does nothing in a document that already has window.orvak, so pending calls and listeners
  // survive a second run.
  static const std::string script = R"JS(((label) => {
  if (window.orvak) return;
  let next = 1;
  const pending = new Map();
  const listeners = new Map();
  // An event that comes while nothing in the page listens for its name waits for a listener
  // of that name: a page's scripts load in pieces, and each part (a framework's component)
  // starts listening only when it is first drawn. Waiting events go, in the order sent, one
  // task after the listener's arrival, to whatever listens by then. Once the page says it has
  // drawn its first screen (rendered()), what nobody listens for is dropped, as it is from
  // then on: a part drawn later asks for the current state itself, and must not be handed
  // old news.
  let held = [];
  let holding = true;
  let flush_due = false;
  const kHeldPerEvent = 64;
  const kHeldLimit = 512;
  const deliver = (event, payload) => {
    for (const fn of (listeners.get(event) || []).slice()) {
      try { fn({ event, payload }); } catch (e) { console.error(e); }
    }
  };
  const listened = (event) => (listeners.get(event) || []).length > 0;
  const hold = (event, payload) => {
    let same = 0;
    for (const [e] of held) if (e === event) ++same;
    if (same >= kHeldPerEvent) held.splice(held.findIndex(([e]) => e === event), 1);
    else if (held.length >= kHeldLimit) held.shift();
    held.push([event, payload]);
  };
  const flush = () => {
    flush_due = false;
    const waiting = held;
    held = [];
    for (const [e, p] of waiting) {
      if (listened(e)) deliver(e, p);
      else if (holding) hold(e, p);
    }
  };
  Object.defineProperty(window, '__orvak_reply', { value: (id, ok, value) => {
    const p = pending.get(id);
    if (!p) return;
    pending.delete(id);
    if (ok) p.resolve(value); else p.reject(value);
  }});
  Object.defineProperty(window, '__orvak_event', { value: (event, payload) => {
    // Behind those still waiting for their turn, so that the page sees the order sent.
    if (flush_due) { hold(event, payload); return; }
    if (listened(event)) deliver(event, payload);
    else if (holding) hold(event, payload);
  }});
  Object.defineProperty(window, 'orvak', { value: Object.freeze({
    label,
    platform: 'linux',
    invoke(cmd, args) {
      return new Promise((resolve, reject) => {
        const id = next++;
        pending.set(id, { resolve, reject });
        window.webkit.messageHandlers.orvak.postMessage(JSON.stringify({ id, cmd, args: args === undefined ? null : args }));
      });
    },
    listen(event, fn) {
      if (!listeners.has(event)) listeners.set(event, []);
      listeners.get(event).push(fn);
      if (!flush_due && held.some(([e]) => e === event)) {
        flush_due = true;
        setTimeout(flush, 0);
      }
      return () => { const l = listeners.get(event) || []; const i = l.indexOf(fn); if (i >= 0) l.splice(i, 1); };
    },
    rendered() {
      if (!holding) return;
      holding = false;
      if (!flush_due) held = held.filter(([e]) => listened(e));
    },
  })});
}))JS";
  // The label "main" ends the script with ("main"); and a quote in a label arrives escaped.
  return script + "(" + as_script_value(json(std::string(window_label))) + ");";
}

std::optional<PageCall> parse_page_call(std::string_view message) {
  // With exceptions off, text that is not JSON gives a discarded value.
  json doc = json::parse(message, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  auto id = doc.find("id");
  auto cmd = doc.find("cmd");
  // Ids such as -1, 1.5 and "7" are not unsigned integers and are refused; 0 needs its own test.
  // The page counts its ids from 1.
  if (id == doc.end() || !id->is_number_unsigned() || id->get<std::uint64_t>() == 0) return std::nullopt;
  if (cmd == doc.end() || !cmd->is_string() || cmd->get_ref<const std::string&>().empty()) return std::nullopt;
  PageCall call;
  call.id = id->get<std::uint64_t>();
  call.command = cmd->get<std::string>();
  auto args = doc.find("args");
  call.args_json = args == doc.end() ? "null" : args->dump();
  return call;
}

std::string reply_script(std::uint64_t id, const shell::CommandResult& result) {
  json value = json::parse(result.json, nullptr, false);
  bool ok = result.ok;
  // The result is parsed before it goes into the script: pasted in as it is, broken JSON would be
  // a syntax error and the promise would never settle.
  if (value.is_discarded()) {
    ok = false;
    value = "the command returned a result that is not JSON";
  }
  // Call 7 answered with {"a":1} gives window.__orvak_reply(7,true,{"a":1}); and an id no longer
  // pending is ignored by the page.
  return "window.__orvak_reply(" + std::to_string(id) + "," + (ok ? "true" : "false") + "," + as_script_value(value) +
         ");";
}

std::string event_script(std::string_view event, std::string_view payload_json) {
  json payload = json::parse(payload_json, nullptr, false);
  if (payload.is_discarded()) payload = nullptr;
  // The test before the call makes the script do nothing in a document without the bridge, instead
  // of throwing.
  return "window.__orvak_event&&window.__orvak_event(" + as_script_value(json(std::string(event))) + "," +
         as_script_value(payload) + ");";
}

}  // namespace orvak::desktop_shell
