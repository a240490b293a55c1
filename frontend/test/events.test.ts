import { beforeEach, describe, expect, it } from 'vitest';
import { Channel } from '../src/lib/channel';
import { typedEvents } from '../src/lib/commands';
import { emit, emitTo, eventTarget, listen, once } from '../src/lib/events';
import { FakeBridge } from './fakeBridge';

let bridge: FakeBridge;
beforeEach(() => {
  bridge = new FakeBridge().install();
  bridge.answers.set('shell_emit', { resolve: null });
});

describe('events', () => {
  it('listen hands the record with the page listener id and unsubscribes', async () => {
    const seen: unknown[] = [];
    const unlisten = await listen<number>('tick', (e) => seen.push([e.event, e.payload, typeof e.id]));
    bridge.fire('tick', 1);
    unlisten();
    bridge.fire('tick', 2);
    expect(seen).toEqual([['tick', 1, 'number']]);
    expect(bridge.listeners.get('tick')).toEqual([]);
  });

  it('once delivers exactly one of two back-to-back events', async () => {
    const seen: unknown[] = [];
    await once<string>('ping', (e) => seen.push(e.payload));
    bridge.fire('ping', 'first');
    bridge.fire('ping', 'second');
    expect(seen).toEqual(['first']);
    expect(bridge.listeners.get('ping')).toEqual([]);
  });

  it('emit and emitTo go through shell_emit with the target', async () => {
    await emit('check-for-updates');
    await emitTo('main', 'orvak-open-section', 'models');
    await emitTo({ kind: 'Any' }, 'x', 1);
    expect(bridge.calls).toEqual([
      { cmd: 'shell_emit', args: { event: 'check-for-updates', payload: null } },
      { cmd: 'shell_emit', args: { event: 'orvak-open-section', payload: 'models', target: { kind: 'AnyLabel', label: 'main' } } },
      { cmd: 'shell_emit', args: { event: 'x', payload: 1, target: { kind: 'Any' } } },
    ]);
  });

  it('turns targets into their object form', () => {
    expect(eventTarget()).toEqual({ kind: 'Any' });
    expect(eventTarget('notetaker_panel')).toEqual({ kind: 'AnyLabel', label: 'notetaker_panel' });
    expect(eventTarget({ kind: 'Window', label: 'x' })).toEqual({ kind: 'Window', label: 'x' });
  });

  it('typed events use their fixed names, also bound to a window', async () => {
    const seen: unknown[] = [];
    await typedEvents.streamTextEvent.listen((e) => seen.push(e.payload));
    bridge.fire('stream-text-event', { committed: 'a', tentative: 'b' });
    await typedEvents.historyUpdatePayload({ label: 'main' }).emit({ action: 'added', entry: null });
    expect(seen).toEqual([{ committed: 'a', tentative: 'b' }]);
    expect(bridge.calls).toEqual([
      { cmd: 'shell_emit', args: { event: 'history-update-payload', payload: { action: 'added', entry: null }, target: { kind: 'AnyLabel', label: 'main' } } },
    ]);
  });

  it('a failed subscription rejects', async () => {
    bridge.listen = () => {
      throw new Error('event service down');
    };
    await expect(listen('x', () => {})).rejects.toThrow('event service down');
  });
});

describe('channel', () => {
  const send = (channel: Channel<unknown>, message: unknown) => window.__orvak_callback!(channel.id, message);

  it('hands over 1, 2, 0 in order and closes at an early end marker only after the message before it', () => {
    const got: unknown[] = [];
    const channel = new Channel<string>((m) => got.push(m));
    send(channel, { index: 1, message: 'b' });
    send(channel, { index: 3, end: true });
    expect(got).toEqual([]);
    send(channel, { index: 2, message: 'c' });
    expect(channel.closed).toBe(false);
    send(channel, { index: 0, message: 'a' });
    expect(got).toEqual(['a', 'b', 'c']);
    expect(channel.closed).toBe(true);
    send(channel, { index: 3, message: 'late' });
    expect(got).toEqual(['a', 'b', 'c']);
  });

  it('closes at once on an end marker in turn; replaces its handler; its wire form carries the id', () => {
    const first: unknown[] = [];
    const second: unknown[] = [];
    const channel = new Channel<number>();
    send(channel, { index: 0, message: 0 });
    channel.onmessage = (m) => first.push(m);
    send(channel, { index: 1, message: 1 });
    channel.onmessage = (m) => second.push(m);
    send(channel, { index: 2, message: 2 });
    send(channel, { index: 3, end: true });
    expect([first, second, channel.closed]).toEqual([[1], [2], true]);
    expect(JSON.stringify({ onEvent: channel })).toBe(`{"onEvent":"__CHANNEL__:${channel.id}"}`);
  });
});
