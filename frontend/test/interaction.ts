// Key presses, mouse buttons and animation frames in the simulated page, each inside act.
import { act } from 'react';

/** Dispatches a key press on `target` (bubbling, cancelable). */
export async function press(target: Element | Document, key: string, init: KeyboardEventInit = {}): Promise<KeyboardEvent> {
  const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...init });
  await act(async () => {
    target.dispatchEvent(event);
  });
  return event;
}

export async function mouse(type: 'mousedown' | 'mouseup', target: Element | Document): Promise<void> {
  await act(async () => {
    target.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true }));
  });
}

/** Waits one animation frame and React's updates after it. */
export function nextFrame(): Promise<void> {
  return act(async () => {
    await new Promise((r) => requestAnimationFrame(() => r(null)));
  });
}
