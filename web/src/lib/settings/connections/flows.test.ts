import { describe, expect, it } from 'vitest';
import { copyLabel, copyText, hooksFlow, hooksRow, removeFlow, speechFlow, speechRow, type CopyState, type FlowSetup } from './flows';

// A page that records what a flow does; commands named in `fail` reject with "{command} failed".
function fakePage(setups: FlowSetup[], fail: string[] = []) {
  const log: string[] = [];
  const page = {
    log,
    messages: [] as string[],
    invoke: async (command: string, args: Record<string, unknown>) => {
      log.push(`${command} ${JSON.stringify(args)}`);
      if (fail.includes(command)) throw `${command} failed`;
      return 'connected';
    },
    setups: () => setups,
    showMessage: (t: string) => {
      page.messages.push(t);
    },
    reload: async () => {
      log.push('reload');
    },
    navigate: (l: unknown) => {
      log.push(`navigate ${JSON.stringify(l)}`);
    },
    setSpeechBusy: (d: string, b: boolean) => {
      log.push(`speechBusy ${d} ${b}`);
    },
    setRemoving: (d: string, b: boolean) => {
      log.push(`removing ${d} ${b}`);
    },
  };
  return page;
}

const dir = '/h/.claude';
const setup = (status: string, speechStatus: string, configDir = dir, profile = 'Personal'): FlowSetup => ({ configDir, profile, status, speechStatus });
const cd = JSON.stringify({ configDir: dir });

describe('hooksFlow', () => {
  it.each([
    {
      name: 'connect',
      setups: [setup('notConnected', 'notConnected')],
      connect: true,
      fail: [],
      log: [`connect_setup ${cd}`, 'reload'],
      last: 'Hooks installed. New Claude sessions will show a pebbler.',
    },
    {
      name: 'disconnect without speech',
      setups: [setup('connected', 'notConnected')],
      connect: false,
      fail: [],
      log: [`disconnect_setup ${cd}`, 'reload'],
      last: 'Hooks removed.',
    },
    {
      name: 'disconnect takes connected speech along',
      setups: [setup('connected', 'connected')],
      connect: false,
      fail: [],
      log: [
        `disconnect_setup ${cd}`,
        `speechBusy ${dir} true`,
        `connect_speech ${JSON.stringify({ configDir: dir, wanted: false })}`,
        `speechBusy ${dir} false`,
        'reload',
        'reload',
      ],
      last: 'Hooks and speech removed.',
    },
    {
      name: 'disconnect takes speech needing repair along, which fails',
      setups: [setup('connected', 'needsRepair')],
      connect: false,
      fail: ['connect_speech'],
      log: [
        `disconnect_setup ${cd}`,
        `speechBusy ${dir} true`,
        `connect_speech ${JSON.stringify({ configDir: dir, wanted: false })}`,
        `speechBusy ${dir} false`,
        'reload',
        'reload',
      ],
      last: 'Hooks removed, but speech could not be disconnected: connect_speech failed',
    },
    {
      name: 'foreign speech is not ours to remove',
      setups: [setup('connected', 'foreign')],
      connect: false,
      fail: [],
      log: [`disconnect_setup ${cd}`, 'reload'],
      last: 'Hooks removed.',
    },
    {
      name: 'a failed disconnect leaves speech alone',
      setups: [setup('connected', 'connected')],
      connect: false,
      fail: ['disconnect_setup'],
      log: [`disconnect_setup ${cd}`, 'reload'],
      last: 'disconnect_setup failed',
    },
    {
      name: 'a failed connect',
      setups: [setup('notConnected', 'notConnected')],
      connect: true,
      fail: ['connect_setup'],
      log: [`connect_setup ${cd}`, 'reload'],
      last: 'connect_setup failed',
    },
  ])('$name', async ({ setups, connect, fail, log, last }) => {
    const page = fakePage(setups, fail);
    await hooksFlow(page, dir, connect);
    expect(page.log).toEqual(log);
    expect(page.messages.at(-1)).toBe(last);
  });

  it('shows a failed reload', async () => {
    const page = fakePage([setup('notConnected', 'notConnected')]);
    page.reload = async () => {
      throw 'list failed';
    };
    await hooksFlow(page, dir, true);
    expect(page.messages).toEqual(['Hooks installed. New Claude sessions will show a pebbler.', 'list failed']);
  });
});

