// The desktop shell's own services the main window calls directly (not back-end commands).
import { invoke, platformName } from '../lib/transport';

/** A native yes/no message box; true when the user confirms. */
export async function askYesNo(title: string, message: string, kind: 'info' | 'warning' | 'error' = 'warning'): Promise<boolean> {
  return (await invoke<boolean>('shell_dialog_ask', { title, message, kind })) === true;
}

export function appVersion(): Promise<string> {
  return invoke<string>('shell_app_version');
}

export type OsKind = 'macos' | 'windows' | 'other';

/** Everything but macOS and Windows counts as "other". */
export function osKind(): OsKind {
  const platform = platformName();
  return platform === 'macos' || platform === 'windows' ? platform : 'other';
}

export type PermissionKind = 'accessibility' | 'microphone';

/** The macOS permission service; elsewhere the shell answers that access is granted. */
export async function checkPermission(kind: PermissionKind): Promise<boolean> {
  return (await invoke<boolean>('shell_permission_check', { kind })) === true;
}

export async function requestPermission(kind: PermissionKind): Promise<boolean> {
  return (await invoke<boolean>('shell_permission_request', { kind })) === true;
}

export async function openUrl(url: string): Promise<void> {
  await invoke('shell_opener_open_url', { url });
}
