// One speech model on screen: name, badges, description, scores, capabilities and size, with
// download, select, cancel and delete by the status the screen gives it. A model this build
// cannot obtain or run is drawn greyed with the reason; a failed download keeps one line on the
// card in the interface's language, the back end's message on request and a way to try again;
// a download that stopped part way (before a restart, say) shows how far it got and resumes.
import { useEffect, useState, type KeyboardEvent, type MouseEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { AlertTriangle, Check, Download, Globe, HardDrive, Languages, Loader2, Radio, Trash2 } from 'lucide-react';
import type { ModelInfo } from '../../lib/commands';
import { formatNumber } from '../../lib/format';
import { showCard } from '../../stores/models/shownCards';
import { useSettingsStore } from '../../stores/settings/settingsStore';
import { Badge } from '../settings/Badge';
import { Button } from '../settings/Button';
import {
  formatModelSize,
  getQuantizationLabel,
  isLegacyModel,
  languageSummary,
  modelDisplayDescription,
  modelDisplayName,
  type CardStatus,
} from './display';
import { downloadFailureKey } from './failure';
import { modelOffer } from './offer';
import { useModelsFolder } from './useModelsFolder';

export interface ModelCardProps {
  model: ModelInfo;
  variant?: 'default' | 'featured';
  status?: CardStatus;
  disabled?: boolean;
  className?: string;
  onSelect?: (id: string) => void;
  onDownload?: (id: string) => void;
  onDelete?: (id: string) => void;
  onCancel?: (id: string) => void;
  /** Percent, when a download runs. */
  downloadProgress?: number;
  /** MB/s, when known. */
  downloadSpeed?: number;
  showRecommended?: boolean;
  /** The back end's message of the model's last failed download. */
  downloadError?: string;
  /** Set while the download waits for, or starts, another attempt; `error` is why the last one
   *  failed. */
  downloadRetry?: { tries_left: number; error?: string };
}

const MEGABYTE = 1_048_576;

function ScoreBar({ label, score }: { label: string; score: number }) {
  return (
    <div className="model-card__score">
      <span className="model-card__score-label">{label}</span>
      <span className="model-card__score-track">
        <span className="model-card__score-fill" style={{ width: `${Math.max(0, Math.min(1, score)) * 100}%` }} />
      </span>
    </div>
  );
}

export function ModelCard({
  model,
  variant = 'default',
  status = 'downloadable',
  disabled = false,
  className = '',
  onSelect,
  onDownload,
  onDelete,
  onCancel,
  downloadProgress,
  downloadSpeed,
  showRecommended = true,
  downloadError,
  downloadRetry,
}: ModelCardProps) {
  const { t, i18n } = useTranslation();
  const debugMode = useSettingsStore((s) => s.settings?.debug_mode === true);
  const name = modelDisplayName(model, t);
  const clickable = status === 'available' || status === 'downloadable';
  const offer = modelOffer(model);
  const modelsFolder = useModelsFolder(status === 'unavailable' && offer.folderByHand);
  const failed = status === 'downloadable' && downloadError !== undefined;
  // The message whose detail is open: a new failure starts closed.
  const [detailsOf, setDetailsOf] = useState<string | undefined>();
  const detailsOpen = downloadError !== undefined && detailsOf === downloadError;
  useEffect(() => showCard(model.id), [model.id]);
  const partialBytes = status === 'downloadable' && !failed && model.partial_size > 0 ? model.partial_size : 0;
  const activate = () => {
    if (!clickable || disabled) return;
    if (status === 'downloadable' && onDownload) onDownload(model.id);
    else onSelect?.(model.id);
  };
  const languages = languageSummary(model.supported_languages, t, i18n.language);
  const showSize = status === 'downloadable' || status === 'available' || status === 'active';
  const deletable = status === 'available' || status === 'active' || (status === 'unavailable' && model.is_downloaded);
  const quantisation = debugMode ? getQuantizationLabel(model.filename) : undefined;
  const own = (action: () => void) => (event: MouseEvent) => {
    event.stopPropagation();
    action();
  };
  const frame = status === 'active' ? 'model-card--active' : variant === 'featured' ? 'model-card--featured' : '';
  const classes = [
    'model-card',
    frame,
    clickable ? 'model-card--clickable' : '',
    disabled ? 'model-card--disabled' : '',
    status === 'unavailable' ? 'model-card--unavailable' : '',
    className,
  ];

  return (
    <div
      className={classes.filter(Boolean).join(' ')}
      data-model-id={model.id}
      data-status={status}
      role={clickable ? 'button' : undefined}
      tabIndex={clickable ? 0 : undefined}
      aria-disabled={(clickable && disabled) || status === 'unavailable' ? true : undefined}
      onClick={activate}
      onKeyDown={(event: KeyboardEvent) => {
        if (clickable && event.key === 'Enter') activate();
      }}
    >
      <div className="model-card__top">
        <div className="model-card__heading">
          <div className="model-card__title-row">
            <span className="model-card__name">{name}</span>
            {showRecommended && model.is_recommended ? <Badge variant="primary">{t('modelSelector.badges.recommended')}</Badge> : null}
            {status === 'active' ? (
              <Badge variant="success">
                <Check size={11} aria-hidden /> {t('modelSelector.badges.active')}
              </Badge>
            ) : null}
            {model.is_custom ? <Badge variant="secondary">{t('modelSelector.badges.custom')}</Badge> : null}
            {isLegacyModel(model) ? <Badge variant="secondary">{t('modelSelector.badges.legacy')}</Badge> : null}
            {status === 'switching' ? (
              <Badge variant="secondary">
                <Loader2 size={11} className="spin" aria-hidden /> {t('modelSelector.badges.switching')}
              </Badge>
            ) : null}
          </div>
          <p className="model-card__description">{modelDisplayDescription(model, t)}</p>
          {status === 'unavailable' && offer.block ? (
            <p className="model-card__unavailable" data-offer-block={offer.block}>
              {t(`modelSelector.unavailable.${offer.block}`)}
              {offer.folderByHand && modelsFolder ? (
                <>
                  {' '}
                  <span className="model-card__by-hand">{t('modelSelector.unavailable.folderByHand', { path: `${modelsFolder}/${model.filename}` })}</span>
                </>
              ) : null}
            </p>
          ) : null}
        </div>
        {model.accuracy_score > 0 || model.speed_score > 0 ? (
          <div className="model-card__scores">
            <ScoreBar label={t('modelSelector.accuracy')} score={model.accuracy_score} />
            <ScoreBar label={t('modelSelector.speed')} score={model.speed_score} />
          </div>
        ) : null}
      </div>
      <div className="model-card__divider" />
      <div className="model-card__footer">
        {languages ? (
          <span
            className="model-card__feature"
            title={t(languages.count === 1 ? 'modelSelector.tooltips.singleLanguage' : 'modelSelector.tooltips.multiLanguage')}
          >
            <Globe size={12} aria-hidden /> {languages.text}
          </span>
        ) : null}
        {model.supports_translation ? (
          <span className="model-card__feature" title={t('modelSelector.tooltips.translate')}>
            <Languages size={12} aria-hidden /> {t('modelSelector.translate')}
          </span>
        ) : null}
        {model.supports_streaming ? (
          <span className="model-card__feature" title={t('modelSelector.tooltips.streaming')}>
            <Radio size={12} aria-hidden /> {t('modelSelector.streaming')}
          </span>
        ) : null}
        <span className="model-card__spacer" />
        {showSize ? (
          <span className="model-card__feature model-card__size">
            {status === 'downloadable' ? <Download size={12} aria-hidden /> : <HardDrive size={12} aria-hidden />}
            {formatModelSize(model.size_mb, t, i18n.language)}
            {quantisation ? <span className="model-card__quantisation">{quantisation}</span> : null}
          </span>
        ) : null}
        {onDelete && deletable ? (
          <Button
            variant="ghost"
            size="sm"
            className="model-card__delete"
            title={t('modelSelector.deleteTitle', { modelName: name })}
            onClick={own(() => onDelete(model.id))}
          >
            <Trash2 size={12} aria-hidden /> {t('modelSelector.delete')}
          </Button>
        ) : null}
      </div>
      {failed ? (
        <div className="model-card__failure" role="alert" data-failure={downloadFailureKey(downloadError)}>
          <AlertTriangle size={14} aria-hidden />
          <span className="model-card__failure-text">
            <span className="model-card__failure-title">{t(`modelSelector.downloadFailed.${downloadFailureKey(downloadError)}`)}</span>
            {detailsOpen ? <span className="model-card__failure-detail">{downloadError}</span> : null}
          </span>
          <Button variant="ghost" size="sm" className="model-card__details" aria-expanded={detailsOpen} onClick={own(() => setDetailsOf(detailsOpen ? undefined : downloadError))}>
            {t(detailsOpen ? 'modelSelector.hideDetails' : 'modelSelector.showDetails')}
          </Button>
          {onDownload ? (
            <Button variant="secondary" size="sm" className="model-card__retry" disabled={disabled} onClick={own(() => onDownload(model.id))}>
              {t('modelSelector.tryAgain')}
            </Button>
          ) : null}
        </div>
      ) : null}
      {partialBytes > 0 ? (
        <div className="model-card__partial" data-partial={partialBytes}>
          <span className="model-card__partial-text">
            {model.size_mb > 0
              ? t('modelSelector.partial', {
                  percentage: Math.min(99, Math.floor((partialBytes / (model.size_mb * MEGABYTE)) * 100)),
                  downloaded: formatModelSize(partialBytes / MEGABYTE, t, i18n.language),
                  total: formatModelSize(model.size_mb, t, i18n.language),
                })
              : t('modelSelector.partialNoTotal', { downloaded: formatModelSize(partialBytes / MEGABYTE, t, i18n.language) })}
          </span>
          {onDownload ? (
            <Button variant="secondary" size="sm" className="model-card__resume" disabled={disabled} onClick={own(() => onDownload(model.id))}>
              {t('modelSelector.resume')}
            </Button>
          ) : null}
        </div>
      ) : null}
      {status === 'downloading' && downloadProgress !== undefined ? (
        <div className="model-card__progress">
          <div className="model-card__bar">
            <div className="model-card__bar-fill" style={{ width: `${Math.max(0, Math.min(100, downloadProgress))}%` }} />
          </div>
          <div className="model-card__progress-line">
            <span className="model-card__progress-text" data-retrying={downloadRetry ? downloadRetry.tries_left : undefined}>
              {downloadRetry
                ? t(downloadFailureKey(downloadRetry.error ?? '') === 'checksum' ? 'modelSelector.retryingChecksum' : 'modelSelector.retrying', {
                    count: downloadRetry.tries_left,
                  })
                : t('modelSelector.downloading', { percentage: Math.round(downloadProgress) })}
            </span>
            <span className="model-card__progress-end">
              {downloadSpeed !== undefined && downloadSpeed > 0 ? (
                <span className="model-card__speed">{t('modelSelector.downloadSpeed', { speed: formatNumber(downloadSpeed, i18n.language, 1) })}</span>
              ) : null}
              {onCancel ? (
                <Button variant="danger-ghost" size="sm" aria-label={t('modelSelector.cancelDownload')} onClick={own(() => onCancel(model.id))}>
                  {t('modelSelector.cancel')}
                </Button>
              ) : null}
            </span>
          </div>
        </div>
      ) : null}
      {status === 'verifying' || status === 'extracting' ? (
        <div className="model-card__progress">
          <div className="model-card__bar model-card__bar--pulsing">
            <div className="model-card__bar-fill" style={{ width: '100%' }} />
          </div>
          <div className="model-card__progress-line">
            <span className="model-card__progress-text">{t(status === 'verifying' ? 'modelSelector.verifying' : 'modelSelector.extracting')}</span>
          </div>
        </div>
      ) : null}
    </div>
  );
}
