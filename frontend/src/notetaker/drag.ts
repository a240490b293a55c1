// The user moves the popup or the Zunth Bar by hand: the shell starts a native move of the
// calling window. The auxiliary windows ignore failures.
import { invoke } from '../lib/transport';

export function startWindowDrag(): void {
  invoke('shell_window_start_dragging').catch(() => {});
}
