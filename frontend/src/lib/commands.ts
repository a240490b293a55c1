// Generated from bindings.json by scripts/generate-commands.mjs. Do not edit: run
// `npm run generate` (the build does it too) after the back end changes a command.
import { invokeNothing, invokeResult, invokeValue, type CommandResult } from './transport';
import { typedEvent } from './events';

export type { CommandResult };

/**
 * A default at the level of the whole record means that every field, including
 * fields added in later versions, falls back to its `get_default_settings` value
 * when it is missing from a stored settings object, so a partial store never
 * fails the whole load. Defaults given for single fields take precedence where
 * they are present.
 */
export type AppSettings = {
  /**
   * Internal settings schema marker for one-time migrations. Fresh installs
   * start at the current version; existing stores missing this key are
   * treated as version 0 and migrated forward.
   */
  settings_schema_version?: number;
  /**
   * Defaults to empty on partial stores; the load path merges in the
   * default bindings for any missing keys before the settings are used.
   */
  bindings?: Partial<Record<string, ShortcutBinding>>;
  /**
   * Replaces the pre-0.10 `push_to_talk` bool; stores missing this key are
   * migrated from it in `apply_settings_migrations`.
   */
  shortcut_activation?: ShortcutActivation;
  /**
   * Hold-or-toggle only: a press held at least this long is push-to-talk,
   * anything shorter is a tap that locks recording on.
   */
  hold_threshold_ms?: number;
  audio_feedback?: boolean;
  audio_feedback_volume?: number;
  sound_theme?: SoundTheme;
  start_hidden?: boolean;
  autostart_enabled?: boolean;
  update_checks_enabled?: boolean;
  show_whats_new_on_update?: boolean;
  /**
   * The app version whose What's New the user has already seen. Fresh installs
   * default to the current version (nothing is "new" to them). Existing users
   * upgrading from before this key existed are blanked by the migration so they
   * see the current release's notes — see `apply_settings_migrations`.
   */
  whats_new_last_seen_version?: string;
  selected_model?: string;
  onboarding_completed?: boolean;
  always_on_microphone?: boolean;
  selected_microphone?: string | null;
  /**
   * Which input channel to use on the selected microphone device.
   * None means "average all channels" (original behavior).
   */
  selected_channel?: number | null;
  clamshell_microphone?: string | null;
  selected_output_device?: string | null;
  translate_to_english?: boolean;
  selected_language?: string;
  overlay_position?: OverlayPosition;
  /**
   * Where along `overlay_position`'s edge the pill sits: 0 = left/top end,
   * 1 = right/bottom end. Set by dragging the pill.
   */
  overlay_offset?: number;
  debug_mode?: boolean;
  log_level?: LogLevel;
  custom_words?: string[];
  word_replacements?: WordReplacement[];
  snippets?: Snippet[];
  model_unload_timeout?: ModelUnloadTimeout;
  word_correction_threshold?: number;
  history_limit?: number;
  recording_retention_period?: RecordingRetentionPeriod;
  paste_method?: PasteMethod;
  clipboard_handling?: ClipboardHandling;
  auto_submit?: boolean;
  auto_submit_key?: AutoSubmitKey;
  post_process_enabled?: boolean;
  post_process_provider_id?: string;
  post_process_providers?: PostProcessProvider[];
  post_process_api_keys?: SecretMap;
  post_process_models?: Partial<Record<string, string>>;
  post_process_prompts?: LLMPrompt[];
  post_process_selected_prompt_id?: string | null;
  mute_while_recording?: boolean;
  append_trailing_space?: boolean;
  app_language?: string;
  theme?: Theme;
  experimental_enabled?: boolean;
  lazy_stream_close?: boolean;
  keyboard_implementation?: KeyboardImplementation;
  show_tray_icon?: boolean;
  paste_delay_ms?: number;
  paste_delay_after_ms?: number;
  /**
   * Debug-gated ("beta") receipt-sequenced paste: restore the clipboard only
   * after the target app actually reads the transcript, instead of after a
   * fixed delay. See `paste_tx`. macOS and Windows only.
   */
  reliable_paste?: boolean;
  typing_tool?: TypingTool;
  external_script_path?: string | null;
  filler_word_removal_enabled?: boolean;
  custom_filler_words?: string[] | null;
  /**
   * Fresh installs default from the OS locale; existing stores are migrated
   * in `apply_settings_migrations`.
   */
  chinese_script?: ChineseScript;
  transcribe_accelerator?: TranscribeAcceleratorSetting;
  ort_accelerator?: OrtAcceleratorSetting;
  /**
   * Stable murmex.core device selector. This is derived from the backend's
   * `device_id` when available (or its name for backends such as Metal),
   * never from the process-local device registry index.
   */
  transcribe_gpu_device?: string | null;
  extra_recording_buffer_ms?: number;
  vad_enabled?: boolean;
  /** Experimental detector implementation. Silero remains the stable default. */
  vad_backend?: VadBackend;
  /**
   * Which recording overlay to show: None / Minimal / Live. Streaming mode is
   * not gated on this — that follows model capability. Migrated from the old
   * `overlay_position` (position `none` → style `None`).
   */
  overlay_style?: OverlayStyle;
};

export type AudioDevice = {
  index: string;
  name: string;
  is_default: boolean;
  description: string;
};

export type AutoSubmitKey =
  | "enter"
  | "ctrl_enter"
  | "cmd_enter";

export type AvailableAccelerators = {
  transcribe: string[];
  ort: string[];
  gpu_devices: GpuDeviceOption[];
};

export type BatteryState = {
  percent: number | null;
  charging: boolean;
  on_battery: boolean;
};

export type BindingResponse = {
  success: boolean;
  binding: ShortcutBinding | null;
  error: string | null;
};

export type CalendarEvent = {
  /**
   * Stable per occurrence: `{UID}_{original occurrence start, RFC3339 UTC}`.
   * A moved (RECURRENCE-ID) occurrence keeps the id of the slot it replaced.
   */
  id: string;
  /** SUMMARY, trimmed, "(No title)" if missing. */
  title: string;
  /** UTC epoch millis. */
  start_ms: number;
  /** UTC epoch millis (DTEND or DTSTART+DURATION; default +30 min). */
  end_ms: number;
  all_day: boolean;
  /** First video-meeting link found (see `find_join_url`). */
  join_url: string | null;
  /** Display names (CN) or emails, organizer first, deduped, max 20. */
  attendees: string[];
  /** True if the calendar owner's PARTSTAT is DECLINED (see module docs). */
  declined: boolean;
};

/** Why a calendar link gave nothing; `other` has only the English text. */
export type CalendarFailureKind =
  /** The server did not answer in time. */
  | "timeout"
  /** The host name could not be resolved. */
  | "host_not_found"
  /** No connection to the server. */
  | "connection_refused"
  /** An HTTP error status. */
  | "http_status"
  /** The feed is larger than 5 MB. */
  | "too_large"
  /** The answer is no iCalendar feed. */
  | "not_calendar"
  /** The answer is a web page. */
  | "web_page"
  /** Not an http, https or webcal link. */
  | "bad_link"
  | "other";

/** A calendar link that gave nothing in the last refresh. */
export type CalendarLinkError = {
  /** The link as stored in the notetaker settings. */
  url: string;
  /** Why, in English ("HTTP 404 Not Found"). */
  error: string;
  /** The failure, for the page to word. */
  kind: CalendarFailureKind;
  /** The HTTP status of an `http_status` failure. */
  status: number | null;
};

/**
 * Script applied to Mandarin and Cantonese output. Other languages are never
 * converted.
 */
export type ChineseScript =
  /** Keep whatever script the model produced. */
  | "as_transcribed"
  | "simplified"
  | "traditional";

/** What Settings shows for "Connect to Claude". */
export type ClaudeConnection = {
  /** Claude Desktop is installed (its settings folder exists). */
  desktop_installed: boolean;
  /** Orvak is in Claude Desktop's MCP servers, pointing at this copy. */
  desktop_connected: boolean;
  /** The line to paste into a terminal for Claude Code. */
  code_command: string;
  /** Why connecting would not work from this copy (run from the disk image). */
  blocked: string | null;
  /** Where Claude Desktop's config file is (shown when connecting fails). */
  config_path: string | null;
  /** Orvak can quit and reopen Claude Desktop for the user (macOS). */
  can_reopen: boolean;
};

