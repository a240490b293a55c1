// Calendar links: the check before one is stored, and the masked form in which a stored one
// is shown (the link is a secret).

export type LinkCheck = { ok: true; link: string } | { ok: false };

export function checkCalendarLink(text: string): LinkCheck {
  const link = text.trim();
  if (/^webcal:\/\//i.test(link)) return { ok: true, link: `https://${link.slice('webcal://'.length)}` };
  if (/^https?:\/\//i.test(link)) return { ok: true, link };
  return { ok: false };
}

const DOTS = '••••••';

export function maskCalendarLink(link: string): string {
  try {
    const url = new URL(link);
    const path = url.pathname.replace(/\/+$/, '');
    return `${url.host}/${DOTS}${path.slice(-6)}`;
  } catch {
    return `${link.slice(0, 20)}${DOTS}`;
  }
}
