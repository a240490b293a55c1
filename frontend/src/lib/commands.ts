// Generated from bindings.json by scripts/generate-commands.mjs. Do not edit: run
// `npm run generate` (the build does it too) after the back end changes a command.
import { invokeNothing, invokeResult, invokeValue, type CommandResult } from './transport';
import { typedEvent } from './events';

export type { CommandResult };

export type ShortcutBinding = {
  id: string;
  name: string;
  description: string;
  default_binding: string;
  current_binding: string;
};

export type BindingResponse = {
  success: boolean;
  binding: ShortcutBinding | null;
  error: string | null;
};

export type AppSettings = {
  theme?: string;
};

export type HistoryUpdatePayload = {
  action: string;
  entry: unknown;
};

export type StreamPhaseEvent = {
  phase: string;
  kind: string;
};

export type StreamTextEvent = {
  committed: string;
  tentative: string;
};

export const commands = {
  getAppSettings(): Promise<CommandResult<AppSettings>> {
    return invokeResult<AppSettings>('get_app_settings');
  },
  resetBinding(id: string): Promise<CommandResult<BindingResponse>> {
    return invokeResult<BindingResponse>('reset_binding', { id });
  },
  changeBinding(id: string, binding: string): Promise<CommandResult<BindingResponse>> {
    return invokeResult<BindingResponse>('change_binding', { id, binding });
  },
  changePostProcessApiKeySetting(providerId: string, apiKey: string): Promise<CommandResult<null>> {
    return invokeResult<null>('change_post_process_api_key_setting', { providerId, apiKey });
  },
  notetakerStatus(): Promise<unknown> {
    return invokeValue<unknown>('notetaker_status');
  },
  isPortable(): Promise<boolean> {
    return invokeValue<boolean>('is_portable');
  },
  dictationCardFit(height: number): Promise<void> {
    return invokeNothing('dictation_card_fit', { height });
  },
  cancelOperation(): Promise<void> {
    return invokeNothing('cancel_operation');
  },
};

/** The answer form of every command, as the back end declares it. */
export const commandForms = {
  get_app_settings: 'result',
  reset_binding: 'result',
  change_binding: 'result',
  change_post_process_api_key_setting: 'result',
  notetaker_status: 'value',
  is_portable: 'value',
  dictation_card_fit: 'nothing',
  cancel_operation: 'nothing',
} as const;

export const typedEvents = {
  historyUpdatePayload: typedEvent<HistoryUpdatePayload>("history-update-payload"),
  streamPhaseEvent: typedEvent<StreamPhaseEvent>("stream-phase-event"),
  streamTextEvent: typedEvent<StreamTextEvent>("stream-text-event"),
};
