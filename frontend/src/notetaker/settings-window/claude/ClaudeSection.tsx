// The Claude section: registers Orvak's MCP server in Claude Desktop with one button, reopens
// Claude Desktop, and shows the Claude Code command line to copy.
import { useCallback, useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Check } from 'lucide-react';
import { copyText } from '../../../lib/clipboard';
import { commands, type ClaudeConnection } from '../../../lib/commands';
import { errorText } from '../../../lib/hooks';
import { showError, toast } from '../../../lib/toast';
import { NtButton, NtSection, NtSettingsRow } from '../../kit';

const TOOLS = ['search', 'note', 'people', 'upcoming', 'dictations'] as const;

async function resultOf(call: () => Promise<{ status: 'ok' } | { status: 'error'; error: string }>): Promise<string | null> {
  try {
    const answer = await call();
    return answer.status === 'ok' ? null : answer.error;
  } catch (error) {
    return errorText(error);
  }
}

function useClaudeStatus() {
  const [status, setStatus] = useState<ClaudeConnection | null>(null);
  const refresh = useCallback(async (): Promise<ClaudeConnection | null> => {
    try {
      const answer = await commands.claudeConnectionStatus();
      if (answer.status === 'ok') {
        setStatus(answer.data);
        return answer.data;
      }
    } catch {
      // The old status stays.
    }
    return null;
  }, []);
  useEffect(() => {
    void refresh();
  }, [refresh]);
  return { status, refresh };
}

export function ClaudeSection() {
  const { t } = useTranslation();
  const { status, refresh } = useClaudeStatus();
  const [connecting, setConnecting] = useState(false);
  const [reopening, setReopening] = useState(false);
  const [justConnected, setJustConnected] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const connected = status?.desktop_connected === true;
  const blocked = status?.blocked ?? null;

  const connect = async () => {
    setConnecting(true);
    setFailure(null);
    const error = await resultOf(commands.connectClaudeDesktop);
    const next = (await refresh()) ?? status;
    setConnecting(false);
    if (error === null && next?.desktop_connected) {
      setJustConnected(true);
      toast.success(t('notetaker.claude.desktop.done'));
      return;
    }
    const text = error ?? t('notetaker.claude.desktop.notSaved', { path: next?.config_path ?? '' });
    setFailure(text);
    showError(text);
  };

  const reopen = async () => {
    setReopening(true);
    const error = await resultOf(commands.reopenClaudeDesktop);
    setReopening(false);
    if (error === null) toast.success(t('notetaker.claude.desktop.reopened'));
    else showError(error);
  };

  const copy = async () => {
    if (!status) return;
    if (await copyText(status.code_command)) toast.success(t('notetaker.claude.code.copied'));
    else showError(t('notetaker.claude.code.copyFailed'));
  };

  let description;
  if (blocked) description = blocked;
  else if (failure && !connected)
    description = (
      <span role="alert" className="nt-claude__error">
        {failure}
      </span>
    );
  else if (connected && justConnected)
    description = (
      <strong role="status" className="nt-claude__done">
        {t('notetaker.claude.desktop.done')}
      </strong>
    );
  else if (connected) description = t('notetaker.claude.desktop.connectedDesc');
  else description = t('notetaker.claude.desktop.desc');

  return (
    <div className="nt-settings__stack" data-settings-section-body="claude">
      <NtSection title={t('notetaker.claude.title')} description={t('notetaker.claude.body')}>
        <NtSettingsRow title={t('notetaker.claude.desktop.title')} description={description}>
          {connected ? (
            <div className="nt-claude__connected">
              <span className="nt-claude__state" data-claude-state="connected">
                <Check size={14} aria-hidden />
                {t('notetaker.claude.desktop.connected')}
              </span>
              {status?.can_reopen ? (
                <NtButton variant={justConnected ? 'primary' : 'secondary'} disabled={reopening} onClick={() => void reopen()}>
                  {reopening ? t('notetaker.claude.desktop.reopening') : t('notetaker.claude.desktop.reopen')}
                </NtButton>
              ) : null}
            </div>
          ) : (
            <NtButton variant="primary" data-claude="connect" disabled={connecting || !status || !!blocked} onClick={() => void connect()}>
              {connecting ? t('notetaker.claude.desktop.connecting') : t('notetaker.claude.desktop.button')}
            </NtButton>
          )}
        </NtSettingsRow>
        <NtSettingsRow title={t('notetaker.claude.code.title')} description={t('notetaker.claude.code.desc')} stacked>
          {status ? (
            <div className="nt-claude__code">
              <code className="nt-claude__command">{status.code_command}</code>
              <NtButton disabled={!!blocked} onClick={() => void copy()}>
                {t('notetaker.claude.code.copy')}
              </NtButton>
            </div>
          ) : null}
        </NtSettingsRow>
      </NtSection>
      <NtSection title={t('notetaker.claude.tools.title')}>
        <ul className="nt-claude__tools">
          {TOOLS.map((tool) => (
            <li key={tool}>{t(`notetaker.claude.tools.${tool}`)}</li>
          ))}
        </ul>
      </NtSection>
    </div>
  );
}
