// The system default device is stored as "default" (or not at all) and shown as "Default".
export const DEFAULT_DEVICE = 'Default';

export function shownDevice(stored: string | null | undefined): string {
  return stored === undefined || stored === null || stored === 'default' || stored === DEFAULT_DEVICE ? DEFAULT_DEVICE : stored;
}
