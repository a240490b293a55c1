#include "notetaker/notetaker.h"

#include <pthread.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "log/log.h"
#include "managers/transcription/manager.h"
#include "floating/floating.h"
#include "notetaker/capture/pulse_capture_devices.h"
#include "notetaker/detect_sys/detect_sys.h"
#include "notetaker/live/call_model.h"
#include "notetaker/widget.h"
#include "overlay/placement.h"
#include "settings/settings.h"
#include "shell/app_handle.h"
#include "utils/text.h"

namespace orvak::notetaker {
namespace {

// Meeting audio and notes are private: folders this creates are for the user alone.
Status<> make_private_dir(const std::filesystem::path& dir) {
  if (::mkdir(dir.c_str(), 0700) == 0) return done;
  int err = errno;
  std::error_code ec;
  if (err == EEXIST && std::filesystem::is_directory(dir, ec)) return done;
  return fail("Failed to create " + dir.string() + ": " + std::strerror(err));
}

// The shared transcription manager as the full pass sees it.
class ManagerPassEngine final : public process::PassEngine {
public:
  explicit ManagerPassEngine(std::shared_ptr<managers::transcription::TranscriptionManager> manager)
      : manager_(std::move(manager)) {}
  std::optional<std::string> loaded_model() override {
    // The current id counts only while a model is really loaded (in the worker or in process).
    if (!manager_->loaded_worker_info() && !manager_->has_loaded_engine()) return std::nullopt;
    return manager_->current_model_id();
  }
  Status<> load_model(const std::string& model_id) override { return manager_->load_model(model_id); }
  Result<std::string> transcribe(std::vector<float> samples) override {
    return manager_->transcribe(std::move(samples));
  }

private:
  std::shared_ptr<managers::transcription::TranscriptionManager> manager_;
};

}  // namespace

NotetakerServices app_services(shell::AppHandle& app) {
  NotetakerServices s;
  s.capture_devices = [] { return std::make_unique<capture::PulseCaptureDevices>(); };
  s.live_deps = [&app](store::NoteStore* store) { return live::app_live_deps(app, store); };
  s.pass_engine = [&app]() -> std::shared_ptr<process::PassEngine> {
    auto manager = app.try_state<managers::transcription::TranscriptionManager>();
    if (!manager) return nullptr;
    return std::make_shared<ManagerPassEngine>(std::move(manager));
  };
  s.choose_call_model = [&app](MeetingLanguage language) { return live::choose_call_model(app, language); };
  s.app_settings = [&app] { return orvak::settings::get_settings(app); };
  s.wall_clock_ms = capture::wall_clock_ms;
  s.microphone_users = std::make_shared<detect_sys::PulseMicrophoneUsers>();
  s.window_titles = std::make_shared<detect_sys::X11WindowTitles>();
  return s;
}

Notetaker::Notetaker(shell::AppHandle& app, std::filesystem::path data_dir, std::unique_ptr<store::NoteStore> store,
                     NotetakerSettings settings, NotetakerServices services)
    : app_(app),
      data_dir_(std::move(data_dir)),
      services_(std::move(services)),
      store_(std::move(store)),
      settings_(std::move(settings)) {}

Notetaker::~Notetaker() {
  recording_signal_->close();
  detect_wake_->close();
  scheduler_wake_->close();
}

Result<std::shared_ptr<Notetaker>> Notetaker::create(shell::AppHandle& app, const std::filesystem::path& app_data_dir) {
  return create(app, app_data_dir, app_services(app));
}

Result<std::shared_ptr<Notetaker>> Notetaker::create(shell::AppHandle& app, const std::filesystem::path& app_data_dir,
                                                     NotetakerServices services) {
  const std::filesystem::path data_dir = data_dir_in(app_data_dir);
  std::error_code ec;
  std::filesystem::create_directories(app_data_dir, ec);
  if (ec) return fail("Failed to create " + app_data_dir.string() + ": " + ec.message());
  if (auto made = make_private_dir(data_dir); !made) return fail(made.error());
  if (auto made = make_private_dir(data_dir / "recordings"); !made) return fail(made.error());
  auto store = store::NoteStore::open(data_dir / "notes.db");
  if (!store) return fail(store.error());
  auto settings = settings::read_settings_file(data_dir);
  auto notetaker =
      std::make_shared<Notetaker>(app, data_dir, std::move(*store), std::move(settings), std::move(services));
  notetaker->recover_unfinished_meetings();
  return notetaker;
}

// ---- settings ----

NotetakerSettings Notetaker::settings() const {
  std::lock_guard lock(settings_mutex_);
  return settings_;
}

Status<> Notetaker::save_settings(const NotetakerSettings& next) {
  bool urls_changed = false;
  {
    // The file is written under the lock too, so that the file and the memory agree whatever
    // the order of two saves (the widget's spot saver saves from its own thread).
    // Memory takes the new values only once the file holds them: a save that cannot be
    // written changes nothing, so what runs is what the next start reads.
    std::lock_guard lock(settings_mutex_);
    if (auto written = settings::write_settings_file(data_dir_, next); !written) return written;
    urls_changed = settings_.calendar_urls != next.calendar_urls;
    settings_ = next;
  }
  detect_wake_->notify();  // call detection switched on looks at the microphone at once
  if (urls_changed) {
    {
      std::lock_guard lock(calendar_refreshed_mutex_);
      calendar_refreshed_at_.reset();
    }
    if (next.calendar_urls.empty()) {
      {
        std::lock_guard lock(calendar_mutex_);
        calendar_events_.clear();
      }
      emit_notetaker_calendar(app_, {});
    }
  }
  scheduler_wake_->notify();  // reminders, starts and the calendar links follow the new settings
  if (is_recording()) place_widget_window(app_, next.widget_position, next.widget_offset, widget_expanded_.load());
  return done;
}

Status<> Notetaker::save_widget_spot(WidgetPosition position, double offset) {
  std::lock_guard lock(settings_mutex_);
  NotetakerSettings next = settings_;
  next.widget_position = position;
  next.widget_offset = offset;
  if (auto written = settings::write_settings_file(data_dir_, next); !written) return written;
  settings_ = std::move(next);
  return done;
}

std::optional<PopupPayload> Notetaker::current_popup() const {
  std::lock_guard lock(popup_mutex_);
  return popup_;
}

void Notetaker::set_popup(std::optional<PopupPayload> payload) {
  {
    std::lock_guard lock(popup_mutex_);
    popup_ = std::move(payload);
  }
  detect_wake_->notify();  // a timed popup is closed by the detector
}

bool Notetaker::clear_popup_if(const std::function<bool(const PopupPayload&)>& stale) {
  std::lock_guard lock(popup_mutex_);
  if (!popup_ || !stale(*popup_)) return false;
  popup_.reset();
  return true;
}

// ---- status and events ----

NotetakerStatus Notetaker::status() const {
  std::lock_guard recorder(recorder_mutex_);
  NotetakerStatus s;
  {
    std::lock_guard processing(processing_mutex_);
    s.processing.reserve(processing_.size());
    for (const auto& [id, info] : processing_) s.processing.push_back(info);
  }
  if (!recorder_) return s;
  const ActiveRecording& r = *recorder_;
  const capture::CaptureShared& c = r.capture.shared;
  s.state = RecorderState::recording;
  s.meeting_id = r.meeting_id;
  s.title = r.title;
  s.mic_level = c.levels->mic_level.load(std::memory_order_relaxed);
  s.system_level = c.levels->system_level.load(std::memory_order_relaxed);
  s.elapsed_ms = std::chrono::duration_cast<std::chrono::milliseconds>(c.clock->elapsed()).count();
  {
    std::lock_guard auto_stop(auto_stop_mutex_);
    s.auto_stop_at_ms = auto_stop_at_;
    s.paused = c.clock->is_paused();
  }
  // The pause zeroes the levels, but a chunk the capture thread took just before it may still
  // set one afterwards: while paused the levels are 0, as the widget's meter shows them.
  if (s.paused) s.mic_level = s.system_level = 0.0f;
  return s;
}

bool Notetaker::is_recording() const {
  std::lock_guard lock(recorder_mutex_);
  return recorder_.has_value();
}

std::int64_t Notetaker::last_microphone_sound_ms() const {
  std::lock_guard lock(recorder_mutex_);
  if (!recorder_) return 0;
  return recorder_->capture.shared.levels->last_mic_sound_ms.load(std::memory_order_relaxed);
}

void Notetaker::emit_status() { app_.emit("notetaker-status", serialize_notetaker_status(status())); }

void Notetaker::notify_meetings_changed() {
  emit_status();
  app_.emit("notetaker-meetings-changed", "null");
}

void Notetaker::update_panel(const std::string& meeting_id, const std::function<void(PanelState&)>& change) {
  std::optional<PanelState> copy;
  {
    std::lock_guard lock(panel_mutex_);
    if (panel_ && panel_->meeting_id == meeting_id) {
      change(*panel_);
      copy = *panel_;
    }
  }
  if (copy) app_.emit("notetaker-panel", serialize_panel_state(*copy));
}

std::optional<PanelState> Notetaker::panel() const {
  std::lock_guard lock(panel_mutex_);
  return panel_;
}

void Notetaker::set_processing_progress(const std::string& meeting_id, std::size_t done, std::size_t total) {
  // Single precision on both sides: a total of 0 gives a value that is not finite (null).
  const float ratio = static_cast<float>(done) / static_cast<float>(total);
  {
    std::lock_guard lock(processing_mutex_);
    if (auto it = processing_.find(meeting_id); it != processing_.end()) it->second.progress = ratio;
  }
  update_panel(meeting_id, [ratio](PanelState& p) { p.progress = ratio; });
  emit_status();
}

std::string Notetaker::app_language() const { return services_.app_settings().app_language; }

bool Notetaker::summaries_available() const {
  // The key is deliberately not looked at: a local provider needs none, and the summary sends
  // an empty key then.
  const orvak::settings::AppSettings s = services_.app_settings();
  const auto& id = s.post_process_provider_id;
  bool listed = false;
  for (const auto& p : s.post_process_providers)
    if (p.id == id) {
      listed = true;
      break;
    }
  if (!listed || id == "apple_intelligence") return false;
  auto model = s.post_process_models.find(id);
  if (model == s.post_process_models.end()) return false;
  return !utils::trim_unicode_whitespace(model->second).empty();
}

// ---- windows ----
// Window requests ignore their failures: a window this shell cannot build simply does not
// appear.

void Notetaker::show_widget(const NotetakerSettings& s) {
  const bool existed = app_.has_window(kWidgetLabel);
  const WidgetSize size = widget_size(s.widget_position, false);
  if (!existed && !floating::create_floating_window(app_, kWidgetLabel, kWidgetPage, size.width, size.height,
                                                           floating::Surface::layer)) return;
  place_widget_window(app_, s.widget_position, s.widget_offset, false);
  if (app_.has_window(kWidgetLabel)) {
    (void)app_.show_window_without_focus(kWidgetLabel);
    (void)app_.raise_window_topmost(kWidgetLabel);
    if (auto hooks = app_.try_state<WidgetWindowHooks>(); hooks && hooks->shown) hooks->shown(!existed);
  }
  reposition_overlay_if_visible(app_);
}

void Notetaker::hide_widget() {
  (void)app_.window_op(kWidgetLabel, shell::WindowOp::hide);
  reposition_overlay_if_visible(app_);
}

void Notetaker::open_panel_window() {
  floating::open_live_notes_panel(app_, static_cast<overlay::WidgetEdge>(settings().widget_position), app_language());
}

void Notetaker::set_widget_expanded(bool expanded) {
  if (widget_expanded_.exchange(expanded) == expanded) return;
  if (!is_recording()) return;  // the flag alone: the next start places the widget collapsed
  const NotetakerSettings s = settings();
  place_widget_window(app_, s.widget_position, s.widget_offset, expanded);
}

// ---- calendar bookkeeping ----

void Notetaker::replace_calendar_events(std::vector<calendar::CalendarEvent> events) {
  std::lock_guard lock(calendar_mutex_);
  calendar_events_ = std::move(events);
}

std::vector<calendar::CalendarEvent> Notetaker::calendar_events() const {
  std::lock_guard lock(calendar_mutex_);
  return calendar_events_;
}

bool Notetaker::was_reminded(const std::string& id) const {
  std::lock_guard lock(reminded_mutex_);
  return reminded_.count(id) > 0;
}

bool Notetaker::was_auto_started(const std::string& id) const {
  std::lock_guard lock(auto_started_mutex_);
  return auto_started_.count(id) > 0;
}

bool Notetaker::mark_reminded(const std::string& id) {
  std::lock_guard lock(reminded_mutex_);
  return reminded_.insert(id).second;
}

bool Notetaker::mark_auto_started(const std::string& id) {
  std::lock_guard lock(auto_started_mutex_);
  return auto_started_.insert(id).second;
}

bool Notetaker::calendar_refresh_due() const {
  const auto now = services_.monotonic_clock();
  std::lock_guard lock(calendar_refreshed_mutex_);
  return calendar_refresh_due_at(calendar_refreshed_at_, now);
}

std::chrono::milliseconds Notetaker::calendar_refresh_due_in() const {
  const auto now = services_.monotonic_clock();
  std::lock_guard lock(calendar_refreshed_mutex_);
  return calendar_refresh_due_in_at(calendar_refreshed_at_, now);
}

void Notetaker::mark_calendar_refreshed() {
  const auto now = services_.monotonic_clock();
  std::lock_guard lock(calendar_refreshed_mutex_);
  calendar_refreshed_at_ = now;
}

void Notetaker::start_search_index_backfill(std::shared_ptr<Notetaker> notetaker) {
  try {
    std::thread([notetaker] {
      // Linux keeps 15 bytes of the name "orvak-notetaker-index".
      pthread_setname_np(pthread_self(), "orvak-notetaker");
      notetaker->store().backfill_search_index();
    }).detach();
  } catch (const std::system_error& e) {
    // Skipped as the other threads are: the index stays unfinished until the next start.
    log::warn(kLogTarget, "Notetaker: the search index thread could not be started ({}); the next start tries again",
              e.what());
  }
}

}  // namespace orvak::notetaker
