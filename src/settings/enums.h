/*
 * Defines the closed sets of setting values and the tables that turn a value into text and text
 * back into a value. ORVAK_ENUM_TRAITS specialises EnumTraits for each enum, and written_name and
 * debug_name use a value's number as the index into those tables. The written and debug lists must
 * therefore follow the declaration order, one name per enumerator. The read list pairs names with
 * values, so its order is free and two names may share a value. A new enumerator needs an entry in
 * all three lists.
 */
#pragma once
// The enumerated settings. Each value is one byte, numbered by its position; on disk and to the
// front end it travels as its written (snake_case) name. The name tables here are the single
// source for writing, reading, debug text and type descriptions.

#include <array>
#include <cstdint>
#include <string_view>

namespace orvak::settings {

// Numbers start at 0, so hold_or_toggle is 2 and takes the third written and debug name.
enum class ShortcutActivation : std::uint8_t { toggle, push_to_talk, hold_or_toggle };
// A value inserted between marimba and pop in the enum alone would make pop number 2, and it would
// then be written as "soft".
enum class SoundTheme : std::uint8_t { marimba, pop, soft, custom };
// Four values but five reading names: the extra "none" gives bottom, so no position is ever
// written as "none".
enum class OverlayPosition : std::uint8_t { top, bottom, left, right };
// Declared from least to most severe, so the numbers rise from trace at 0 to error at 4.
enum class LogLevel : std::uint8_t { trace, debug, info, warn, error };
// The numbers do not follow duration: sec15 is 7, after hour1 at 6, so comparing two values does
// not compare their times.
enum class ModelUnloadTimeout : std::uint8_t { never, immediately, min2, min5, min10, min15, hour1, sec15 };
enum class RecordingRetentionPeriod : std::uint8_t { never, preserve_limit, days3, weeks2, months3 };
// Here none is an ordinary value, number 2, with a written name of its own; it is not the same as
// a missing setting.
enum class PasteMethod : std::uint8_t { ctrl_v, direct, none, shift_insert, ctrl_shift_v, external_script };
enum class ClipboardHandling : std::uint8_t { dont_modify, copy_to_clipboard };
enum class AutoSubmitKey : std::uint8_t { enter, ctrl_enter, cmd_enter };
// Theme{} is number 0, which is system; putting another enumerator first would change that
// meaning.
enum class Theme : std::uint8_t { system, light, dark };
enum class KeyboardImplementation : std::uint8_t { global_shortcut, tilvo_keys };
// The underscore in auto_ is there because auto is a C++ keyword. The names are spelled by hand in
// the tables, so the written form is plain "auto".
enum class TypingTool : std::uint8_t { auto_, wtype, kwtype, dotool, ydotool, xdotool };
enum class ChineseScript : std::uint8_t { as_transcribed, simplified, traditional };
// Number 2 is gpu here but cuda in OrtAcceleratorSetting, so a raw number means nothing without
// its enum.
enum class TranscribeAcceleratorSetting : std::uint8_t { auto_, cpu, gpu };
// No entry depends on the platform, so every build knows the same names, including those of
// accelerators it may not be able to use.
enum class OrtAcceleratorSetting : std::uint8_t { auto_, cpu, cuda, directml, rocm };
enum class VadBackend : std::uint8_t { silero, earshot };
// Unlike the old "none" of OverlayPosition, this one is a real value, number 0, and reads back as
// itself.
enum class OverlayStyle : std::uint8_t { none, minimal, live };

// One entry of a reading name table: a name and the value it stands for.
template <class E>
struct EnumName {
  // Views a string literal in the tables below, so it stays valid for the whole run.
  std::string_view name;
  E value;
};

// Has no general definition, so using an enum without its own specialisation fails to compile
// instead of giving empty names.
template <class E>
struct EnumTraits;

// The lists are passed in parentheses because the preprocessor splits arguments at commas even
// inside braces. Those parentheses then become the call's own: ({"silero", "earshot"}) turns into
// std::to_array<std::string_view>({"silero", "earshot"}). to_array takes each length from its
// list, which lets a read list be longer than the written one.
#define ORVAK_ENUM_TRAITS(E, TYPE_NAME, WRITTEN, DEBUG, READ)             \
  template <>                                                            \
  struct EnumTraits<E> {                                                 \
    static constexpr std::string_view type_name = TYPE_NAME;             \
    static constexpr auto written = std::to_array<std::string_view> WRITTEN; \
    static constexpr auto debug = std::to_array<std::string_view> DEBUG;     \
    static constexpr auto read = std::to_array<EnumName<E>> READ;        \
  };

// push_to_talk is 1, so it is written as "push_to_talk" and shown as "PushToTalk"; the read pair
// leads from the written name back to the same value.
ORVAK_ENUM_TRAITS(ShortcutActivation, "ShortcutActivation", ({"toggle", "push_to_talk", "hold_or_toggle"}),
                  ({"Toggle", "PushToTalk", "HoldOrToggle"}),
                  ({{"toggle", ShortcutActivation::toggle},
                    {"push_to_talk", ShortcutActivation::push_to_talk},
                    {"hold_or_toggle", ShortcutActivation::hold_or_toggle}}))
ORVAK_ENUM_TRAITS(SoundTheme, "SoundTheme", ({"marimba", "pop", "soft", "custom"}),
                  ({"Marimba", "Pop", "Soft", "Custom"}),
                  ({{"marimba", SoundTheme::marimba},
                    {"pop", SoundTheme::pop},
                    {"soft", SoundTheme::soft},
                    {"custom", SoundTheme::custom}}))
// Older records may hold "none" here; it reads as bottom and is written back as "bottom".
ORVAK_ENUM_TRAITS(OverlayPosition, "OverlayPosition", ({"top", "bottom", "left", "right"}),
                  ({"Top", "Bottom", "Left", "Right"}),
                  ({{"top", OverlayPosition::top},
                    {"bottom", OverlayPosition::bottom},
                    {"none", OverlayPosition::bottom},
                    {"left", OverlayPosition::left},
                    {"right", OverlayPosition::right}}))
ORVAK_ENUM_TRAITS(LogLevel, "LogLevel", ({"trace", "debug", "info", "warn", "error"}),
                  ({"Trace", "Debug", "Info", "Warn", "Error"}),
                  ({{"trace", LogLevel::trace},
                    {"debug", LogLevel::debug},
                    {"info", LogLevel::info},
                    {"warn", LogLevel::warn},
                    {"error", LogLevel::error}}))
ORVAK_ENUM_TRAITS(ModelUnloadTimeout, "ModelUnloadTimeout",
                  ({"never", "immediately", "min2", "min5", "min10", "min15", "hour1", "sec15"}),
                  ({"Never", "Immediately", "Min2", "Min5", "Min10", "Min15", "Hour1", "Sec15"}),
                  ({{"never", ModelUnloadTimeout::never},
                    {"immediately", ModelUnloadTimeout::immediately},
                    {"min2", ModelUnloadTimeout::min2},
                    {"min5", ModelUnloadTimeout::min5},
                    {"min10", ModelUnloadTimeout::min10},
                    {"min15", ModelUnloadTimeout::min15},
                    {"hour1", ModelUnloadTimeout::hour1},
                    {"sec15", ModelUnloadTimeout::sec15}}))
ORVAK_ENUM_TRAITS(RecordingRetentionPeriod, "RecordingRetentionPeriod",
                  ({"never", "preserve_limit", "days3", "weeks2", "months3"}),
                  ({"Never", "PreserveLimit", "Days3", "Weeks2", "Months3"}),
                  ({{"never", RecordingRetentionPeriod::never},
                    {"preserve_limit", RecordingRetentionPeriod::preserve_limit},
                    {"days3", RecordingRetentionPeriod::days3},
                    {"weeks2", RecordingRetentionPeriod::weeks2},
                    {"months3", RecordingRetentionPeriod::months3}}))
ORVAK_ENUM_TRAITS(PasteMethod, "PasteMethod",
                  ({"ctrl_v", "direct", "none", "shift_insert", "ctrl_shift_v", "external_script"}),
                  ({"CtrlV", "Direct", "None", "ShiftInsert", "CtrlShiftV", "ExternalScript"}),
                  ({{"ctrl_v", PasteMethod::ctrl_v},
                    {"direct", PasteMethod::direct},
                    {"none", PasteMethod::none},
                    {"shift_insert", PasteMethod::shift_insert},
                    {"ctrl_shift_v", PasteMethod::ctrl_shift_v},
                    {"external_script", PasteMethod::external_script}}))
ORVAK_ENUM_TRAITS(ClipboardHandling, "ClipboardHandling", ({"dont_modify", "copy_to_clipboard"}),
                  ({"DontModify", "CopyToClipboard"}),
                  ({{"dont_modify", ClipboardHandling::dont_modify},
                    {"copy_to_clipboard", ClipboardHandling::copy_to_clipboard}}))
ORVAK_ENUM_TRAITS(AutoSubmitKey, "AutoSubmitKey", ({"enter", "ctrl_enter", "cmd_enter"}),
                  ({"Enter", "CtrlEnter", "CmdEnter"}),
                  ({{"enter", AutoSubmitKey::enter},
                    {"ctrl_enter", AutoSubmitKey::ctrl_enter},
                    {"cmd_enter", AutoSubmitKey::cmd_enter}}))
ORVAK_ENUM_TRAITS(Theme, "Theme", ({"system", "light", "dark"}), ({"System", "Light", "Dark"}),
                  ({{"system", Theme::system}, {"light", Theme::light}, {"dark", Theme::dark}}))
ORVAK_ENUM_TRAITS(KeyboardImplementation, "KeyboardImplementation", ({"global_shortcut", "tilvo_keys"}),
                  ({"GlobalShortcut", "TilvoKeys"}),
                  ({{"global_shortcut", KeyboardImplementation::global_shortcut},
                    {"tilvo_keys", KeyboardImplementation::tilvo_keys}}))
ORVAK_ENUM_TRAITS(TypingTool, "TypingTool", ({"auto", "wtype", "kwtype", "dotool", "ydotool", "xdotool"}),
                  ({"Auto", "Wtype", "Kwtype", "Dotool", "Ydotool", "Xdotool"}),
                  ({{"auto", TypingTool::auto_},
                    {"wtype", TypingTool::wtype},
                    {"kwtype", TypingTool::kwtype},
                    {"dotool", TypingTool::dotool},
                    {"ydotool", TypingTool::ydotool},
                    {"xdotool", TypingTool::xdotool}}))
ORVAK_ENUM_TRAITS(ChineseScript, "ChineseScript", ({"as_transcribed", "simplified", "traditional"}),
                  ({"AsTranscribed", "Simplified", "Traditional"}),
                  ({{"as_transcribed", ChineseScript::as_transcribed},
                    {"simplified", ChineseScript::simplified},
                    {"traditional", ChineseScript::traditional}}))
ORVAK_ENUM_TRAITS(TranscribeAcceleratorSetting, "TranscribeAcceleratorSetting", ({"auto", "cpu", "gpu"}),
                  ({"Auto", "Cpu", "Gpu"}),
                  ({{"auto", TranscribeAcceleratorSetting::auto_},
                    {"cpu", TranscribeAcceleratorSetting::cpu},
                    {"gpu", TranscribeAcceleratorSetting::gpu}}))
ORVAK_ENUM_TRAITS(OrtAcceleratorSetting, "OrtAcceleratorSetting", ({"auto", "cpu", "cuda", "directml", "rocm"}),
                  ({"Auto", "Cpu", "Cuda", "DirectMl", "Rocm"}),
                  ({{"auto", OrtAcceleratorSetting::auto_},
                    {"cpu", OrtAcceleratorSetting::cpu},
                    {"cuda", OrtAcceleratorSetting::cuda},
                    {"directml", OrtAcceleratorSetting::directml},
                    {"rocm", OrtAcceleratorSetting::rocm}}))
ORVAK_ENUM_TRAITS(VadBackend, "VadBackend", ({"silero", "earshot"}), ({"Silero", "Earshot"}),
                  ({{"silero", VadBackend::silero}, {"earshot", VadBackend::earshot}}))
ORVAK_ENUM_TRAITS(OverlayStyle, "OverlayStyle", ({"none", "minimal", "live"}), ({"None", "Minimal", "Live"}),
                  ({{"none", OverlayStyle::none}, {"minimal", OverlayStyle::minimal}, {"live", OverlayStyle::live}}))

#undef ORVAK_ENUM_TRAITS

// The written name of a value ("hold_or_toggle", "min5", ...).
template <class E>
constexpr std::string_view written_name(E value) {
  // The value must be a declared enumerator, since operator[] does not check the range and a
  // number cast in from elsewhere could lie past the end. ModelUnloadTimeout::hour1 is 6, and
  // written[6] is "hour1".
  return EnumTraits<E>::written[static_cast<std::size_t>(value)];
}
// The developer-facing name used in debug text ("HoldOrToggle", "Min5", ...).
template <class E>
constexpr std::string_view debug_name(E value) {
  // The same range rule holds here. OrtAcceleratorSetting::directml is 3 and gives "DirectMl", a
  // spelling that cannot be worked out from "directml", which is why the debug names have their
  // own list.
  return EnumTraits<E>::debug[static_cast<std::size_t>(value)];
}

}  // namespace orvak::settings
