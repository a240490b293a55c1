// Running a start request from the main window: the back end answers "consent_required" until
// the recording-consent notice was confirmed; the request then waits in the consent dialog.
import { commands, type CommandResult } from '../../lib/commands';
import { errorText } from '../../lib/hooks';
import { showError } from '../../lib/toast';
import type { StartRequest } from '../../stores/notetakerView';

export const CONSENT_REQUIRED = 'consent_required';

export interface StartDeps {
  openConsent: (start: StartRequest) => void;
  showError: (message: string) => void;
}

function send(request: StartRequest): Promise<CommandResult<string>> {
  return request.kind === 'start'
    ? commands.notetakerStart(request.title)
    : commands.notetakerJoinAndStart(request.eventId, request.join);
}

/** Sends the request; a missing consent keeps it as the dialog's pending start. */
export async function runStart(request: StartRequest, deps: StartDeps): Promise<void> {
  try {
    const answer = await send(request);
    if (answer.status === 'ok') return;
    if (answer.error === CONSENT_REQUIRED) deps.openConsent(request);
    else deps.showError(answer.error);
  } catch (error) {
    deps.showError(errorText(error));
  }
}

export const defaultStartDeps = (openConsent: (start: StartRequest) => void): StartDeps => ({ openConsent, showError });
