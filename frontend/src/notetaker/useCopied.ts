// "Copied" for a moment after a successful copy: the consent line and the panel's "Copy all".
import { useEffect, useRef, useState } from 'react';
import { copyText } from '../lib/clipboard';

export const COPIED_MS = 1500;

/** Copies through `copyText`; the flag stays set for `COPIED_MS` after a copy that worked. */
export function useCopied(): [boolean, (text: string) => Promise<void>] {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout>>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const copy = async (text: string) => {
    if (!(await copyText(text))) return;
    setCopied(true);
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopied(false), COPIED_MS);
  };
  return [copied, copy];
}
