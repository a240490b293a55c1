// The system default device is stored as "default" (or not at all) and shown as "Default".
export const DEFAULT_DEVICE = 'Default';

/** What a person reads for a device: its description, else the audio server's name. */
export function deviceLabel(device: { name: string; description?: string }): string {
  return device.description ? device.description : device.name;
}

export function shownDevice(stored: string | null | undefined): string {
  return stored === undefined || stored === null || stored === 'default' || stored === DEFAULT_DEVICE ? DEFAULT_DEVICE : stored;
}