export type ClipboardHandling =
  | "dont_modify"
  | "copy_to_clipboard";

export type CustomSounds = {
  start: boolean;
  stop: boolean;
};

export type DictationStats = {
  /** Words dictated, all time. */
  total_words: number;
  /**
   * Average speaking pace over every timed dictation, or None before
   * there is at least a second of timed audio.
   */
  words_per_minute: number | null;
  /**
   * Consecutive days with at least one dictation, ending today or
   * yesterday.
   */
  day_streak: number;
  /** Today's dictations still in history, newest first. */
  today: HistoryEntry[];
  /** The signed-in user's first name, when the OS offers it cheaply. */
  first_name: string | null;
};

export type EngineType =
  /**
   * Any GGML/GGUF model loaded through murmex-core (Whisper, Parakeet,
   * Voxtral, Qwen3-ASR, Nemotron, …). The architecture is auto-detected from
   * the file, so this one variant covers the whole murmex-core family.
   */
  | "MurmexCore"
  | "Parakeet"
  | "Moonshine"
  | "MoonshineStreaming"
  | "SenseVoice"
  | "GigaAM"
  | "Canary"
  | "Cohere";

export type Folder = {
  id: string;
  name: string;
  count: number;
};

export type FolderList = {
  /** Every note, for "All notes". */
  total: number;
  folders: Folder[];
};

export type GpuDeviceOption = {
  id: string;
  name: string;
  total_vram_mb: number;
};

export type HistoryEntry = {
  id: number;
  file_name: string;
  timestamp: number;
  saved: boolean;
  title: string;
  transcription_text: string;
  post_processed_text: string | null;
  post_process_prompt: string | null;
  post_process_requested: boolean;
};

export type HistoryUpdatePayload =
  | { action: "added"; entry: HistoryEntry }
  | { action: "updated"; entry: HistoryEntry }
  | { action: "deleted"; id: number }
  | { action: "toggled"; id: number };

/** Result of changing keyboard implementation */
export type ImplementationChangeResult = {
  success: boolean;
  /** List of binding IDs that were reset to defaults due to incompatibility */
  reset_bindings: string[];
};

export type ImportReport = {
  imported: number;
  /** "file name: reason" for each file that could not be read. */
  failed: string[];
  /** Lines each file (or Wispr Flow meeting) had to leave out, by reason. */
  skipped: ImportSkip[];
};

/** Lines of one imported file that were left out. */
export type ImportSkip = {
  /** The file's name, as in `failed`. */
  file: string;
  reason: ImportSkipReason;
  count: number;
};

/** Why lines of an imported file were left out. */
export type ImportSkipReason =
  /** A cue whose times could not be read. */
  | "unreadable_time"
  /** A time more than 1,000,000 hours from the start. */
  | "time_out_of_range"
  /** A transcript element without text. */
  | "no_text"
  /** A line of a Wispr Flow transcript that is not a JSON object. */
  | "unreadable_line";

export type KeyboardDiagnosticReport = {
  secure_input_enabled: boolean;
  culprit_pid: number | null;
  culprit_name: string | null;
  /** Counts only — key identity is deliberately never captured. */
  key_down: number;
  key_up: number;
  flags_changed: number;
  mouse: number;
  duration_ms: number;
};

export type KeyboardImplementation =
  | "global_shortcut"
  | "tilvo_keys";

export type LLMPrompt = {
  id: string;
  name: string;
  prompt: string;
};

/**
 * The side panel's state plus the transcript so far, for a panel that opens
 * mid-call.
 */
export type LiveState = {
  panel: PanelState | null;
  segments: TranscriptSegment[];
};

/** The call being recorded right now. */
export type LiveStats = {
  title: string;
  elapsed_ms: number;
  /** Speech model the live transcript loaded for this call. */
  call_model: string | null;
  model_load_ms: number | null;
  /** Speech seconds sent to the model so far. */
  audio_seconds: number;
  /** Time the model spent on them. */
  compute_seconds: number;
  /** Audio seconds per compute second (higher is better; above 1 keeps up). */
  realtime_factor: number | null;
  last_chunk_ms: number | null;
  avg_cpu_percent: number | null;
  peak_memory_mb: number | null;
};

export type LogLevel =
  | "trace"
  | "debug"
  | "info"
  | "warn"
  | "error";

export type MeetingDetail = {
  id: string;
  title: string;
  started_at: number;
  duration_ms: number;
  status: MeetingStatus;
  error: string | null;
  /** Shown above the transcript, e.g. "Only your microphone was recorded". */
  notice: string | null;
  join_url: string | null;
  attendees: string[];
  summary: string | null;
  /**
   * Why the last summary could not be written ("ai_timeout", "ai_provider_error",
   * "ai_invalid_answer", "ai_unreachable", "ai_too_long", "ai_failed"), until one is.
   */
  summary_error: string | null;
  segments: TranscriptSegment[];
  folder_id: string | null;
  source: NoteSource;
};

/**
 * The team's meeting languages. English and French use Parakeet v3 (it
 * handles both), Hinglish uses the Orvak Hinglish models, `Dictation` keeps
 * whatever model is selected for dictation.
 */
export type MeetingLanguage =
  | "english"
  | "french"
  | "hinglish"
  | "dictation";

export type MeetingStatus =
  | "recording"
  | "processing"
  | "ready"
  | "failed";

export type MeetingSummary = {
  id: string;
  title: string;
  started_at: number;
  duration_ms: number;
  status: MeetingStatus;
  has_summary: boolean;
  attendees: string[];
};

export type ModelInfo = {
  id: string;
  name: string;
  description: string;
  filename: string;
  source: ModelSource;
  size_mb: number;
  is_downloaded: boolean;
  is_downloading: boolean;
  partial_size: number;
  is_directory: boolean;
  engine_type: EngineType;
  accuracy_score: number;
  speed_score: number;
  supports_translation: boolean;
  is_recommended: boolean;
  supported_languages: string[];
  supports_language_selection: boolean;
  is_custom: boolean;
  supports_streaming: boolean;
  supports_language_detection: boolean;
};

export type ModelLoadStatus = {
  is_loaded: boolean;
  current_model: string | null;
};

/**
 * Where a model comes from and how Tilvo obtains it — the routing discriminant
 * for downloading and on-disk resolution.
 */
export type ModelSource =
  /** Direct HTTP(S) download from a URL (the built-in models currently use GitHub release assets). */
  | { Url: {
      url: string;
      /** Expected SHA-256 for integrity verification; `None` skips it. */
      sha256: string | null;
    } }
  /**
   * A file inside a Hugging Face Hub repository, fetched by the hub client into the
   * shared Hugging Face cache so that other tools reuse it. The file within the
   * repository is `ModelInfo::filename`.
   */
  | { HuggingFace: {
      repo_id: string;
      revision: string;
    } }
  /**
   * Already present on disk — a user-provided custom model, or one discovered
   * in a shared cache. Nothing to download.
   */
  | "Local";

export type ModelUnloadTimeout =
  | "never"
  | "immediately"
  | "min2"
  | "min5"
  | "min10"
  | "min15"
  | "hour1"
  | "sec15";

export type NotePage = {
  rows: NoteRow[];
  /** Matches for the whole query, not just this page. */
  total: number;
};

/** What the notes list asks for. Every filter is optional. */
export type NoteQuery = {
  /** Words to find in the title, people, summary or transcript. */
  search: string | null;
  folder: string | null;
  /** A key from `people()`. */
  person: string | null;
  has_summary: boolean | null;
  source: NoteSource | null;
  /** Start time bounds, ms since epoch (`from` inclusive, `to` exclusive). */
  date_from: number | null;
  date_to: number | null;
  sort: NoteSort;
  limit: number;
  offset: number;
};

