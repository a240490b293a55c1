// The root of the main window: the onboarding gate, then the frame with the sidebar, the
// header, the banners and the active section. It turns back-end error events into toasts and
// makes a freshly downloaded model active.
import { createContext, lazy, Suspense, useContext, useEffect, useRef, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { Button } from '../components/settings/Button';
import { commands } from '../lib/commands';
import { listen } from '../lib/events';
import { Toaster } from '../lib/toast';
import { getLanguageDirection } from '../i18n/languages';
import { SecureInputBanner } from '../components/shortcut/SecureInputBanner';
import { AccessibilityPermissionsBanner } from '../onboarding/AccessibilityPermissionsBanner';
import { ModelOnboarding } from '../onboarding/ModelOnboarding';
import { PermissionsOnboarding } from '../onboarding/PermissionsOnboarding';
import { NotetakerSettingsWindow } from '../notetaker/settings-window/NotetakerSettingsWindow';
import { AboutPage } from '../pages/about/AboutPage';
import { AdvancedPage } from '../pages/advanced/AdvancedPage';
import { DebugPage } from '../pages/debug/DebugPage';
import { DictationPage } from '../pages/dictation/DictationPage';
import { HistoryPage } from '../pages/history/HistoryPage';
import { HomePage } from '../pages/home/HomePage';
import { ModelsPage } from '../pages/models/ModelsPage';
import { SnippetsPage } from '../pages/snippets/SnippetsPage';
import { useModelStore } from '../stores/models/modelStore';
import { NotetakerPage } from '../notetaker/page/NotetakerPage';
import { useNotetakerViewStore } from '../stores/notetakerView/notetakerViewStore';
import { useSettings } from '../stores/settings/useSettings';
import { useSettingsStore } from '../stores/settings/settingsStore';
import { useBackendToasts } from './backendToasts';
import { isSectionKey, type SectionKey } from './sections';
import { PageGuard } from './PageGuard';
import { osKind } from './shellServices';
import { Sidebar } from './Sidebar';
import { ThemeToggle } from './ThemeToggle';
import { WhatsNewGate } from './WhatsNewGate';
import '../styles/mainWindow.css';

export type OnboardingStep = 'accessibility' | 'model' | 'done';
export type PreviewStep = 'accessibility' | 'model';

const PreviewContext = createContext<(step: PreviewStep | null) => void>(() => {});

/** Lets the Debug section show an onboarding step as a preview. */
export const useOnboardingPreview = () => useContext(PreviewContext);

// The AI page's searchable select is large and needed only there: the page loads on demand.
const AiPage = lazy(() => import('../pages/ai/AiPage').then((module) => ({ default: module.AiPage })));

function DebugSection() {
  const preview = useOnboardingPreview();
  return <DebugPage onPreviewOnboarding={preview} />;
}

/** What a section shows; a section without a screen of its own shows the Dictation page. */
function SectionScreen({ section, firstRun }: { section: SectionKey; firstRun: boolean }): ReactNode {
  if (section === 'models') return <ModelsPage />;
  if (section === 'home') return <HomePage firstVisit={firstRun} />;
  if (section === 'history') return <HistoryPage />;
  if (section === 'snippets') return <SnippetsPage />;
  if (section === 'advanced') return <AdvancedPage />;
  if (section === 'notetaker') return <NotetakerPage />;
  if (section === 'about') return <AboutPage />;
  if (section === 'debug') return <DebugSection />;
  if (section === 'postprocessing')
    return (
      <Suspense fallback={null}>
        <AiPage />
      </Suspense>
    );
  return <DictationPage />;
}

async function gateStep(): Promise<{ step: OnboardingStep; completedBefore: boolean }> {
  try {
    const answer = await commands.getAppSettings();
    if (answer.status !== 'ok' || !answer.data.onboarding_completed) return { step: 'accessibility', completedBefore: false };
    if (osKind() === 'windows') {
      try {
        const status = await commands.getWindowsMicrophonePermissionStatus();
        if (status.supported && status.overall_access === 'denied') {
          commands.showMainWindowCommand().catch((error) => console.error('Failed to show main window for permission onboarding:', error));
          return { step: 'accessibility', completedBefore: true };
        }
      } catch (error) {
        console.error('Failed to check Windows microphone permissions:', error);
      }
    }
    return { step: 'done', completedBefore: true };
  } catch (error) {
    console.error('Failed to check onboarding status:', error);
    return { step: 'accessibility', completedBefore: false };
  }
}

/** Once per page, when the gate has passed: the input services start, so global shortcuts
 *  are registered only after onboarding. */
let inputServicesStarted = false;
function startInputServices(): void {
  if (inputServicesStarted) return;
  inputServicesStarted = true;
  Promise.all([commands.initializeInputSimulator(), commands.initializeShortcuts()]).catch((error) =>
    console.error('Failed to initialize:', error),
  );
  const store = useSettingsStore.getState();
  void store.refreshAudioDevices();
  void store.refreshOutputDevices();
}

function useShellEvents(show: (key: SectionKey) => void, step: { current: OnboardingStep | null }) {
  useEffect(() => {
    const offs = [
      listen<unknown>('orvak-open-section', (e) => {
        if (!isSectionKey(e.payload)) return;
        useNotetakerViewStore.getState().closeSettings();
        show(e.payload);
      }),
      listen<string | null>('notetaker-open', (e) => {
        show('notetaker');
        useNotetakerViewStore.getState().requestOpen(typeof e.payload === 'string' ? e.payload : null);
      }),
      listen<unknown>('notetaker-consent-required', () => {
        show('notetaker');
        useNotetakerViewStore.getState().openConsent(null);
      }),
      listen<string>('model-download-complete', (e) => {
        const id = e.payload;
        // The model step makes its own pick active; a second load at the same moment would be
        // refused and fail the step's.
        if (step.current === 'model') return;
        setTimeout(() => {
          void (async () => {
            try {
              if (await commands.isRecording()) return;
              await useModelStore.getState().selectModel(id);
            } catch {
              // A model that cannot be chosen now stays available on the Models page.
            }
          })();
        }, 500);
      }),
    ];
    return () => offs.forEach((off) => void off.then((unlisten) => unlisten()).catch(() => {}));
  }, [show, step]);
}

function useDebugShortcut() {
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (!(event.ctrlKey || event.metaKey) || !event.shiftKey || event.key.toLowerCase() !== 'd') return;
      event.preventDefault();
      const store = useSettingsStore.getState();
      void store.updateSetting('debug_mode', store.settings?.debug_mode !== true);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
}

// Ctrl+Q quits as the tray menu's Quit does (the menu shows that key beside it): the way out on
// a desktop without tray icons.
function useQuitShortcut() {
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (!event.ctrlKey || event.shiftKey || event.altKey || event.metaKey || event.key.toLowerCase() !== 'q') return;
      event.preventDefault();
      void commands.quitApplication();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
}

export function App() {
  const { t, i18n } = useTranslation();
  const { settings } = useSettings();
  const [step, setStep] = useState<OnboardingStep | null>(null);
  const [preview, setPreview] = useState<PreviewStep | null>(null);
  const [section, setSection] = useState<SectionKey>('home');
  const completedBefore = useRef(false);
  const content = useRef<HTMLDivElement>(null);

  useEffect(() => {
    let live = true;
    void gateStep().then((gate) => {
      if (!live) return;
      completedBefore.current = gate.completedBefore;
      setStep(gate.step);
    });
    return () => {
      live = false;
    };
  }, []);
  useEffect(() => {
    if (step === 'done') startInputServices();
  }, [step]);
  useEffect(() => {
    const onboarding = preview !== null || (step !== null && step !== 'done');
    if (onboarding) document.documentElement.setAttribute('data-onboarding-active', '');
    else document.documentElement.removeAttribute('data-onboarding-active');
  }, [step, preview]);
  useEffect(() => {
    content.current?.scrollTo?.({ top: 0 });
  }, [section]);

  const shownStep = useRef(step);
  shownStep.current = step;
  useShellEvents(setSection, shownStep);
  useBackendToasts();
  useDebugShortcut();
  useQuitShortcut();

  if (step === null) return null;
  const dir = getLanguageDirection(i18n.language);

  let body: ReactNode;
  if (preview === 'accessibility') body = <PermissionsOnboarding preview onComplete={() => {}} />;
  else if (preview === 'model') body = <ModelOnboarding preview onModelSelected={() => {}} />;
  else if (step === 'accessibility')
    body = <PermissionsOnboarding onComplete={() => setStep(completedBefore.current ? 'done' : 'model')} />;
  else if (step === 'model') body = <ModelOnboarding onModelSelected={() => setStep('done')} />;
  else {
    const banners = (
      <>
        <AccessibilityPermissionsBanner />
        <SecureInputBanner />
      </>
    );
    body = (
      <div className="frame" dir={dir}>
        <WhatsNewGate />
        <NotetakerSettingsWindow />
        <div className="frame__row">
          <Sidebar active={section} debugMode={settings?.debug_mode === true} onSelect={setSection} />
          <div className="frame__content">
            <header className="frame__header">
              <ThemeToggle />
            </header>
            {section === 'notetaker' ? (
              <>
                <div className="frame__banners">{banners}</div>
                <div className="frame__fixed nt-in" key={section} data-active-section={section}>
                  <PageGuard context={`the ${section} section`}>
                    <SectionScreen section={section} firstRun={!completedBefore.current} />
                  </PageGuard>
                </div>
              </>
            ) : (
              <div className="frame__scroll" ref={content}>
                <div className="frame__column nt-in" key={section} data-active-section={section}>
                  {banners}
                  <PageGuard context={`the ${section} section`}>
                    <SectionScreen section={section} firstRun={!completedBefore.current} />
                  </PageGuard>
                </div>
              </div>
            )}
          </div>
        </div>
      </div>
    );
  }

  return (
    <PreviewContext.Provider value={setPreview}>
      <div className="main-window" data-window="main" data-step={preview ? `preview-${preview}` : step}>
        {step === 'done' && !preview ? body : <PageGuard context="onboarding">{body}</PageGuard>}
        {preview ? (
          <Button variant="secondary" className="preview-exit" onClick={() => setPreview(null)}>
            {t('settings.debug.onboardingPreview.exitButton')}
          </Button>
        ) : null}
      </div>
      <Toaster dir={dir} />
    </PreviewContext.Provider>
  );
}
