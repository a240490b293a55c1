#pragma once
// Building the table's entries from typed handlers. A handler takes the application handle
// and its arguments by their declared C++ types and returns the answer:
//
//   sync_entry<bool>("change_audio_feedback_setting",
//                    [](shell::AppHandle& app, bool enabled) { return done(change_audio_feedback_setting(app, enabled)); });
//
// The wrapper reads each argument under its wire key (from the declaration) with
// commands::Args::get; the first one that does not read rejects the call and the handler does
// not run.

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "app/dispatch/table.h"
#include "commands/args.h"
#include "shell/app_handle.h"
#include "utils/result.h"

namespace orvak::app::dispatch {

using shell::AppHandle;
using shell::CommandResult;

// --- answers ---

CommandResult ok_null();
CommandResult ok_json(std::string json);
CommandResult ok_bool(bool value);
CommandResult ok_string(std::string_view text);
CommandResult rejected(std::string text);
// null, or the error text.
CommandResult done(const Status<>& status);
// The JSON text, or the error text.
CommandResult json_or_error(const Result<std::string>& value);

// The rejection of a command whose owning subsystem is not part of this build: it names the
// missing service and the command.
CommandResult not_available(std::string_view command, std::string_view service);
// The rejection when a service the command needs is not registered (key: the parameter name
// that receives it).
CommandResult service_missing(std::string_view command, std::string_view key);

template <class S>
std::shared_ptr<S> service(AppHandle& app) {
  return app.try_state<S>();
}

// --- entries ---

namespace detail {

template <class... A>
Result<std::tuple<A...>> read_arguments(const commands::Args& args, const std::vector<std::string>& keys) {
  if constexpr (sizeof...(A) == 0) {
    (void)args;
    (void)keys;
    return std::tuple<>();
  } else {
    std::tuple<std::optional<A>...> slots;
    std::string error;
    auto read_one = [&]<std::size_t I>(std::integral_constant<std::size_t, I>) {
      using T = std::tuple_element_t<I, std::tuple<A...>>;
      auto value = args.get<T>(keys[I]);
      if (!value) {
        error = value.error();
        return false;
      }
      std::get<I>(slots).emplace(std::move(*value));
      return true;
    };
    const bool all = [&]<std::size_t... I>(std::index_sequence<I...>) {
      return (read_one(std::integral_constant<std::size_t, I>{}) && ...);
    }(std::index_sequence_for<A...>{});
    if (!all) return fail(std::move(error));
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      return std::tuple<A...>(std::move(*std::get<I>(slots))...);
    }(std::index_sequence_for<A...>{});
  }
}

// The text of a handler's exception.
CommandResult thrown(std::string_view command, std::exception_ptr error);

// Reads the arguments and runs the handler; every exception becomes a rejection.
template <class... A, class F>
CommandResult call(AppHandle& app, const std::string& args_json, const CommandEntry& entry, const F& handler) {
  try {
    if constexpr (sizeof...(A) == 0) {
      (void)args_json;
      return handler(app);
    } else {
      auto args = commands::Args::parse(entry.name, args_json);
      if (!args) return rejected(args.error());
      auto values = read_arguments<A...>(*args, entry.keys);
      if (!values) return rejected(values.error());
      return std::apply([&](auto&&... a) { return handler(app, std::move(a)...); }, std::move(*values));
    }
  } catch (...) {
    return thrown(entry.name, std::current_exception());
  }
}

// Hands a call to a task of the registered async runtime; false when none runs (the call is
// then rejected).
bool spawn_task(AppHandle& app, std::function<void()> task);
CommandResult runtime_unavailable(std::string_view command);

}  // namespace detail

template <class... A, class F>
CommandEntry sync_entry(std::string name, F handler) {
  CommandEntry e;
  e.name = std::move(name);
  e.argument_types = {commands::declared_type<A>()...};
  e.run = [handler = std::move(handler)](AppHandle& app, shell::Invoke& invoke, const CommandEntry& entry) {
    invoke.respond(detail::call<A...>(app, invoke.args_json, entry, handler));
  };
  return e;
}

template <class... A, class F>
CommandEntry async_entry(std::string name, F handler) {
  CommandEntry e;
  e.name = std::move(name);
  e.asynchronous = true;
  e.argument_types = {commands::declared_type<A>()...};
  e.run = [handler = std::move(handler)](AppHandle& app, shell::Invoke& invoke, const CommandEntry& entry) {
    auto respond = std::make_shared<std::function<void(CommandResult)>>(std::move(invoke.respond));
    auto task = [&app, &entry, handler, respond, args_json = std::move(invoke.args_json)] {
      (*respond)(detail::call<A...>(app, args_json, entry, handler));
    };
    if (!detail::spawn_task(app, std::move(task))) (*respond)(detail::runtime_unavailable(entry.name));
  };
  return e;
}

// Runs `work` on the async runtime's blocking pool and waits for it (from a task); a job that
// throws (or a runtime that has stopped) comes back as the failure's text.
Result<CommandResult> on_blocking_pool(AppHandle& app, std::function<CommandResult()> work);
// The same, answering a job that could not finish as the failure `failure_text` (logged with
// the cause): a failed job is never answered as an empty success.
CommandResult pool_work_or_fail(AppHandle& app, std::function<CommandResult()> work, const std::string& failure_text);
// The same for device work: such a failure answers "audio task join failed: {}".
CommandResult device_work(AppHandle& app, std::function<CommandResult()> work);

// A command of a subsystem that is not part of this build: it reads its arguments like any
// other, then answers not_available with `service`.
template <class... A>
CommandEntry unavailable_entry(const char* name, std::string_view service, bool asynchronous = false) {
  auto handler = [name, service](AppHandle&, A...) { return not_available(name, service); };
  return asynchronous ? async_entry<A...>(name, handler) : sync_entry<A...>(name, handler);
}

// The entries, by catalogue.
std::vector<CommandEntry> settings_entries();
std::vector<CommandEntry> notetaker_entries();
std::vector<CommandEntry> model_audio_history_entries();
std::vector<CommandEntry> general_entries();
std::vector<CommandEntry> all_entries();

}  // namespace orvak::app::dispatch
