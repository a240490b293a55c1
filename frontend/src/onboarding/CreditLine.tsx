// The one-line credit; its two links open in the system browser.
import type { MouseEvent, ReactNode } from 'react';
import { Trans } from 'react-i18next';
import { openUrl } from '../main/shellServices';

export const CREDIT_LINKS = ['https://kalvorend.co/orvak', 'https://kalvorend.co'] as const;

function Link({ href, children }: { href: string; children?: ReactNode }) {
  const open = (event: MouseEvent) => {
    event.preventDefault();
    openUrl(href).catch((error) => console.error('Failed to open link:', error));
  };
  return (
    <a href={href} onClick={open} className="credit-line__link">
      {children}
    </a>
  );
}

export function CreditLine({ className = '' }: { className?: string }) {
  return (
    <p className={`credit-line ${className}`.trim()}>
      <Trans i18nKey="credit.line" components={{ app: <Link href={CREDIT_LINKS[0]} />, maker: <Link href={CREDIT_LINKS[1]} /> }} />
    </p>
  );
}