describe("the messages name the setup's agent", () => {
  it.each([
    ['claude', 'Claude'],
    ['codex', 'Codex'],
    ['gemini', 'Gemini'],
    [undefined, 'Claude'],
  ])('%s', async (agent, word) => {
    const page = fakePage([{ ...setup('notConnected', 'notConnected'), agent }]);
    await hooksFlow(page, dir, true);
    expect(page.messages.at(-1)).toBe(`Hooks installed. New ${word} sessions will show a pebbler.`);
    await speechFlow(page, dir, true);
    expect(page.messages.at(-1)).toBe(`Speech connected. New ${word} sessions can talk through their pebbler.`);
  });
});

describe('speechFlow', () => {
  it.each([
    [true, [], null, ['Connecting speech…', 'Speech connected. New Claude sessions can talk through their pebbler.']],
    [false, [], null, ['Disconnecting speech…', 'Speech disconnected.']],
    [true, ['connect_speech'], 'connect_speech failed', ['Connecting speech…', 'connect_speech failed']],
  ])('wanted %s failing %j', async (wanted, fail, result, messages) => {
    const page = fakePage([setup('connected', 'notConnected')], fail);
    expect(await speechFlow(page, dir, wanted)).toBe(result);
    expect(page.messages).toEqual(messages);
    // busy until the answer, and the reload comes after the busy mark is gone
    expect(page.log).toEqual([
      `speechBusy ${dir} true`,
      `connect_speech ${JSON.stringify({ configDir: dir, wanted })}`,
      `speechBusy ${dir} false`,
      'reload',
    ]);
  });
});

describe('removeFlow', () => {
  const second = setup('connected', 'notConnected', '/h/.claude-work', 'Work');
  const removeLog = (...middle: string[]) => [`removing ${dir} true`, ...middle, `removing ${dir} false`, 'reload'];
  it.each([
    {
      name: 'nothing connected: only remove_setup',
      setups: [setup('notConnected', 'notConnected'), second],
      fail: [],
      log: removeLog(`remove_setup ${cd}`, `navigate ${JSON.stringify({ kind: 'setup', configDir: second.configDir, tab: 'appearance' })}`),
      last: 'Personal removed. Its files are untouched; add the folder again to bring it back.',
    },
    {
      name: 'the only setup: speech, hooks, removal, then General',
      setups: [setup('needsRepair', 'connected')],
      fail: [],
      log: removeLog(
        `speechBusy ${dir} true`,
        `connect_speech ${JSON.stringify({ configDir: dir, wanted: false })}`,
        `speechBusy ${dir} false`,
        'reload',
        `disconnect_setup ${cd}`,
        `remove_setup ${cd}`,
        `navigate ${JSON.stringify({ kind: 'general' })}`,
      ),
      last: 'Personal removed. Its files are untouched; add the folder again to bring it back.',
    },
    {
      name: 'a failed speech disconnect stops the removal',
      setups: [setup('connected', 'connected')],
      fail: ['connect_speech'],
      log: removeLog(`speechBusy ${dir} true`, `connect_speech ${JSON.stringify({ configDir: dir, wanted: false })}`, `speechBusy ${dir} false`, 'reload'),
      last: 'connect_speech failed',
    },
    {
      name: 'a failed hook disconnect stops before removing',
      setups: [setup('connected', 'notConnected')],
      fail: ['disconnect_setup'],
      log: removeLog(`disconnect_setup ${cd}`),
      last: 'disconnect_setup failed',
    },
    {
      name: 'a failed removal does not navigate',
      setups: [setup('connected', 'foreign'), second],
      fail: ['remove_setup'],
      log: removeLog(`disconnect_setup ${cd}`, `remove_setup ${cd}`),
      last: 'remove_setup failed',
    },
  ])('$name', async ({ setups, fail, log, last }) => {
    const page = fakePage(setups, fail);
    await removeFlow(page, dir);
    expect(page.log).toEqual(log);
    expect(page.messages.at(-1)).toBe(last);
  });

  it('does nothing for a setup no longer listed', async () => {
    const page = fakePage([second]);
    await removeFlow(page, dir);
    expect(page.log).toEqual([]);
    expect(page.messages).toEqual([]);
  });
});

