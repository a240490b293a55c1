// Copies text: the shell's clipboard service first, the web view's own clipboard second.
import { invoke } from './transport';

async function attempt(write: () => Promise<unknown>): Promise<boolean> {
  try {
    await write();
    return true;
  } catch (error) {
    console.error('Failed to copy to clipboard:', error);
    return false;
  }
}

/** True when the text reached a clipboard. */
export async function copyText(text: string): Promise<boolean> {
  if (await attempt(() => invoke('shell_clipboard_write_text', { text }))) return true;
  const web = typeof navigator === 'undefined' ? undefined : navigator.clipboard;
  if (!web) return false;
  return attempt(() => web.writeText(text));
}
