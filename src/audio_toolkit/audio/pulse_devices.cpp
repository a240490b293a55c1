/*
 * Answers questions about the PulseAudio server's devices and recording streams by turning its
 * callback-driven operations into blocking calls. A caller starts one or more operations on a
 * connection and waits; callbacks on the main loop's thread fill a state struct on the caller's
 * stack and signal when an answer is complete. The free functions open a connection per call and
 * drop it on return. SourceOutputLister instead keeps one behind its mutex and, once watch() has
 * been given a callback, subscribes that connection to stream changes. Transport failures come
 * back as errors, apart from answers such as an unknown name or a refused change.
 */
#include "audio_toolkit/audio/pulse_devices.h"

#include <fmt/format.h>

#include <charconv>
#include <set>

#include "audio_toolkit/audio/pulse_connection.h"
#include "audio_toolkit/audio/pulse_format.h"

namespace orvak::audio_toolkit::audio::pulse {

namespace {

// Reached by the callbacks through their userdata pointer. conn is set while run_on waits, so that
// they can signal, and is null again in the state handed back.
struct Query {
  Connection* conn = nullptr;
  DeviceListing listing;
  bool want_defaults = true;
  std::string default_source;
  std::string default_sink;
};

// A template because pa_source_info and pa_sink_info are unrelated types that share these field
// names. The strings are copied, since the server's structure is valid only during the callback. A
// device without a description shows its name instead.
template <class Info>
DeviceInfo to_device(const Info* i) {
  DeviceInfo d;
  d.name = i->name ? i->name : "";
  d.description = i->description ? i->description : d.name;
  d.index = i->index;
  d.format = from_pa_format(i->sample_spec.format);
  d.rate = i->sample_spec.rate;
  d.channels = i->sample_spec.channels;
  d.muted = i->mute != 0;
  return d;
}

// The server calls this with eol 0 for a source, then a last time with a nonzero eol and no
// source: positive at the end of the list, negative on an error. Signalling on that last call
// alone wakes the waiter when the list is complete, not after the first entry.
void on_source(pa_context*, const pa_source_info* i, int eol, void* userdata) {
  auto* q = static_cast<Query*>(userdata);
  if (eol == 0 && i) {
    DeviceInfo d = to_device(i);
    // A source that is not a monitor carries PA_INVALID_INDEX here; the index 0 is a valid sink
    // and so cannot serve as the test.
    d.is_monitor = i->monitor_of_sink != PA_INVALID_INDEX;
    if (i->monitor_of_sink_name) d.monitor_of = i->monitor_of_sink_name;
    q->listing.devices.push_back(std::move(d));
  }
  if (eol != 0) q->conn->signal();
}

// Follows the same eol protocol as on_source. is_monitor and monitor_of keep their defaults, as
// they have no meaning for a sink.
void on_sink(pa_context*, const pa_sink_info* i, int eol, void* userdata) {
  auto* q = static_cast<Query*>(userdata);
  if (eol == 0 && i) q->listing.devices.push_back(to_device(i));
  if (eol != 0) q->conn->signal();
}

// This answer is a single call without eol, so it signals right away. If the request failed, i is
// null and both names stay empty, which later reads as having no default.
void on_server(pa_context*, const pa_server_info* i, void* userdata) {
  auto* q = static_cast<Query*>(userdata);
  if (i) {
    q->default_source = i->default_source_name ? i->default_source_name : "";
    q->default_sink = i->default_sink_name ? i->default_sink_name : "";
  }
  q->conn->signal();
}

Result<std::unique_ptr<Connection>> connect() { return Connection::open("orvak-pa-query"); }

std::string query_failed(const Connection& c) { return fmt::format("Audio server query failed: {}", c.last_error()); }

// Runs the queries in order on the connection, under its lock; each query starts one
// operation whose callbacks fill `State` (and signal through its `conn`). The state once all
// of them finished, or the first failure.
template <class State, class... Start>
Result<State> run_on(Connection& c, Start... start) {
  State state;
  state.conn = &c;
  Connection::Lock lock(c);
  // The fold over && runs left to right and stops at the first failure: an operation is started
  // only after the one before it has finished. With starts A and B, a failing A means B is never
  // sent. The lock taken above covers both creating the operation and waiting for it.
  if (!(c.run_locked(start(c.context(), &state)) && ...)) return fail(query_failed(c));
  // The state can outlive the connection, as it does in run_on_connection, so the pointer is
  // cleared before the return.
  state.conn = nullptr;
  return state;
}

// The same on a connection of its own.
template <class State, class... Start>
Result<State> run_on_connection(Start... start) {
  auto conn = connect();
  if (!conn) return fail(conn.error());
  // conn lives until this return is done, by which time run_on has released its lock on the loop
  // that conn owns.
  return run_on<State>(*conn.value(), start...);
}

pa_operation* server_info(pa_context* ctx, Query* q) { return pa_context_get_server_info(ctx, on_server, q); }

// The server's defaults, then the given list query.
template <class StartList>
Result<Query> run_query(StartList start_list) {
  return run_on_connection<Query>(server_info, start_list);
}

// Whether the server's default still names an existing device (a default can outlive it).
std::string existing_default(const DeviceListing& l, const std::string& name) {
  // Compares by exact name. With a default of "mic_a" and a listing that holds just "mic_b",
  // nothing matches and the result is empty, the same as for a server that has no default.
  for (const auto& d : l.devices) {
    if (d.name == name) return name;
  }
  return "";
}

}  // namespace

Result<DeviceListing> list_sources() {
  auto q = run_query([](pa_context* ctx, Query* q) { return pa_context_get_source_info_list(ctx, on_source, q); });
  if (!q) return fail(q.error());
  // Can be settled only now: the default arrives with the first query and the devices with the
  // second.
  q->listing.default_name = existing_default(q->listing, q->default_source);
  // The listing is a member of the query's result, not a local variable, so without the explicit
  // move the vector would be copied.
  return std::move(q->listing);
}

Result<DeviceListing> list_sinks() {
  auto q = run_query([](pa_context* ctx, Query* q) { return pa_context_get_sink_info_list(ctx, on_sink, q); });
  if (!q) return fail(q.error());
  q->listing.default_name = existing_default(q->listing, q->default_sink);
  return std::move(q->listing);
}

// The request by name answers through the list callback too: one entry, then the end. An unknown
// name brings just the final call with a negative eol, so the query itself succeeds with an empty
// list.
Result<DeviceInfo> source_info(const std::string& name) {
  auto q = run_query(
      [&](pa_context* ctx, Query* q) { return pa_context_get_source_info_by_name(ctx, name.c_str(), on_source, q); });
  if (!q) return fail(q.error());
  if (q->listing.devices.empty()) return fail(fmt::format("No audio source named '{}'", name));
  DeviceInfo d = std::move(q->listing.devices.front());
  return d;
}

Result<DeviceInfo> sink_info(const std::string& name) {
  auto q = run_query(
      [&](pa_context* ctx, Query* q) { return pa_context_get_sink_info_by_name(ctx, name.c_str(), on_sink, q); });
  if (!q) return fail(q.error());
  if (q->listing.devices.empty()) return fail(fmt::format("No audio output named '{}'", name));
  DeviceInfo d = std::move(q->listing.devices.front());
  return d;
}

// Goes through the full listing rather than the server info alone, so that a default naming a
// vanished device comes back empty.
Result<std::string> default_source_name() {
  auto l = list_sources();
  if (!l) return fail(l.error());
  return l->default_name;
}

Result<std::string> default_sink_name() {
  auto l = list_sinks();
  if (!l) return fail(l.error());
  return l->default_name;
}

namespace {

// outputs and source_of grow in step: entry k of one belongs to entry k of the other. They are
// kept apart because SourceOutputInfo has no field for the source index.
struct StreamQuery {
  Connection* conn = nullptr;
  std::set<uint32_t> monitors;  // indexes of the sources that are monitors
  std::vector<SourceOutputInfo> outputs;
  std::vector<uint32_t> source_of;  // each output's source index
};

void on_monitor_source(pa_context*, const pa_source_info* i, int eol, void* userdata) {
  auto* q = static_cast<StreamQuery*>(userdata);
  if (eol == 0 && i && i->monitor_of_sink != PA_INVALID_INDEX) q->monitors.insert(i->index);
  if (eol != 0) q->conn->signal();
}

// The whole text must be a number that fits a long. "1234" gives 1234; "12a" stops at the 'a',
// short of end, and gives nothing, as do an empty text and one with a leading space.
std::optional<long> number_property(const pa_proplist* props, const char* key) {
  const char* text = pa_proplist_gets(props, key);
  if (!text) return std::nullopt;
  long value = 0;
  const char* end = text + std::char_traits<char>::length(text);
  auto [ptr, ec] = std::from_chars(text, end, value);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

void on_source_output(pa_context*, const pa_source_output_info* i, int eol, void* userdata) {
  auto* q = static_cast<StreamQuery*>(userdata);
  if (eol == 0 && i) {
    SourceOutputInfo o;
    o.index = i->index;
    o.corked = i->corked != 0;
    if (const char* binary = pa_proplist_gets(i->proplist, PA_PROP_APPLICATION_PROCESS_BINARY)) o.process_binary = binary;
    o.process_id = number_property(i->proplist, PA_PROP_APPLICATION_PROCESS_ID);
    // Pushed together with the source index below; adding one without the other would shift the
    // on_monitor flags of later streams.
    q->outputs.push_back(std::move(o));
    q->source_of.push_back(i->source);
  }
  if (eol != 0) q->conn->signal();
}

}  // namespace

namespace {

// The monitors, then the recording streams, on one connection.
Result<std::vector<SourceOutputInfo>> source_outputs_on(Connection& c) {
  auto q = run_on<StreamQuery>(
      c, [](pa_context* ctx, StreamQuery* q) { return pa_context_get_source_info_list(ctx, on_monitor_source, q); },
      [](pa_context* ctx, StreamQuery* q) { return pa_context_get_source_output_info_list(ctx, on_source_output, q); });
  if (!q) return fail(q.error());
  // Joins the two answers. With monitors {3} and source_of {1, 3}, the first stream is not on a
  // monitor and the second is.
  for (std::size_t k = 0; k < q->outputs.size(); ++k) q->outputs[k].on_monitor = q->monitors.count(q->source_of[k]) > 0;
  return std::move(q->outputs);
}

}  // namespace

Result<std::vector<SourceOutputInfo>> list_source_outputs() {
  auto conn = connect();
  if (!conn) return fail(conn.error());
  return source_outputs_on(*conn.value());
}

// Defined here, where Connection is a complete type: the header only declares it, and unique_ptr
// needs the full type to delete it.
SourceOutputLister::SourceOutputLister() = default;
SourceOutputLister::~SourceOutputLister() = default;

namespace {
// success is separate from the operation finishing: the server can answer in time and still say
// no.
struct Answer {
  Connection* conn = nullptr;
  bool success = false;
};

void on_success(pa_context*, int success, void* userdata) {
  auto* a = static_cast<Answer*>(userdata);
  a->success = success != 0;
  a->conn->signal();
}

// Looks at the facility bits alone, so a new, a changed and a removed stream lead to the same
// call. userdata is the address of the lister's changed_, which has to stay in place while the
// connection lives.
void on_stream_event(pa_context*, pa_subscription_event_type_t type, uint32_t, void* userdata) {
  if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) == PA_SUBSCRIPTION_EVENT_SOURCE_OUTPUT)
    (*static_cast<std::function<void()>*>(userdata))();
}
}  // namespace