describe('panel rows', () => {
  it.each([
    ['claude-code', 'connected', 'Let the pebbler follow what Claude is doing. ', 'Connected', 'Disconnect', false],
    ['claude-code', 'needsRepair', 'Let the pebbler follow what Claude is doing. ', 'Needs repair', 'Repair', true],
    ['claude-code', 'notConnected', 'Let the pebbler follow what Claude is doing. ', 'Not connected', 'Connect', true],
    ['', 'whatever', 'Let the pebbler follow what Claude is doing. ', 'Not connected', 'Connect', true],
    ['codex', 'connected', 'Let the pebbler follow what Codex is doing. Run /hooks in Codex once to trust them.', 'Connected', 'Disconnect', false],
    ['codex', 'needsRepair', 'Let the pebbler follow what Codex is doing. Run /hooks in Codex once to trust them.', 'Needs repair', 'Repair', true],
    ['codex', 'notConnected', 'Let the pebbler follow what Codex is doing. ', 'Not connected', 'Connect', true],
    ['gemini', 'connected', 'Let the pebbler follow what Gemini is doing. ', 'Connected', 'Disconnect', false],
  ])('hooks of %j %s', (agent, hooks, description, pill, label, wanted) => {
    const row = hooksRow(agent, hooks);
    expect(row).toMatchObject({ description, pill, button: { label, wanted, disabled: false } });
  });

  const blockedText = 'Connect the hooks first: speech travels over them.';
  const open = 'Let Claude speak through the pebbler.';
  it.each([
    ['notConnected', 'notConnected', false, blockedText, 'Not connected', { label: 'Connect', wanted: true, disabled: true }],
    ['needsRepair', 'notConnected', false, blockedText, 'Not connected', { label: 'Connect', wanted: true, disabled: true }],
    ['connected', 'notConnected', false, open, 'Not connected', { label: 'Connect', wanted: true, disabled: false }],
    ['connected', 'notConnected', true, open, 'Not connected', { label: 'Connect', wanted: true, disabled: true }],
    // repair is never blocked by the hooks
    ['notConnected', 'needsRepair', false, open, 'Needs repair', { label: 'Repair', wanted: true, disabled: false }],
    ['notConnected', 'needsRepair', true, open, 'Needs repair', { label: 'Repair', wanted: true, disabled: true }],
    ['connected', 'connected', false, open, 'Connected', { label: 'Disconnect', wanted: false, disabled: false }],
    ['connected', 'connected', true, open, 'Connected', { label: 'Disconnect', wanted: false, disabled: true }],
    ['connected', 'foreign', false, 'Another MCP server in this setup is already named pebblers-overlay.', 'Name taken', null],
    ['notConnected', 'foreign', false, 'Another MCP server in this setup is already named pebblers-overlay.', 'Name taken', null],
  ])('speech with hooks %s, speech %s, busy %s', (hooks, speech, busy, description, pill, button) => {
    const row = speechRow('claude-code', hooks, speech, busy);
    expect(row.description).toBe(description);
    expect(row.pill).toBe(pill);
    if (button === null) expect(row.button).toBeNull();
    else expect(row.button).toMatchObject(button);
  });
});

describe('copyText', () => {
  it.each([
    ['a working clipboard', async () => {}, 'copied', 'Copied'],
    ['no clipboard access', async () => Promise.reject(new Error('denied')), 'failed', "Couldn't copy"],
  ])('%s', async (_name, write, state, label) => {
    const states: CopyState[] = [];
    const timers: number[] = [];
    let fire = () => {};
    await copyText('/usr/bin/pebbbblers', write, (s) => states.push(s), (fn, ms) => {
      timers.push(ms);
      fire = fn;
    });
    expect(states).toEqual([state]);
    expect(copyLabel(states[0])).toBe(label);
    expect(timers).toEqual([2000]);
    fire();
    expect(copyLabel(states.at(-1)!)).toBe('Copy');
  });
});
