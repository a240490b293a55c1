import { describe, expect, it } from 'vitest';
import { createNotetakerViewStore } from '../src/stores/notetakerView/notetakerViewStore';

describe('notetaker view store', () => {
  it('two requests for one id are two requests, also after the first was cleared', () => {
    const store = createNotetakerViewStore();
    store.getState().requestOpen('m1');
    const first = store.getState().openRequest;
    store.getState().clearOpenRequest();
    store.getState().requestOpen('m1');
    const second = store.getState().openRequest;
    expect(first?.id).toBe('m1');
    expect(second?.id).toBe('m1');
    expect(second?.n).not.toBe(first?.n);
    store.getState().requestOpen(null);
    expect(store.getState().openRequest).toMatchObject({ id: null });
  });

  it('consent keeps the start to retry until closed; settings open at "general" by default', () => {
    const store = createNotetakerViewStore();
    store.getState().openConsent({ kind: 'start', title: null });
    expect(store.getState()).toMatchObject({ consentOpen: true, pendingStart: { kind: 'start', title: null } });
    store.getState().closeConsent();
    expect(store.getState()).toMatchObject({ consentOpen: false, pendingStart: null });
    store.getState().openSettings();
    expect(store.getState().settingsSection).toBe('general');
    store.getState().openSettings('notetaker');
    expect(store.getState().settingsSection).toBe('notetaker');
    store.getState().closeSettings();
    expect(store.getState().settingsSection).toBeNull();
  });
});