/** One row of the notes list. */
export type NoteRow = {
  id: string;
  title: string;
  started_at: number;
  duration_ms: number;
  status: MeetingStatus;
  has_summary: boolean;
  attendees: string[];
  folder_id: string | null;
  source: NoteSource;
  /**
   * When a search matched the body rather than the title: the words around
   * the match, with each hit wrapped in U+0002 ... U+0003.
   */
  snippet: string | null;
};

export type NoteSort =
  | "newest"
  | "oldest"
  | "longest"
  | "title";

/** Where a note came from. */
export type NoteSource =
  /** Recorded by Orvak. */
  | "orvak"
  /** Copied from Wispr Flow. */
  | "wispr"
  /** Imported from an exported file (Granola, Otter, a .vtt...). */
  | "file";

/**
 * Settings that belong to the notetaker only. Kept in their own file
 * (`<app data>/notetaker/settings.json`) so Tilvo's settings stay untouched.
 */
export type NotetakerSettings = {
  /**
   * Secret iCal addresses (Google "Secret address in iCal format",
   * Outlook "Publish calendar" ICS link).
   */
  calendar_urls: string[];
  /** Show the popup before calendar meetings. */
  popup_enabled: boolean;
  /** How long before the meeting the popup appears. */
  popup_lead_seconds: number;
  /** Start recording on its own when a calendar meeting begins. */
  auto_start: boolean;
  widget_position: WidgetPosition;
  /** Where along that edge the Zunth Bar sits: 0 = start, 0.5 = centre, 1 = end. */
  widget_offset: number;
  /** Keep the two WAV files after transcription (off: deleted). */
  keep_audio: boolean;
  /** The user has seen and accepted the recording-consent notice. */
  consent_acknowledged: boolean;
  /** Write a summary automatically after each call when an AI provider is set up. */
  auto_summary: boolean;
  /** Language the calls are in; picks the speech model used for meetings. */
  meeting_language: MeetingLanguage;
  /** Pause Spotify / Apple Music while recording, resume after. */
  pause_music: boolean;
  /** Show the current / next meeting next to the menu bar icon (macOS). */
  menu_bar_meeting: boolean;
  /** Open the side panel with the live transcript when a recording starts. */
  show_live_panel: boolean;
  /** Stop on its own when the call is over (see `autostop`). */
  auto_stop: boolean;
  /**
   * Notice calls that start without a calendar event (another app using
   * the microphone, see `detect`) and offer to take notes.
   */
  detect_calls: boolean;
};

export type NotetakerStatus = {
  state: RecorderState;
  meeting_id: string | null;
  title: string | null;
  elapsed_ms: number;
  mic_level: number;
  system_level: number;
  processing: ProcessingInfo[];
  /** Set while the "call ended?" countdown runs: when it will stop (ms). */
  auto_stop_at_ms: number | null;
  /** Recording is paused (Resume continues the same note). */
  paused: boolean;
};

export type OrtAcceleratorSetting =
  | "auto"
  | "cpu"
  | "cuda"
  | "directml"
  | "rocm";

export type OverlayPosition =
  | "top"
  | "bottom"
  /** Docked to the left or right screen edge: the pill turns vertical. */
  | "left"
  | "right";

/** What the recording pill shows now. */
export type OverlayShown = {
  /** The state of the latest "show-overlay". */
  state: string;
  /** The microphone has delivered since the recording began. */
  ready: boolean;
};

/**
 * Which recording overlay to display. `Minimal` and `Live` share one base
 * (the pill); `Live` grows into the panel that shows live transcription text.
 * `None` hides the overlay entirely. Decoupled from whether the model runs in
 * streaming mode (that is driven purely by model capability).
 */
export type OverlayStyle =
  | "none"
  | "minimal"
  | "live";

export type PaginatedHistory = {
  entries: HistoryEntry[];
  has_more: boolean;
};

/** Where the side panel's call is: recording, then the steps after Stop. */
export type PanelPhase =
  | "recording"
  | "saving"
  | "transcribing"
  | "summarizing"
  | "done"
  | "failed";

/** What the side panel shows (event `notetaker-panel`). */
export type PanelState = {
  meeting_id: string;
  title: string;
  phase: PanelPhase;
  /** 0..1 while transcribing the rest of the call. */
  progress: number;
  summary: SummaryStep;
  error: string | null;
};

export type PasteMethod =
  | "ctrl_v"
  | "direct"
  | "none"
  | "shift_insert"
  | "ctrl_shift_v"
  | "external_script";

export type PerfSnapshot = {
  /** Percent of one core, like Activity Monitor (can exceed 100). */
  cpu_percent: number | null;
  memory_mb: number | null;
  peak_memory_mb: number | null;
  cores: number;
  dictation_model: string | null;
  dictation_model_loaded: boolean;
  battery: BatteryState | null;
  recording: LiveStats | null;
  recent: RecordingStats[];
  os: string;
  version: string;
};

export type PermissionAccess =
  | "allowed"
  | "denied"
  | "unknown";

/** Someone who was in at least one note, for the person filter. */
export type Person = {
  key: string;
  name: string;
  count: number;
};

/** Why the popup is up. */
export type PopupKind =
  /** A calendar meeting is about to start. */
  | "reminder"
  /** A call was noticed (a meeting app is using the microphone). */
  | "detected"
  /** Recording started on its own (calendar auto-start or a detected call). */
  | "started";

/** What the popup shows. */
export type PopupPayload = {
  kind: PopupKind;
  /**
   * Reminder: the meeting. Detected: the calendar meeting going on now, if
   * any (the note is named after it).
   */
  event: CalendarEvent | null;
  /** Detected: the app the call is in ("Zoom", "Google Meet"). */
  app: string | null;
  /** Started: the new note's title. */
  title: string | null;
  /** When the popup goes away on its own (ms), if it does. */
  dismiss_at_ms: number | null;
};

export type PostProcessProvider = {
  id: string;
  label: string;
  base_url: string;
  allow_base_url_edit?: boolean;
  models_endpoint?: string | null;
  supports_structured_output?: boolean;
};

export type ProcessingInfo = {
  meeting_id: string;
  title: string;
  /** 0..1 */
  progress: number;
};

export type RecorderState =
  | "idle"
  | "recording";

export type RecordingRetentionPeriod =
  | "never"
  | "preserve_limit"
  | "days3"
  | "weeks2"
  | "months3";

export type RecordingStats = {
  title: string;
  finished_at_ms: number;
  duration_ms: number;
  /** Live chunks plus the work left after Stop. */
  compute_seconds: number;
  /** Of which after Stop (what you wait for). */
  after_stop_seconds: number;
  realtime_factor: number | null;
  avg_cpu_percent: number | null;
  peak_memory_mb: number | null;
};

export type SecretMap = Partial<Record<string, string>>;

export type SecureInputStatus = {
  /** Secure input is currently enabled (live check) */
  enabled: boolean;
  /**
   * Enabled continuously long enough to be considered stuck (not just a
   * password field gaining momentary focus)
   */
  sustained: boolean;
  culprit_pid: number | null;
  culprit_name: string | null;
  /** Carbon fallback registrations are currently active */
  fallback_active: boolean;
  /** Binding ids shadow-registered with identical semantics */
  covered_bindings: string[];
  /** Side-specific binding ids widened to match either side while shadowed */
  degraded_bindings: string[];
  /** Binding ids that cannot fire at all (e.g. fn+key, registration failure) */
  uncovered_bindings: string[];
  /**
   * The user tried to record a shortcut while secure input was active.
   * Treated as user impact even when every binding is covered, so the
   * warning banner appears and explains why recording refused.
   */
  recorder_blocked: boolean;
};

/** How the transcribe shortcut's key events drive a recording. */
export type ShortcutActivation =
  /** Press to start, press again to stop. */
  | "toggle"
  /** Hold to record, release to stop. */
  | "push_to_talk"
  /**
   * Hold to record and release to stop, or tap to keep recording until the
   * next press. Which one it was is decided by how long the key was held
   * (`hold_threshold_ms`).
   */
  | "hold_or_toggle";

export type ShortcutBinding = {
  id: string;
  name: string;
  description: string;
  default_binding: string;
  current_binding: string;
};

/**
 * Spoken snippet (Orvak): saying `trigger` pastes `expansion` instead, either
 * as the whole dictation or inside a longer one. See `orvak_text`.
 */
