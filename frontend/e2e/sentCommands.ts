// The commands a page sends to the back end, as they leave it: the page bridge posts every call
// through the web view's "orvak" message handler at call time, and a wrapper around the
// handler's postMessage writes down each command's name before passing the message on as it was.
// The wrapper sits on the handler's prototype: the handler object itself is a script wrapper
// the engine may collect and make anew, without anything set on it.
import type { Orvak } from './harness';

/** Starts a fresh list of the commands the page of `label` sends from now on. */
export async function recordCommands(app: Orvak, label: string): Promise<void> {
  await app.eval(
    label,
    `const proto = Object.getPrototypeOf(window.webkit.messageHandlers.orvak);
     if (!window.__sentCommands) {
       const post = proto.postMessage;
       proto.postMessage = function (message) {
         try {
           window.__sentCommands.push(JSON.parse(message).cmd);
         } catch (e) {
           window.__sentCommands.push('(not a call)');
         }
         return post.call(this, message);
       };
     }
     window.__sentCommands = [];`,
  );
}

/** The commands sent since `recordCommands`, in order; without `only`, all of them. */
export function sentCommands(app: Orvak, label: string, only?: readonly string[]): Promise<string[]> {
  return app.eval<string[]>(label, `const only = ${JSON.stringify(only ?? null)};
    return (window.__sentCommands ?? []).filter((c) => !only || only.includes(c));`);
}