// Expects mutex_ to be held. conn_ is set only after the subscription, if one is wanted, has
// succeeded, so a half-prepared connection is dropped and the next call starts over.
Status<> SourceOutputLister::connect_locked() {
  if (conn_) return done;
  auto conn = connect();
  if (!conn) return fail(conn.error());
  if (changed_) {
    Connection& c = *conn.value();
    c.set_failure_callback(changed_);
    auto subscribed = run_on<Answer>(c, [this](pa_context* ctx, Answer* a) {
      // Installed before subscribing, so that no event arrives without a receiver, and inside the
      // start function, because that runs under the main loop's lock.
      pa_context_set_subscribe_callback(ctx, on_stream_event, &changed_);
      return pa_context_subscribe(ctx, PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT, on_success, a);
    });
    if (!subscribed) return fail(subscribed.error());
    if (!subscribed->success) return fail("The audio server refused to report its recording streams");
  }
  conn_ = std::move(conn.value());
  return done;
}

// mutex_ is held through the whole exchange with the server, so concurrent callers take turns. A
// failed call returns its error without retrying.
Result<std::vector<SourceOutputInfo>> SourceOutputLister::list() {
  std::lock_guard lock(mutex_);
  if (auto connected = connect_locked(); !connected) return fail(connected.error());
  auto outputs = source_outputs_on(*conn_);
  // A connection the server dropped (or that stopped answering) is opened afresh next time.
  if (!outputs) conn_.reset();
  return outputs;
}

Status<> SourceOutputLister::watch(std::function<void()> changed) {
  std::lock_guard lock(mutex_);
  conn_.reset();  // a connection made before has no subscription (and calls no older callback)
  // Replaced only once the old connection is gone, because its thread reads changed_ through a
  // pointer. An empty function leaves later connections without a subscription.
  changed_ = std::move(changed);
  return connect_locked();
}

Status<> set_sink_mute(const std::string& name, bool mute) {
  auto a = run_on_connection<Answer>([&](pa_context* ctx, Answer* a) {
    return pa_context_set_sink_mute_by_name(ctx, name.c_str(), mute ? 1 : 0, on_success, a);
  });
  if (!a) return fail(a.error());
  // A finished operation with success false is the server's refusal, reported apart from a query
  // that failed.
  if (!a->success) return fail(fmt::format("The audio server refused to change the mute of '{}'", name));
  return done;
}

}  // namespace orvak::audio_toolkit::audio::pulse