export type Snippet = {
  trigger: string;
  expansion: string;
};

export type SoundTheme =
  | "marimba"
  | "pop"
  /** Two short, quiet sine notes: a slight cue rather than a chime. */
  | "soft"
  | "custom";

/** Phase of the streaming overlay card, emitted to drive its UI state. */
export type StreamPhase =
  /**
   * The card receives audio or live text, or waits for the stream to begin. The
   * back end does not emit this phase at present: the front end starts in it and the
   * back end only emits transitions away from it.
   */
  | "listening"
  /** Finalizing or post-processing — show a spinner. */
  | "working";

/** Emitted to switch the streaming overlay to a working spinner. */
export type StreamPhaseEvent = {
  phase: StreamPhase;
  /** Present only when `phase` is `Working`. */
  kind?: StreamWorkKind | null;
};

/**
 * Live transcription snapshot emitted to the overlay during a streaming run.
 * `committed` is the append-only, flicker-free prefix; `tentative` is the
 * volatile suffix the model may still rewrite.
 */
export type StreamTextEvent = {
  committed: string;
  tentative: string;
};

/** Semantic kind of "working" phase, used to localize the spinner label. */
export type StreamWorkKind =
  | "transcribing"
  | "polishing";

/** Whether a summary will be written after this call. */
export type SummaryStep =
  /** An AI provider is set up and auto-summary is on. */
  | "runs"
  /** No AI provider / key yet. */
  | "needs_key"
  /** A provider is set up but auto-summary is off. */
  | "off";

/**
 * UI appearance mode. `System` follows the OS `prefers-color-scheme`; `Light`
 * and `Dark` force one of the two palettes Tilvo already ships.
 */
export type Theme =
  | "system"
  | "light"
  | "dark";

export type TranscribeAcceleratorSetting =
  | "auto"
  | "cpu"
  | "gpu";

/**
 * One line of the transcript. `speaker` is "me" (microphone) or "them"
 * (computer sound).
 */
export type TranscriptSegment = {
  speaker: string;
  start_ms: number;
  end_ms: number;
  text: string;
};

export type TypingTool =
  | "auto"
  | "wtype"
  | "kwtype"
  | "dotool"
  | "ydotool"
  | "xdotool";

export type VadBackend =
  | "silero"
  | "earshot";

export type WidgetPosition =
  | "bottom"
  | "top"
  | "left"
  | "right";

export type WindowsMicrophonePermissionStatus = {
  supported: boolean;
  overall_access: PermissionAccess;
  device_access: PermissionAccess;
  app_access: PermissionAccess;
  desktop_app_access: PermissionAccess;
};

/**
 * Personal dictionary rule (Orvak): when a transcript contains `from`
 * (case-insensitive, whole words), write `to` instead. See `orvak_text`.
 */
export type WordReplacement = {
  from: string;
  to: string;
};

