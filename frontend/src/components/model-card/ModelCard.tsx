// One speech model on screen: name, badges, description, scores, capabilities and size, with
// download, select, cancel and delete by the status the screen gives it.
import type { KeyboardEvent, MouseEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { Check, Download, Globe, HardDrive, Languages, Loader2, Radio, Trash2 } from 'lucide-react';
import type { ModelInfo } from '../../lib/commands';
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
}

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
}: ModelCardProps) {
  const { t, i18n } = useTranslation();
  const debugMode = useSettingsStore((s) => s.settings?.debug_mode === true);
  const name = modelDisplayName(model, t);
  const clickable = status === 'available' || status === 'downloadable';
  const activate = () => {
    if (!clickable || disabled) return;
    if (status === 'downloadable' && onDownload) onDownload(model.id);
    else onSelect?.(model.id);
  };
  const languages = languageSummary(model.supported_languages, t);
  const showSize = status === 'downloadable' || status === 'available' || status === 'active';
  const quantisation = debugMode ? getQuantizationLabel(model.filename) : undefined;
  const own = (action: () => void) => (event: MouseEvent) => {
    event.stopPropagation();
    action();
  };
  const frame = status === 'active' ? 'model-card--active' : variant === 'featured' ? 'model-card--featured' : '';
  const classes = ['model-card', frame, clickable ? 'model-card--clickable' : '', disabled ? 'model-card--disabled' : '', className];

  return (
    <div
      className={classes.filter(Boolean).join(' ')}
      data-model-id={model.id}
      data-status={status}
      role={clickable ? 'button' : undefined}
      tabIndex={clickable ? 0 : undefined}
      aria-disabled={clickable && disabled ? true : undefined}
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
        {onDelete && (status === 'available' || status === 'active') ? (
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
      {status === 'downloading' && downloadProgress !== undefined ? (
        <div className="model-card__progress">
          <div className="model-card__bar">
            <div className="model-card__bar-fill" style={{ width: `${Math.max(0, Math.min(100, downloadProgress))}%` }} />
          </div>
          <div className="model-card__progress-line">
            <span className="model-card__progress-text">{t('modelSelector.downloading', { percentage: Math.round(downloadProgress) })}</span>
            <span className="model-card__progress-end">
              {downloadSpeed !== undefined && downloadSpeed > 0 ? (
                <span className="model-card__speed">{t('modelSelector.downloadSpeed', { speed: downloadSpeed.toFixed(1) })}</span>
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
