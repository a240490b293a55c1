import type { MeetingStatus, NotetakerStatus } from '../../lib/commands';

/** Whether a note is still being recorded or transcribed: until that ends it cannot be deleted
 * (the back end refuses), so no menu offers it. */
export function noteIsBusy(id: string, stored: MeetingStatus, status: NotetakerStatus | null): boolean {
  if (stored === 'recording' || stored === 'processing') return true;
  if (!status) return false;
  return status.meeting_id === id || status.processing.some((p) => p.meeting_id === id);
}