export const commands = {
  changeBinding(id: string, binding: string): Promise<CommandResult<BindingResponse>> {
    return invokeResult<BindingResponse>('change_binding', { id, binding });
  },
  resetBinding(id: string): Promise<CommandResult<BindingResponse>> {
    return invokeResult<BindingResponse>('reset_binding', { id });
  },
  changeShortcutActivationSetting(activation: ShortcutActivation): Promise<CommandResult<null>> {
    return invokeResult<null>('change_shortcut_activation_setting', { activation });
  },
  changeHoldThresholdMsSetting(ms: number): Promise<CommandResult<null>> {
    return invokeResult<null>('change_hold_threshold_ms_setting', { ms });
  },
  changeAudioFeedbackSetting(enabled: boolean): Promise<CommandResult<null>> {
    return invokeResult<null>('change_audio_feedback_setting', { enabled });
  },
  changeAudioFeedbackVolumeSetting(volume: number): Promise<CommandResult<null>> {
    return invokeResult<null>('change_audio_feedback_volume_setting', { volume });
  },
  changeSoundThemeSetting(theme: string): Promise<CommandResult<null>> {
    return invokeResult<null>('change_sound_theme_setting', { theme });
  },
  changeThemeSetting(theme: string): Promise<CommandResult<null>> {
    return invokeResult<null>('change_theme_setting', { theme });
  },
  changeStartHiddenSetting(enabled: boolean): Promise<CommandResult<null>> {
    return invokeResult<null>('change_start_hidden_setting', { enabled });
  },
  changeAutostartSetting(enabled: boolean): Promise<CommandResult<null>> {
    return invokeResult<null>('change_autostart_setting', { enabled });
  },
  changeTranslateToEnglishSetting(enabled: boolean): Promise<CommandResult<null>> {
    return invokeResult<null>('change_translate_to_english_setting', { enabled });
  },
  changeSelectedLanguageSetting(language: string): Promise<CommandResult<null>> {
    return invokeResult<null>('change_selected_language_setting', { language });
  },
  changeOverlayPositionSetting(position: string): Promise<CommandResult<null>> {
    return invokeResult<null>('change_overlay_position_setting', { position });
  },
  changeOverlayStyleSetting(style: string): Promise<CommandResult<null>> {
    return invokeResult<null>('change_overlay_style_setting', { style });
  },
  changeDebugModeSetting(enabled: boolean): Promise<CommandResult<null>> {
    return invokeResult<null>('change_debug_mode_setting', { enabled });
  },
  changeWordCorrectionThresholdSetting(threshold: number): Promise<CommandResult<null>> {
    return invokeResult<null>('change_word_correction_threshold_setting', { threshold });
  },
  changeExtraRecordingBufferSetting(ms: number): Promise<CommandResult<null>> {
    return invokeResult<null>('change_extra_recording_buffer_setting', { ms });
  },
  changePasteDelayMsSetting(ms: number): Promise<CommandResult<null>> {
    return invokeResult<null>('change_paste_delay_ms_setting', { ms });
  },
  changePasteDelayAfterMsSetting(ms: number): Promise<CommandResult<null>> {
    return invokeResult<null>('change_paste_delay_after_ms_setting', { ms });
  },
  changeReliablePasteSetting(enabled: boolean): Promise<CommandResult<null>> {
    return invokeResult<null>('change_reliable_paste_setting', { enabled });
  },
  changePasteMethodSetting(method: string): Promise<CommandResult<null>> {
    return invokeResult<null>('change_paste_method_setting', { method });
  },
  getAvailableTypingTools(): Promise<string[]> {
    return invokeValue<string[]>('get_available_typing_tools');
  },
  changeTypingToolSetting(tool: string): Promise<CommandResult<null>> {
    return invokeResult<null>('change_typing_tool_setting', { tool });
  },
  changeExternalScriptPathSetting(path: string | null): Promise<CommandResult<null>> {
    return invokeResult<null>('change_external_script_path_setting', { path });
  },
  changeClipboardHandlingSetting(handling: string): Promise<CommandResult<null>> {
    return invokeResult<null>('change_clipboard_handling_setting', { handling });
  },
  changeAutoSubmitSetting(enabled: boolean): Promise<CommandResult<null>> {
    return invokeResult<null>('change_auto_submit_setting', { enabled });
  },
  changeAutoSubmitKeySetting(key: string): Promise<CommandResult<null>> {
    return invokeResult<null>('change_auto_submit_key_setting', { key });
  },
  changePostProcessEnabledSetting(enabled: boolean): Promise<CommandResult<null>> {
    return invokeResult<null>('change_post_process_enabled_setting', { enabled });
  },
  changeExperimentalEnabledSetting(enabled: boolean): Promise<CommandResult<null>> {
    return invokeResult<null>('change_experimental_enabled_setting', { enabled });
  },
  changePostProcessBaseUrlSetting(providerId: string, baseUrl: string): Promise<CommandResult<null>> {
    return invokeResult<null>('change_post_process_base_url_setting', { providerId, baseUrl });
  },
  changePostProcessApiKeySetting(providerId: string, apiKey: string): Promise<CommandResult<null>> {
    return invokeResult<null>('change_post_process_api_key_setting', { providerId, apiKey });
  },
  changePostProcessModelSetting(providerId: string, model: string): Promise<CommandResult<null>> {
    return invokeResult<null>('change_post_process_model_setting', { providerId, model });
  },
  setPostProcessProvider(providerId: string): Promise<CommandResult<null>> {
    return invokeResult<null>('set_post_process_provider', { providerId });
  },
  fetchPostProcessModels(providerId: string): Promise<CommandResult<string[]>> {
    return invokeResult<string[]>('fetch_post_process_models', { providerId });
  },
  addPostProcessPrompt(name: string, prompt: string): Promise<CommandResult<LLMPrompt>> {
    return invokeResult<LLMPrompt>('add_post_process_prompt', { name, prompt });
  },
  updatePostProcessPrompt(id: string, name: string, prompt: string): Promise<CommandResult<null>> {
    return invokeResult<null>('update_post_process_prompt', { id, name, prompt });
  },
  deletePostProcessPrompt(id: string): Promise<CommandResult<null>> {
    return invokeResult<null>('delete_post_process_prompt', { id });
  },
  setPostProcessSelectedPrompt(id: string): Promise<CommandResult<null>> {
    return invokeResult<null>('set_post_process_selected_prompt', { id });
  },
  updateCustomWords(words: string[]): Promise<CommandResult<null>> {
    return invokeResult<null>('update_custom_words', { words });
  },
  /**
   * Save the personal dictionary (Orvak). Rules are trimmed, rules without a
   * "from" phrase are dropped, over-long phrases are rejected, and a repeated
   * "from" phrase keeps its last definition.
   */
  updateWordReplacements(replacements: WordReplacement[]): Promise<CommandResult<null>> {
    return invokeResult<null>('update_word_replacements', { replacements });
  },
  /**
   * Save the spoken snippets (Orvak). Triggers are tidied, snippets without a
   * trigger or an expansion are dropped, over-long ones are rejected, and a
   * repeated trigger keeps its last definition.
   */
  updateSnippets(snippets: Snippet[]): Promise<CommandResult<null>> {
    return invokeResult<null>('update_snippets', { snippets });
  },
  notetakerGetSettings(): Promise<NotetakerSettings> {
    return invokeValue<NotetakerSettings>('notetaker_get_settings');
  },
  notetakerSaveSettings(settings: NotetakerSettings): Promise<CommandResult<null>> {
    return invokeResult<null>('notetaker_save_settings', { settings });
  },
  notetakerStatus(): Promise<NotetakerStatus> {
    return invokeValue<NotetakerStatus>('notetaker_status');
  },
  notetakerStart(title: string | null): Promise<CommandResult<string>> {
    return invokeResult<string>('notetaker_start', { title });
  },
  /** Start recording for a calendar meeting and open its video link. */
  notetakerJoinAndStart(eventId: string, join: boolean): Promise<CommandResult<string>> {
    return invokeResult<string>('notetaker_join_and_start', { eventId, join });
  },
  /**
   * "Start Notetaker" on the "Meeting detected" popup: the same start as the
   * popup's "Start notes", named after the calendar meeting going on now, if any.
   */
  notetakerStartDetected(): Promise<CommandResult<string>> {
    return invokeResult<string>('notetaker_start_detected');
  },
  notetakerStop(): Promise<CommandResult<string>> {
    return invokeResult<string>('notetaker_stop');
  },
  notetakerKeepRecording(): Promise<void> {
    return invokeNothing('notetaker_keep_recording');
  },
  notetakerPause(): Promise<boolean> {
    return invokeValue<boolean>('notetaker_pause');
  },
  notetakerResume(): Promise<boolean> {
    return invokeValue<boolean>('notetaker_resume');
  },
  perfSnapshot(): Promise<PerfSnapshot> {
    return invokeValue<PerfSnapshot>('perf_snapshot');
  },
  notetakerList(query: string | null): Promise<CommandResult<MeetingSummary[]>> {
    return invokeResult<MeetingSummary[]>('notetaker_list', { query });
  },
  notetakerGet(id: string): Promise<CommandResult<MeetingDetail | null>> {
    return invokeResult<MeetingDetail | null>('notetaker_get', { id });
  },
  notetakerDelete(id: string): Promise<CommandResult<null>> {
    return invokeResult<null>('notetaker_delete', { id });
  },
  /** Transcribe a failed note again from its recording. */
  notetakerRetranscribe(id: string): Promise<CommandResult<null>> {
    return invokeResult<null>('notetaker_retranscribe', { id });
  },
  notetakerRename(id: string, title: string): Promise<CommandResult<null>> {
    return invokeResult<null>('notetaker_rename', { id, title });
  },
  notetakerSummarize(id: string): Promise<CommandResult<string>> {
    return invokeResult<string>('notetaker_summarize', { id });
  },
  notetakerSummaryAvailable(): Promise<boolean> {
    return invokeValue<boolean>('notetaker_summary_available');
  },
  notetakerUpcoming(): Promise<CalendarEvent[]> {
    return invokeValue<CalendarEvent[]>('notetaker_upcoming');
  },
  notetakerRefreshCalendar(): Promise<CalendarEvent[]> {
    return invokeValue<CalendarEvent[]>('notetaker_refresh_calendar');
  },
  /**
   * Why each calendar link gave nothing in the last refresh (a link fetched
   * well has no entry).
   */
  notetakerCalendarErrors(): Promise<CalendarLinkError[]> {
    return invokeValue<CalendarLinkError[]>('notetaker_calendar_errors');
  },
  notetakerPopupData(): Promise<PopupPayload | null> {
    return invokeValue<PopupPayload | null>('notetaker_popup_data');
  },
  notetakerDismissPopup(): Promise<void> {
    return invokeNothing('notetaker_dismiss_popup');
  },
  /** Bring the main window forward on the Notetaker page (optionally a meeting). */
  notetakerOpenMain(meetingId: string | null): Promise<void> {
    return invokeNothing('notetaker_open_main', { meetingId });
  },
  /** The side panel's state and the transcript so far. */
  notetakerLiveState(): Promise<LiveState> {
    return invokeValue<LiveState>('notetaker_live_state');
  },
  /** Open the side panel (Zunth Bar "Open notes"). */
  notetakerShowPanel(): Promise<void> {
    return invokeNothing('notetaker_show_panel');
  },
  notetakerHidePanel(): Promise<void> {
    return invokeNothing('notetaker_hide_panel');
  },
  /** Clicking the Zunth Bar opens the live notes, or puts them away. */
  notetakerTogglePanel(): Promise<void> {
    return invokeNothing('notetaker_toggle_panel');
  },
  dictationCardClose(): Promise<void> {
    return invokeNothing('dictation_card_close');
  },
  /**
   * The page measured itself: grow or shrink to fit, keeping the bottom edge
   * on the screen edge.
   */
  dictationCardFit(height: number): Promise<void> {
    return invokeNothing('dictation_card_fit', { height });
  },
  /** The pill was pressed: the next moves are the user's drag. */
  overlayDragStart(): Promise<void> {
    return invokeNothing('overlay_drag_start');
  },
  dictationCardText(): Promise<string | null> {
    return invokeValue<string | null>('dictation_card_text');
  },
  /** What the pill shows now (`None` while it is hidden), for a page that loads late or again. */
  overlayState(): Promise<OverlayShown | null> {
    return invokeValue<OverlayShown | null>('overlay_state');
  },
  notetakerImport(paths: string[]): Promise<ImportReport> {
    return invokeValue<ImportReport>('notetaker_import', { paths });
  },
  /** Meetings in Wispr Flow not yet imported; `None` = Wispr Flow not found. */
  notetakerWisprPending(): Promise<number | null> {
    return invokeValue<number | null>('notetaker_wispr_pending');
  },
  notetakerImportWispr(): Promise<CommandResult<ImportReport>> {
    return invokeResult<ImportReport>('notetaker_import_wispr');
  },
  notetakerWidgetExpand(expanded: boolean): Promise<void> {
    return invokeNothing('notetaker_widget_expand', { expanded });
  },
  /** Folder that holds the notes database, settings and any kept audio. */
  notetakerDataDir(): Promise<string> {
    return invokeValue<string>('notetaker_data_dir');
  },
  notetakerOpenDataDir(): Promise<CommandResult<null>> {
    return invokeResult<null>('notetaker_open_data_dir');
  },
  /** One page of the notes list (filters, sort, full-text search). */
  notetakerListNotes(query: NoteQuery): Promise<CommandResult<NotePage>> {
    return invokeResult<NotePage>('notetaker_list_notes', { query });
  },
  /** Everyone in at least one note, for the person filter. */
  notetakerPeople(): Promise<CommandResult<Person[]>> {
    return invokeResult<Person[]>('notetaker_people');
  },
  notetakerFolders(): Promise<CommandResult<FolderList>> {
    return invokeResult<FolderList>('notetaker_folders');
  },
  notetakerCreateFolder(name: string): Promise<CommandResult<Folder>> {
    return invokeResult<Folder>('notetaker_create_folder', { name });
  },
  notetakerRenameFolder(id: string, name: string): Promise<CommandResult<null>> {
    return invokeResult<null>('notetaker_rename_folder', { id, name });
  },
  notetakerDeleteFolder(id: string): Promise<CommandResult<null>> {
    return invokeResult<null>('notetaker_delete_folder', { id });
  },
  /** Put a note in a folder, or back in no folder with `null`. */
  notetakerMoveNote(id: string, folderId: string | null): Promise<CommandResult<null>> {
    return invokeResult<null>('notetaker_move_note', { id, folderId });
  },
  /**
   * Temporarily unregister all bindings while the user is recording a
   * shortcut in the UI. This avoids firing actions while keys are recorded.
   */
  suspendAllBindings(): Promise<CommandResult<null>> {
    return invokeResult<null>('suspend_all_bindings');
  },
  /** Re-register all bindings after the user has finished recording. */
  resumeAllBindings(): Promise<CommandResult<null>> {
    return invokeResult<null>('resume_all_bindings');
  },
  changeMuteWhileRecordingSetting(enabled: boolean): Promise<CommandResult<null>> {
    return invokeResult<null>('change_mute_while_recording_setting', { enabled });
  },
  changeAppendTrailingSpaceSetting(enabled: boolean): Promise<CommandResult<null>> {
    return invokeResult<null>('change_append_trailing_space_setting', { enabled });
  },
  changeLazyStreamCloseSetting(enabled: boolean): Promise<CommandResult<null>> {
    return invokeResult<null>('change_lazy_stream_close_setting', { enabled });
  },
  changeVadEnabledSetting(enabled: boolean): Promise<CommandResult<null>> {
    return invokeResult<null>('change_vad_enabled_setting', { enabled });
  },
  changeVadBackendSetting(backend: VadBackend): Promise<CommandResult<null>> {
    return invokeResult<null>('change_vad_backend_setting', { backend });
  },
  changeFillerWordRemovalEnabledSetting(enabled: boolean): Promise<CommandResult<null>> {
    return invokeResult<null>('change_filler_word_removal_enabled_setting', { enabled });
  },
  changeChineseScriptSetting(script: ChineseScript): Promise<CommandResult<null>> {
    return invokeResult<null>('change_chinese_script_setting', { script });
  },
  changeAppLanguageSetting(language: string): Promise<CommandResult<null>> {
    return invokeResult<null>('change_app_language_setting', { language });
  },
  changeUpdateChecksSetting(enabled: boolean): Promise<CommandResult<null>> {
    return invokeResult<null>('change_update_checks_setting', { enabled });
  },
  changeShowWhatsNewOnUpdateSetting(enabled: boolean): Promise<CommandResult<null>> {
    return invokeResult<null>('change_show_whats_new_on_update_setting', { enabled });
  },
  changeWhatsNewLastSeenVersionSetting(version: string): Promise<CommandResult<null>> {
    return invokeResult<null>('change_whats_new_last_seen_version_setting', { version });
  },
  /**
   * Change the keyboard implementation with runtime switching.
   * This will unregister all shortcuts from the old implementation,
   * validate shortcuts for the new implementation (resetting invalid ones to defaults),
   * and register them with the new implementation.
   */
  changeKeyboardImplementationSetting(implementation: string): Promise<CommandResult<ImplementationChangeResult>> {
    return invokeResult<ImplementationChangeResult>('change_keyboard_implementation_setting', { implementation });
  },
  /** Get the current keyboard implementation */
  getKeyboardImplementation(): Promise<string> {
    return invokeValue<string>('get_keyboard_implementation');
  },
  /**
   * Who holds the shortcuts in this session: "x11", "wayland_portal" (the desktop's global-shortcuts
   * service) or "wayland_unavailable" (the desktop has none)
   */
  getShortcutServiceStatus(): Promise<string> {
    return invokeValue<string>('get_shortcut_service_status');
  },
  /**
   * While the desktop's global-shortcuts service holds the shortcuts: what it assigned to each binding
   * id, in its own words ("" where it assigned no keys). Empty otherwise.
   */
  getDesktopShortcuts(): Promise<Partial<Record<string, string>>> {
    return invokeValue<Partial<Record<string, string>>>('get_desktop_shortcuts');
  },
  changeShowTrayIconSetting(enabled: boolean): Promise<CommandResult<null>> {
    return invokeResult<null>('change_show_tray_icon_setting', { enabled });
  },
  changeTranscribeAcceleratorSetting(accelerator: TranscribeAcceleratorSetting): Promise<CommandResult<null>> {
    return invokeResult<null>('change_transcribe_accelerator_setting', { accelerator });
  },
  changeOrtAcceleratorSetting(accelerator: OrtAcceleratorSetting): Promise<CommandResult<null>> {
    return invokeResult<null>('change_ort_accelerator_setting', { accelerator });
  },
  changeTranscribeGpuDevice(device: string | null): Promise<CommandResult<null>> {
    return invokeResult<null>('change_transcribe_gpu_device', { device });
  },
  /**
   * Return which accelerators and GPU devices are available for this build.
   * First-call cost is dominated by enumerating GPU devices through the
   * murmex.core Metal/Vulkan backend, which loads dynamic libraries and
   * probes hardware. Run it on the blocking pool so the webview thread
   * stays responsive — see also the startup pre-warm in `lib`.
   */
  getAvailableAccelerators(): Promise<AvailableAccelerators> {
    return invokeValue<AvailableAccelerators>('get_available_accelerators');
  },
  /** Start key recording mode */
  startTilvoKeysRecording(bindingId: string): Promise<CommandResult<null>> {
    return invokeResult<null>('start_tilvo_keys_recording', { bindingId });
  },
  /** Stop key recording mode */
  stopTilvoKeysRecording(): Promise<CommandResult<null>> {
    return invokeResult<null>('stop_tilvo_keys_recording');
  },
  getSecureInputStatus(): Promise<SecureInputStatus> {
    return invokeValue<SecureInputStatus>('get_secure_input_status');
  },
  runKeyboardDiagnostic(durationSecs: number | null): Promise<CommandResult<KeyboardDiagnosticReport>> {
    return invokeResult<KeyboardDiagnosticReport>('run_keyboard_diagnostic', { durationSecs });
  },
  triggerUpdateCheck(): Promise<CommandResult<null>> {
    return invokeResult<null>('trigger_update_check');
  },
  showMainWindowCommand(): Promise<CommandResult<null>> {
    return invokeResult<null>('show_main_window_command');
  },
  cancelOperation(): Promise<void> {
    return invokeNothing('cancel_operation');
  },
  /**
   * Quit as the tray menu's Quit does (what is being recorded is saved first): the way out
   * where the desktop shows no tray icons.
   */
  quitApplication(): Promise<void> {
    return invokeNothing('quit_application');
  },
  /**
   * The ✓ on the recording pill: stop recording and paste, same as pressing
   * the shortcut again. Does nothing when not recording, so it never starts one.
   */
  finishRecording(): Promise<void> {
    return invokeNothing('finish_recording');
  },
  claudeConnectionStatus(): Promise<CommandResult<ClaudeConnection>> {
    return invokeResult<ClaudeConnection>('claude_connection_status');
  },
  /**
   * Add (or repoint) the `orvak` entry in Claude Desktop's config, keeping
   * everything else in the file. Claude Desktop reads it on its next start.
   */
  connectClaudeDesktop(): Promise<CommandResult<null>> {
    return invokeResult<null>('connect_claude_desktop');
  },
  /**
   * Quit Claude Desktop (if it is open) and open it again, so it loads Orvak.
   * macOS only; elsewhere the user restarts it.
   */
  reopenClaudeDesktop(): Promise<CommandResult<null>> {
    return invokeResult<null>('reopen_claude_desktop');
  },
  isUpdateChecksLocked(): Promise<boolean> {
    return invokeValue<boolean>('is_update_checks_locked');
  },
  getAppDirPath(): Promise<CommandResult<string>> {
    return invokeResult<string>('get_app_dir_path');
  },
  getAppSettings(): Promise<CommandResult<AppSettings>> {
    return invokeResult<AppSettings>('get_app_settings');
  },
  getDefaultSettings(): Promise<CommandResult<AppSettings>> {
    return invokeResult<AppSettings>('get_default_settings');
  },
  getLogDirPath(): Promise<CommandResult<string>> {
    return invokeResult<string>('get_log_dir_path');
  },
  setLogLevel(level: LogLevel): Promise<CommandResult<null>> {
    return invokeResult<null>('set_log_level', { level });
  },
  openRecordingsFolder(): Promise<CommandResult<null>> {
    return invokeResult<null>('open_recordings_folder');
  },
  openLogDir(): Promise<CommandResult<null>> {
    return invokeResult<null>('open_log_dir');
  },
  openAppDataDir(): Promise<CommandResult<null>> {
    return invokeResult<null>('open_app_data_dir');
  },
  /** Check if Apple Intelligence is available on this device. */
  checkAppleIntelligenceAvailable(): Promise<boolean> {
    return invokeValue<boolean>('check_apple_intelligence_available');
  },
  /**
   * Initialize the shared keyboard and mouse input simulator once the user
   * has granted the input permission.
   */
  initializeInputSimulator(): Promise<CommandResult<null>> {
    return invokeResult<null>('initialize_input_simulator');
  },
  /**
   * Whether Orvak can type into other applications in this session: "ready", "pending" (not
   * started yet), "declined" (the user declined the desktop's dialog) or "unavailable".
   */
  getTextDeliveryStatus(): Promise<string> {
    return invokeValue<string>('get_text_delivery_status');
  },
  /**
   * Initialize the keyboard shortcuts once onboarding allows them.
   * This is idempotent - calling it multiple times is safe.
   */
  initializeShortcuts(): Promise<CommandResult<null>> {
    return invokeResult<null>('initialize_shortcuts');
  },
  getAvailableModels(): Promise<CommandResult<ModelInfo[]>> {
    return invokeResult<ModelInfo[]>('get_available_models');
  },
  getModelInfo(modelId: string): Promise<CommandResult<ModelInfo | null>> {
    return invokeResult<ModelInfo | null>('get_model_info', { modelId });
  },
  downloadModel(modelId: string): Promise<CommandResult<null>> {
    return invokeResult<null>('download_model', { modelId });
  },
  deleteModel(modelId: string): Promise<CommandResult<null>> {
    return invokeResult<null>('delete_model', { modelId });
  },
  cancelDownload(modelId: string): Promise<CommandResult<null>> {
    return invokeResult<null>('cancel_download', { modelId });
  },
  setActiveModel(modelId: string): Promise<CommandResult<null>> {
    return invokeResult<null>('set_active_model', { modelId });
  },
  getCurrentModel(): Promise<CommandResult<string>> {
    return invokeResult<string>('get_current_model');
  },
  getTranscriptionModelStatus(): Promise<CommandResult<string | null>> {
    return invokeResult<string | null>('get_transcription_model_status');
  },
  isModelLoading(): Promise<CommandResult<boolean>> {
    return invokeResult<boolean>('is_model_loading');
  },
  /**
   * Re-scan local sources (custom models dir + shared HF cache) for models added
   * since launch
   */
  rescanLocalModels(): Promise<CommandResult<null>> {
    return invokeResult<null>('rescan_local_models');
  },
  updateMicrophoneMode(alwaysOn: boolean): Promise<CommandResult<null>> {
    return invokeResult<null>('update_microphone_mode', { alwaysOn });
  },
  getMicrophoneMode(): Promise<CommandResult<boolean>> {
    return invokeResult<boolean>('get_microphone_mode');
  },
  getWindowsMicrophonePermissionStatus(): Promise<WindowsMicrophonePermissionStatus> {
    return invokeValue<WindowsMicrophonePermissionStatus>('get_windows_microphone_permission_status');
  },
  openMicrophonePrivacySettings(): Promise<CommandResult<null>> {
    return invokeResult<null>('open_microphone_privacy_settings');
  },
  getAvailableMicrophones(): Promise<CommandResult<AudioDevice[]>> {
    return invokeResult<AudioDevice[]>('get_available_microphones');
  },
  setSelectedMicrophone(deviceName: string): Promise<CommandResult<null>> {
    return invokeResult<null>('set_selected_microphone', { deviceName });
  },
  getSelectedMicrophone(): Promise<CommandResult<string>> {
    return invokeResult<string>('get_selected_microphone');
  },
  getAvailableOutputDevices(): Promise<CommandResult<AudioDevice[]>> {
    return invokeResult<AudioDevice[]>('get_available_output_devices');
  },
  setSelectedOutputDevice(deviceName: string): Promise<CommandResult<null>> {
    return invokeResult<null>('set_selected_output_device', { deviceName });
  },
  getSelectedOutputDevice(): Promise<CommandResult<string>> {
    return invokeResult<string>('get_selected_output_device');
  },
  playTestSound(soundType: string): Promise<void> {
    return invokeNothing('play_test_sound', { soundType });
  },
  checkCustomSounds(): Promise<CustomSounds> {
    return invokeValue<CustomSounds>('check_custom_sounds');
  },
  setClamshellMicrophone(deviceName: string): Promise<CommandResult<null>> {
    return invokeResult<null>('set_clamshell_microphone', { deviceName });
  },
  getClamshellMicrophone(): Promise<CommandResult<string>> {
    return invokeResult<string>('get_clamshell_microphone');
  },
  isRecording(): Promise<boolean> {
    return invokeValue<boolean>('is_recording');
  },
  getMicrophoneChannels(deviceName: string): Promise<CommandResult<number>> {
    return invokeResult<number>('get_microphone_channels', { deviceName });
  },
  setSelectedChannel(channel: number | null): Promise<CommandResult<null>> {
    return invokeResult<null>('set_selected_channel', { channel });
  },
  setModelUnloadTimeout(timeout: ModelUnloadTimeout): Promise<void> {
    return invokeNothing('set_model_unload_timeout', { timeout });
  },
  getModelLoadStatus(): Promise<CommandResult<ModelLoadStatus>> {
    return invokeResult<ModelLoadStatus>('get_model_load_status');
  },
  unloadModelManually(): Promise<CommandResult<null>> {
    return invokeResult<null>('unload_model_manually');
  },
  getHistoryEntries(cursor: number | null, limit: number | null): Promise<CommandResult<PaginatedHistory>> {
    return invokeResult<PaginatedHistory>('get_history_entries', { cursor, limit });
  },
  /**
   * Numbers for the Home page: words dictated (all time), average words per
   * minute, the current day streak and today's dictations.
   */
  getDictationStats(): Promise<CommandResult<DictationStats>> {
    return invokeResult<DictationStats>('get_dictation_stats');
  },
  toggleHistoryEntrySaved(id: number): Promise<CommandResult<null>> {
    return invokeResult<null>('toggle_history_entry_saved', { id });
  },
  getAudioFilePath(fileName: string): Promise<CommandResult<string>> {
    return invokeResult<string>('get_audio_file_path', { fileName });
  },
  deleteHistoryEntry(id: number): Promise<CommandResult<null>> {
    return invokeResult<null>('delete_history_entry', { id });
  },
  retryHistoryEntryTranscription(id: number): Promise<CommandResult<null>> {
    return invokeResult<null>('retry_history_entry_transcription', { id });
  },
  updateHistoryLimit(limit: number): Promise<CommandResult<null>> {
    return invokeResult<null>('update_history_limit', { limit });
  },
  updateRecordingRetentionPeriod(period: string): Promise<CommandResult<null>> {
    return invokeResult<null>('update_recording_retention_period', { period });
  },
  isPortable(): Promise<boolean> {
    return invokeValue<boolean>('is_portable');
  },
  /** Whether this desktop shows tray icons at all. */
  trayHostPresent(): Promise<boolean> {
    return invokeValue<boolean>('tray_host_present');
  },
  /** Always returns false since laptop detection is macOS-specific */
  isLaptop(): Promise<CommandResult<boolean>> {
    return invokeResult<boolean>('is_laptop');
  },
};

