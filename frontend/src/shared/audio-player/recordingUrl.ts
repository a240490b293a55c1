// Turns a stored recording's file name into a URL the web view can play. The web view's audio
// element cannot play the shell's "orvak-file:" URL itself, so the file is fetched through
// that scheme (which serves only files of the data folder) and played from a blob: URL.
import { commands } from '../../lib/commands';

/** The shell's URL of a local file; every path segment escaped, so "#" or "?" stay part of the name. */
export function fileUrl(path: string): string {
  return `orvak-file://localhost${path.split('/').map(encodeURIComponent).join('/')}`;
}

/** A playable blob: URL, or null when the path cannot be had or the file cannot be read. */
export async function loadRecordingUrl(fileName: string): Promise<string | null> {
  let path: string;
  try {
    const answer = await commands.getAudioFilePath(fileName);
    if (answer.status !== 'ok') {
      console.error('Failed to get audio file path:', answer.error);
      return null;
    }
    path = answer.data;
  } catch (error) {
    console.error('Failed to get audio file path:', error);
    return null;
  }
  try {
    const response = await fetch(fileUrl(path));
    if (!response.ok) throw new Error(`${response.status} ${response.statusText}`);
    return URL.createObjectURL(await response.blob());
  } catch (error) {
    console.error('Failed to load recording:', error);
    return null;
  }
}

/** Gives a URL made by the loader back. */
export function releaseRecordingUrl(url: string): void {
  if (url.startsWith('blob:')) URL.revokeObjectURL(url);
}
