import { describe, expect, it } from 'vitest';
import { addSetupFlow, canAdd, paranoidText, setupAction, switchFlow } from './general';

function fakePage(opts: { added?: unknown; listed?: string[]; fail?: string[] } = {}) {
  const log: string[] = [];
  let setups: { configDir: string }[] = [];
  const page = {
    log,
    messages: [] as string[],
    invoke: async (command: string, args: Record<string, unknown> = {}) => {
      log.push(`${command} ${JSON.stringify(args)}`);
      if (opts.fail?.includes(command)) throw `${command} failed`;
      return command === 'add_folder' ? opts.added ?? null : null;
    },
    reload: async () => {
      log.push('reload');
      if (opts.fail?.includes('reload')) throw 'reload failed';
      setups = (opts.listed ?? []).map((configDir) => ({ configDir }));
    },
    setups: () => setups,
    showMessage: (t: string) => {
      page.messages.push(t);
    },
    navigate: (l: unknown) => {
      log.push(`navigate ${JSON.stringify(l)}`);
    },
  };
  return page;
}

describe('addSetupFlow', () => {
  const path = '/h/.claude-work';
  it.each([
    {
      name: 'a folder that becomes a setup opens it',
      opts: { added: path, listed: ['/h/.claude', path] },
      ok: true,
      log: [`add_folder {"path":"${path}"}`, 'reload', `navigate {"kind":"setup","configDir":"${path}","tab":"appearance"}`],
      messages: ['Setup added. Connect its hooks to see its sessions.'],
    },
    {
      name: 'a folder not listed as a setup stays on General, quietly',
      opts: { added: path, listed: ['/h/.claude'] },
      ok: true,
      log: [`add_folder {"path":"${path}"}`, 'reload'],
      messages: [],
    },
    {
      name: 'a refused folder keeps the text',
      opts: { fail: ['add_folder'] },
      ok: false,
      log: [`add_folder {"path":"${path}"}`],
      messages: ['add_folder failed'],
    },
    {
      name: 'a failed reload keeps the text',
      opts: { added: path, fail: ['reload'] },
      ok: false,
      log: [`add_folder {"path":"${path}"}`, 'reload'],
      messages: ['reload failed'],
    },
  ])('$name', async ({ opts, ok, log, messages }) => {
    const page = fakePage(opts);
    expect(await addSetupFlow(page, `  ${path} `)).toBe(ok);
    expect(page.log).toEqual(log);
    expect(page.messages).toEqual(messages);
  });

  it.each([
    ['', false],
    ['   ', false],
    ['\t', false],
    [' ~/.claude ', true],
  ])('can add %j: %s', (typed, want) => expect(canAdd(typed)).toBe(want));
});

describe('switchFlow', () => {
  it.each([
    ['set_autostart', true, [], []],
    ['set_paranoid', false, [], []],
    // the reload still runs, so the switch shows what is stored
    ['set_paranoid', true, ['set_paranoid'], ['set_paranoid failed']],
  ] as const)('%s %s failing %j', async (command, enabled, fail, messages) => {
    const page = fakePage({ fail: [...fail] });
    await switchFlow(page, command, enabled);
    expect(page.log).toEqual([`${command} {"enabled":${enabled}}`, 'reload']);
    expect(page.messages).toEqual(messages);
  });
});

describe('general texts', () => {
  it.each([
    ['connected', null],
    ['needsRepair', 'Repair hooks'],
    ['notConnected', 'Connect'],
  ])('setup action for %s', (status, want) => expect(setupAction(status)).toBe(want));
  it('paranoid descriptions', () => {
    expect(paranoidText(true)).toMatch(/^Allow only for what a pebbler's bubble shows in full\./);
    expect(paranoidText(false)).toMatch(/^Every permission request gets Allow on the pebbler/);
  });
});
