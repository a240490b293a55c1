// The dictation card: the text of a dictation that could not be pasted, with Copy and Close.
// The back end places and sizes the window; the page reports the card's height.
import { useEffect, useLayoutEffect, useReducer, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Check, Copy, X } from 'lucide-react';
import { commands } from '../../lib/commands';
import { copyText } from '../../lib/clipboard';
import { useEvent } from '../../lib/hooks';
import { useDragAfterMove } from '../../lib/windowDrag';
import { AppMark } from '../../shared/marks';
import { cardReducer, INITIAL_CARD } from './cardState';
import './dictationCard.css';

export const CLOSE_AFTER_COPY_MS = 1200;

const close = () => void commands.dictationCardClose().catch(() => {});

/** Reports the card's drawn height after every new text and whenever the card's size changes. */
function useFitReport(card: React.RefObject<HTMLDivElement | null>, text: string | null, generation: number) {
  useLayoutEffect(() => {
    const el = card.current;
    if (!el) return;
    const report = () => void commands.dictationCardFit(Math.ceil(el.getBoundingClientRect().height)).catch(() => {});
    report();
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(report);
    observer.observe(el);
    return () => observer.disconnect();
  }, [card, text, generation]);
}

export function DictationCard() {
  const { t } = useTranslation();
  const [state, dispatch] = useReducer(cardReducer, INITIAL_CARD);
  const [copied, setCopied] = useState(false);
  const closeTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const card = useRef<HTMLDivElement>(null);

  useEvent<unknown>('dictation-card', (payload) => {
    clearTimeout(closeTimer.current);
    setCopied(false);
    dispatch({ type: 'event', payload });
  });
  useEffect(() => {
    commands.dictationCardText().then(
      (text) => dispatch({ type: 'loaded', text }),
      () => {},
    );
    return () => clearTimeout(closeTimer.current);
  }, []);
  useFitReport(card, state.text, state.generation);
  const drag = useDragAfterMove();

  if (state.text === null) return <div className="card-root" data-state="empty" />;
  const text = state.text;

  const copy = async () => {
    if (!(await copyText(text))) return;
    setCopied(true);
    clearTimeout(closeTimer.current);
    closeTimer.current = setTimeout(close, CLOSE_AFTER_COPY_MS);
  };

  return (
    <div className="card-root" data-state={copied ? 'copied' : 'showing'}>
      <div className="dictation-card" key={state.generation} ref={card} data-generation={state.generation} {...drag}>
        <div className="dictation-card__header">
          <AppMark size={15} />
          <span className="dictation-card__hint">{t('notetaker.card.hint')}</span>
          <button type="button" className="dictation-card__close" title={t('notetaker.card.close')} aria-label={t('notetaker.card.close')} onClick={close}>
            <X size={12} aria-hidden />
          </button>
        </div>
        <div className="dictation-card__text" title={text} data-no-drag>
          {text}
        </div>
        <div className="dictation-card__footer" data-no-drag>
          <button type="button" className={`dictation-card__copy${copied ? ' dictation-card__copy--copied' : ''}`} onClick={() => void copy()}>
            {copied ? <Check size={12} aria-hidden /> : <Copy size={12} aria-hidden />}
            {copied ? t('notetaker.card.copied') : t('notetaker.card.copy')}
          </button>
        </div>
      </div>
    </div>
  );
}