/** The answer form of every command, as the back end declares it. */
export const commandForms = {
  change_binding: 'result',
  reset_binding: 'result',
  change_shortcut_activation_setting: 'result',
  change_hold_threshold_ms_setting: 'result',
  change_audio_feedback_setting: 'result',
  change_audio_feedback_volume_setting: 'result',
  change_sound_theme_setting: 'result',
  change_theme_setting: 'result',
  change_start_hidden_setting: 'result',
  change_autostart_setting: 'result',
  change_translate_to_english_setting: 'result',
  change_selected_language_setting: 'result',
  change_overlay_position_setting: 'result',
  change_overlay_style_setting: 'result',
  change_debug_mode_setting: 'result',
  change_word_correction_threshold_setting: 'result',
  change_extra_recording_buffer_setting: 'result',
  change_paste_delay_ms_setting: 'result',
  change_paste_delay_after_ms_setting: 'result',
  change_reliable_paste_setting: 'result',
  change_paste_method_setting: 'result',
  get_available_typing_tools: 'value',
  change_typing_tool_setting: 'result',
  change_external_script_path_setting: 'result',
  change_clipboard_handling_setting: 'result',
  change_auto_submit_setting: 'result',
  change_auto_submit_key_setting: 'result',
  change_post_process_enabled_setting: 'result',
  change_experimental_enabled_setting: 'result',
  change_post_process_base_url_setting: 'result',
  change_post_process_api_key_setting: 'result',
  change_post_process_model_setting: 'result',
  set_post_process_provider: 'result',
  fetch_post_process_models: 'result',
  add_post_process_prompt: 'result',
  update_post_process_prompt: 'result',
  delete_post_process_prompt: 'result',
  set_post_process_selected_prompt: 'result',
  update_custom_words: 'result',
  update_word_replacements: 'result',
  update_snippets: 'result',
  notetaker_get_settings: 'value',
  notetaker_save_settings: 'result',
  notetaker_status: 'value',
  notetaker_start: 'result',
  notetaker_join_and_start: 'result',
  notetaker_start_detected: 'result',
  notetaker_stop: 'result',
  notetaker_keep_recording: 'nothing',
  notetaker_pause: 'value',
  notetaker_resume: 'value',
  perf_snapshot: 'value',
  notetaker_list: 'result',
  notetaker_get: 'result',
  notetaker_delete: 'result',
  notetaker_retranscribe: 'result',
  notetaker_rename: 'result',
  notetaker_summarize: 'result',
  notetaker_summary_available: 'value',
  notetaker_upcoming: 'value',
  notetaker_refresh_calendar: 'value',
  notetaker_calendar_errors: 'value',
  notetaker_popup_data: 'value',
  notetaker_dismiss_popup: 'nothing',
  notetaker_open_main: 'nothing',
  notetaker_live_state: 'value',
  notetaker_show_panel: 'nothing',
  notetaker_hide_panel: 'nothing',
  notetaker_toggle_panel: 'nothing',
  dictation_card_close: 'nothing',
  dictation_card_fit: 'nothing',
  overlay_drag_start: 'nothing',
  dictation_card_text: 'value',
  overlay_state: 'value',
  notetaker_import: 'value',
  notetaker_wispr_pending: 'value',
  notetaker_import_wispr: 'result',
  notetaker_widget_expand: 'nothing',
  notetaker_data_dir: 'value',
  notetaker_open_data_dir: 'result',
  notetaker_list_notes: 'result',
  notetaker_people: 'result',
  notetaker_folders: 'result',
  notetaker_create_folder: 'result',
  notetaker_rename_folder: 'result',
  notetaker_delete_folder: 'result',
  notetaker_move_note: 'result',
  suspend_all_bindings: 'result',
  resume_all_bindings: 'result',
  change_mute_while_recording_setting: 'result',
  change_append_trailing_space_setting: 'result',
  change_lazy_stream_close_setting: 'result',
  change_vad_enabled_setting: 'result',
  change_vad_backend_setting: 'result',
  change_filler_word_removal_enabled_setting: 'result',
  change_chinese_script_setting: 'result',
  change_app_language_setting: 'result',
  change_update_checks_setting: 'result',
  change_show_whats_new_on_update_setting: 'result',
  change_whats_new_last_seen_version_setting: 'result',
  change_keyboard_implementation_setting: 'result',
  get_keyboard_implementation: 'value',
  get_shortcut_service_status: 'value',
  get_desktop_shortcuts: 'value',
  change_show_tray_icon_setting: 'result',
  change_transcribe_accelerator_setting: 'result',
  change_ort_accelerator_setting: 'result',
  change_transcribe_gpu_device: 'result',
  get_available_accelerators: 'value',
  start_tilvo_keys_recording: 'result',
  stop_tilvo_keys_recording: 'result',
  get_secure_input_status: 'value',
  run_keyboard_diagnostic: 'result',
  trigger_update_check: 'result',
  show_main_window_command: 'result',
  cancel_operation: 'nothing',
  quit_application: 'nothing',
  finish_recording: 'nothing',
  claude_connection_status: 'result',
  connect_claude_desktop: 'result',
  reopen_claude_desktop: 'result',
  is_update_checks_locked: 'value',
  get_app_dir_path: 'result',
  get_app_settings: 'result',
  get_default_settings: 'result',
  get_log_dir_path: 'result',
  set_log_level: 'result',
  open_recordings_folder: 'result',
  open_log_dir: 'result',
  open_app_data_dir: 'result',
  check_apple_intelligence_available: 'value',
  initialize_input_simulator: 'result',
  get_text_delivery_status: 'value',
  initialize_shortcuts: 'result',
  get_available_models: 'result',
  get_model_info: 'result',
  download_model: 'result',
  delete_model: 'result',
  cancel_download: 'result',
  set_active_model: 'result',
  get_current_model: 'result',
  get_transcription_model_status: 'result',
  is_model_loading: 'result',
  rescan_local_models: 'result',
  update_microphone_mode: 'result',
  get_microphone_mode: 'result',
  get_windows_microphone_permission_status: 'value',
  open_microphone_privacy_settings: 'result',
  get_available_microphones: 'result',
  set_selected_microphone: 'result',
  get_selected_microphone: 'result',
  get_available_output_devices: 'result',
  set_selected_output_device: 'result',
  get_selected_output_device: 'result',
  play_test_sound: 'nothing',
  check_custom_sounds: 'value',
  set_clamshell_microphone: 'result',
  get_clamshell_microphone: 'result',
  is_recording: 'value',
  get_microphone_channels: 'result',
  set_selected_channel: 'result',
  set_model_unload_timeout: 'nothing',
  get_model_load_status: 'result',
  unload_model_manually: 'result',
  get_history_entries: 'result',
  get_dictation_stats: 'result',
  toggle_history_entry_saved: 'result',
  get_audio_file_path: 'result',
  delete_history_entry: 'result',
  retry_history_entry_transcription: 'result',
  update_history_limit: 'result',
  update_recording_retention_period: 'result',
  is_portable: 'value',
  tray_host_present: 'value',
  is_laptop: 'result',
} as const;

export const typedEvents = {
  historyUpdatePayload: typedEvent<HistoryUpdatePayload>("history-update-payload"),
  streamTextEvent: typedEvent<StreamTextEvent>("stream-text-event"),
  streamPhaseEvent: typedEvent<StreamPhaseEvent>("stream-phase-event"),
};
