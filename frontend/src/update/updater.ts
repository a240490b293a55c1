// The shell's updater service as the update button sees it.
import { invoke } from '../lib/transport';
import { osKind } from '../main/shellServices';

/** An offered update: its version and the release feed's raw record for it. */
export interface OfferedUpdate {
  version: string;
  raw: unknown;
}

/** The offered update, or null when there is none. */
export async function checkForUpdate(): Promise<OfferedUpdate | null> {
  return (await invoke<OfferedUpdate | null>('shell_updater_check')) ?? null;
}

/** A fixed page listing the latest release (a setting of the build). */
export const FALLBACK_RELEASE_PAGE = 'https://github.com/kalvorend/orvak/releases/latest';

async function processorArch(): Promise<string | null> {
  try {
    const info = await invoke<{ arch?: unknown }>('shell_os_info');
    return typeof info?.arch === 'string' ? info.arch : null;
  } catch {
    return null;
  }
}

/** On Windows the installer named by the raw record for this processor; else the fallback page. */
export function installerAddressFrom(raw: unknown, os: string, arch: string | null): string {
  if (os !== 'windows' || !arch || typeof raw !== 'object' || raw === null) return FALLBACK_RELEASE_PAGE;
  const platforms = (raw as { platforms?: unknown }).platforms;
  if (typeof platforms !== 'object' || platforms === null) return FALLBACK_RELEASE_PAGE;
  const entry = (platforms as Record<string, unknown>)[`windows-${arch}-nsis`];
  const url = typeof entry === 'object' && entry !== null ? (entry as { url?: unknown }).url : undefined;
  return typeof url === 'string' ? url : FALLBACK_RELEASE_PAGE;
}

export async function installerAddress(update: OfferedUpdate): Promise<string> {
  const os = osKind();
  return installerAddressFrom(update.raw, os, os === 'windows' ? await processorArch() : null);
}
