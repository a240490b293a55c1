/*
 * Runs the model listing, device listing and file transcription from the command line and turns
 * their outcome into an exit code. `run_headless` builds the model manager, then the transcription
 * manager on top of it, starts the engine and passes control to `headless_cli_main`, which picks
 * the jobs. Results go to standard output and errors to standard error through helpers that throw
 * when a write fails. `run_headless` catches those exceptions, reports them and unloads the model
 * before it returns.
 */
#include "headless_cli/headless_cli.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <map>

#include "audio_toolkit/audio/wav.h"
#include "log/log.h"
#include "managers/model/model_manager.h"
#include "engine_supervisor/supervisor/supervisor.h"
#include "managers/transcription/manager.h"
#include "settings/settings.h"
#include "shell/app_handle.h"

namespace orvak::headless_cli {

namespace {

constexpr std::string_view kLogTarget = "tilvo_app_lib::headless";

using managers::transcription::TranscriptionManager;

// A stream that cannot take the results (a full disk, a closed pipe) fails the run like a panic
// does: a transcript that never reached its reader is no success.
[[noreturn]] void write_failed(const char* stream) {
  // `errno` is read at once, before another library call can overwrite it.
  throw std::runtime_error(fmt::format("failed to write to {}: {}", stream, std::strerror(errno)));
}
void out(const std::string& line) {
  if (std::fputs(line.c_str(), stdout) < 0 || std::fputc('\n', stdout) == EOF) write_failed("standard output");
}
// Standard output is buffered: what is still held must reach the file before the run counts.
void flush_out() {
  // `ferror` stays set after an earlier failed write, so a loss is noticed even when this last
  // flush has nothing left to send.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) write_failed("standard output");
}
void err(const std::string& line) {
  // Flushed on each call. A failure throws, so a caller about to return 2 for bad input ends with
  // code 1 instead.
  if (std::fprintf(stderr, "%s\n", line.c_str()) < 0 || std::fflush(stderr) != 0) write_failed("standard error");
}
// The panic report: when standard error cannot take it either, the exit code still says.
void report_panic(std::string_view what) {
  // Writes directly rather than through `err`, which could throw again inside the catch handler
  // that calls this. The precision argument is needed because a string_view need not end in a null
  // byte.
  std::fprintf(stderr, "error: headless transcription panicked: %.*s\n", static_cast<int>(what.size()), what.data());
}

int list_models(const orvak::managers::model::ModelManager& models, bool json) {
  auto list = models.get_available_models();
  if (json) {
    try {
      // Re-read in its own order: the records keep their fields in field order when indented.
      out(nlohmann::ordered_json::parse(orvak::managers::model::model_list_to_json(list)).dump(2));
    } catch (const nlohmann::json::exception& e) {
      err(fmt::format("error: failed to serialize models: {}", e.what()));
      return 1;
    }
    return 0;
  }
  if (list.empty()) {
    out("No models available.");
    return 0;
  }
  // The longest id sets the column width, so ids of 4 and 9 bytes both fill nine columns and the
  // names line up.
  std::size_t width = 0;
  for (const auto& m : list) width = std::max(width, m.id.size());
  out("Available models (✓ = installed):");
  for (const auto& m : list) {
    out(fmt::format("  {}  {:<{}}  {}{}", m.is_downloaded ? "✓" : " ", m.id, width, m.name,
                    m.is_recommended ? "  [recommended]" : ""));
  }
  return 0;
}

// Whole milliseconds, rounded down: 1.9 ms gives 1 and anything under a millisecond gives 0. The
// test for a negative span keeps the unsigned cast from wrapping to a huge number.
std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point since) {
  auto d = std::chrono::steady_clock::now() - since;
  return d.count() < 0 ? 0 : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// Checks the file first, then the model choice, and loads the model last, so bad input is reported
// with code 2 before any loading time is spent. Load and transcription failures return 1.
int transcribe_file(shell::AppHandle& app, const cli::CliArgs& args, TranscriptionManager& manager) {
  const std::string path = args.transcribe_file->string();
  auto header = audio_toolkit::audio::read_wav_info(*args.transcribe_file);
  if (!header) {
    err(fmt::format("error: cannot open {}: {}", path, header.error()));
    return 2;
  }
  // Nothing here resamples or mixes channels, and the duration below divides by a fixed 16,000, so
  // another format must stop at this point.
  if (header->sample_rate != 16000 || header->channels != 1 || header->bits != 16 || header->is_float) {
    err(fmt::format("error: expected 16 kHz mono 16-bit PCM WAV, got {} Hz / {} ch / {}-bit {}", header->sample_rate,
                    header->channels, header->bits, header->is_float ? "Float" : "Int"));
    return 2;
  }
  auto samples = audio_toolkit::audio::read_wav_samples(*args.transcribe_file);
  if (!samples) {
    err(fmt::format("error: failed to read {}: {}", path, samples.error()));
    return 2;
  }
  // One channel, so samples are frames: 160,000 samples make 10 seconds.
  const double audio_secs = static_cast<double>(samples->size()) / 16000.0;

  // A model given on the command line wins over the one in the settings, even when it is an empty
  // string, which the next test then refuses.
  const std::string model_id = args.model ? *args.model : settings::get_settings(app).selected_model;
  if (model_id.empty()) {
    err("error: no model selected (pass --model or pick one in the app)");
    return 2;
  }
  const std::string device = args.device_index ? fmt::format("index {}", *args.device_index) : "settings";

  const auto load_start = std::chrono::steady_clock::now();
  if (auto loaded = manager.load_model(model_id, args.device_index); !loaded) {
    err(fmt::format("error: load_model('{}') failed: {}", model_id, loaded.error()));
    return 1;
  }
  const std::uint64_t load_ms = elapsed_ms(load_start);
  const auto backend = manager.bound_backend();

  // An absent or zero repeat count means one run, so `times` has an element by the time the
  // minimum is taken.
  const std::uint64_t runs = args.repeat && *args.repeat > 0 ? *args.repeat : 1;
  std::vector<std::uint64_t> times;
  std::string text;
  for (std::uint64_t k = 1; k <= runs; ++k) {
    // The model may no longer be loaded when a run begins. It is loaded again before the run's
    // clock starts, so a reload counts neither in that run's time nor in `load_ms`.
    if (!manager.is_model_loaded()) {
      if (auto again = manager.load_model(model_id, args.device_index); !again) {
        err(fmt::format("error: reload before run {} failed: {}", k, again.error()));
        return 1;
      }
    }
    const auto run_start = std::chrono::steady_clock::now();
    // The last run takes the samples themselves: a copy would cost the file's size twice more.
    auto result = manager.transcribe(k == runs ? std::move(*samples) : *samples);
    if (!result) {
      err(fmt::format("error: transcribe failed: {}", result.error()));
      return 1;
    }
    // Each run replaces the text, so the output shows the last run's transcript beside the fastest
    // run's time.
    text = std::move(*result);
    times.push_back(elapsed_ms(run_start));
  }
  const std::uint64_t best = *std::min_element(times.begin(), times.end());
  // Seconds of audio per second of work, so higher is faster: 10 s of audio with a best run of 500
  // ms gives 10 / 0.5 = 20. A best time that rounded down to 0 gives 0 instead of a division by
  // zero.
  const double rtf = best == 0 ? 0.0 : audio_secs / (static_cast<double>(best) / 1000.0);

  if (!args.json) {
    out(fmt::format("model={} device={} backend={} audio={:.2f}s load={}ms best={}ms rtf={:.2f}x", model_id, device,
                    backend.value_or("?"), audio_secs, load_ms, best, rtf));
    out("text: " + text);
    return 0;
  }
  // JSON has no way to write infinity or NaN, so such a value becomes null.
  auto number = [](double v) { return std::isfinite(v) ? nlohmann::json(v) : nlohmann::json(nullptr); };
  nlohmann::json j = nlohmann::json::object();  // keys sorted, which is the documented order
  j["audio_secs"] = number(audio_secs);
  j["best_ms"] = best;
  j["bound_backend"] = backend ? nlohmann::json(*backend) : nlohmann::json(nullptr);
  j["load_ms"] = load_ms;
  j["model"] = model_id;
  j["requested_device"] = device;
  j["rtf"] = number(rtf);
  j["text"] = text;
  j["transcribe_ms"] = times;
  // One compact line. Invalid UTF-8 in a string is written as the replacement character; the
  // default handler would throw and lose the whole result.
  out(j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  return 0;
}

int list_devices(TranscriptionManager& manager) {
  auto devices = engine_supervisor::supervisor::list_compute_devices(*manager.supervisor().shared());
  if (!devices) {
    err("error: compute devices could not be listed (see the log for why)");
    return 1;
  }
  if (devices->empty()) {
    out("No murmex-core compute devices registered.");
    return 0;
  }
  out("murmex-core compute devices:");
  for (const auto& d : *devices) {
    // A device without an index shows "-", and one without a description shows its name. The shift
    // divides by 1,048,576 and rounds down, so 8,589,934,592 prints as 8192.
    out(fmt::format("  index={} kind={} name={} vram={}MB", d.index ? std::to_string(*d.index) : std::string("-"),
                    d.kind, d.description.empty() ? d.name : d.description, d.memory_total >> 20));
  }
  return 0;
}

// A listing given without a file ends the run after its output. With a file, the listings come
// first and the transcription follows, unless a listing fails, whose code is then returned at
// once.
int headless_cli_main(shell::AppHandle& app, const cli::CliArgs& args, const orvak::managers::model::ModelManager& models,
                      TranscriptionManager& manager) {
  if (args.list_devices) {
    if (int code = list_devices(manager); code != 0) return code;
    if (!args.transcribe_file) return 0;
  }
  if (args.list_models) {
    if (int code = list_models(models, args.json); code != 0) return code;
    if (!args.transcribe_file) return 0;
  }
  if (args.transcribe_file) return transcribe_file(app, args, manager);
  return 0;
}

}  // namespace

int run_headless(shell::AppHandle& app, const cli::CliArgs& args) {
  int code = 1;
  // Declared outside the try block so that the model can still be unloaded after an exception.
  std::shared_ptr<TranscriptionManager> manager;
  try {
    auto created = orvak::managers::model::ModelManager::create(app);
    if (!created.manager) {
      err(fmt::format("Failed to initialize model manager: {}", created.error));
      return 1;
    }
    auto made = TranscriptionManager::create(app, created.manager);
    if (!made) {
      err(fmt::format("Failed to initialize transcription manager: {}", made.error()));
      return 1;
    }
    manager = std::move(*made);
    manager->init_transcribe_engine();
    code = headless_cli_main(app, args, *created.manager, *manager);
    // Must stay inside the try block: a flush that fails here throws and turns a code of 0 into 1.
    flush_out();
  } catch (const std::exception& e) {
    report_panic(e.what());
    code = 1;
  } catch (...) {
    report_panic("unknown panic");
    code = 1;
  }
  // Reached after success, a failed job or an exception; the pointer is null when the exception
  // came before the manager was made.
  if (manager) manager->unload_model();
  std::fflush(stdout);
  std::fflush(stderr);
  return code;
}

}  // namespace orvak::headless_cli
