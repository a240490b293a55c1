#pragma once
// The named types of the front-end bindings that other modules own. Each is described once
// through settings::type_definition on a tag of its exported name; the settings types are
// described by the settings module itself. The owning modules keep their own C++ types and
// JSON writers: these descriptions are what the front end is told about them.

#include "settings/type_descriptions.h"

namespace orvak::commands::types {

#define ORVAK_BINDING_TYPES(X)                                                                  \
  X(PerfSnapshot) X(BatteryState) X(LiveStats) X(RecordingStats)                                \
  X(AudioDevice) X(PermissionAccess) X(WindowsMicrophonePermissionStatus) X(CustomSounds)       \
  X(ModelInfo) X(ModelSource) X(EngineType)                                                     \
  X(StreamTextEvent) X(StreamPhaseEvent) X(StreamPhase) X(StreamWorkKind)                       \
  X(AvailableAccelerators) X(GpuDeviceOption) X(ModelLoadStatus)                                \
  X(SecureInputStatus) X(KeyboardDiagnosticReport)                                              \
  X(BindingResponse) X(ImplementationChangeResult)                                              \
  X(HistoryEntry) X(HistoryUpdatePayload) X(PaginatedHistory) X(DictationStats)                 \
  X(MeetingStatus) X(TranscriptSegment) X(MeetingSummary) X(MeetingDetail) X(NoteSource)        \
  X(NoteSort) X(NoteQuery) X(NoteRow) X(NotePage) X(Folder) X(FolderList) X(Person)             \
  X(NotetakerSettings) X(MeetingLanguage) X(WidgetPosition) X(NotetakerStatus) X(RecorderState) \
  X(ProcessingInfo) X(ImportReport) X(ImportSkip) X(ImportSkipReason) X(PanelPhase)             \
  X(SummaryStep) X(PanelState) X(LiveState)                                                     \
  X(PopupKind) X(PopupPayload) X(OverlayShown)                                                  \
  X(CalendarEvent) X(CalendarLinkError) X(CalendarFailureKind)                                 \
  X(ClaudeConnection)

#define ORVAK_DECLARE_TAG(T) struct T;
ORVAK_BINDING_TYPES(ORVAK_DECLARE_TAG)
#undef ORVAK_DECLARE_TAG

}  // namespace orvak::commands::types

namespace orvak::settings {
#define ORVAK_DECLARE_DEFINITION(T) \
  template <>                       \
  TypeRef type_definition<commands::types::T>(TypeRegistry & registry);
ORVAK_BINDING_TYPES(ORVAK_DECLARE_DEFINITION)
#undef ORVAK_DECLARE_DEFINITION
}  // namespace orvak::settings
