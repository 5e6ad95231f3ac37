// Test page: each route runs one scenario and reports through the title.
const bridge = window.__pebblers;
const params = new URLSearchParams(location.search);
const report = (text) => {
  document.title = text;
  document.getElementById('status').textContent = text.slice(0, 80);
};
const shown = (value) => (value === undefined ? null : typeof value === 'function' ? 'function' : value);
const settle = (promise) => promise.then((value) => ({ ok: shown(value) }), (error) => ({ error, type: typeof error }));

const scenarios = {
  async '/roundtrip'() {
    await bridge.listenOwn('pebblers://snapshot', (e) => report('event:' + JSON.stringify(e.payload)));
    await bridge.listen('app-wide', (e) => report('all:' + JSON.stringify(e.payload)));
    const snapshot = await settle(bridge.invoke('get_snapshot'));
    const answer = await settle(bridge.invoke('answer_ask', { askId: 1, reply: { decision: 'deny' } }));
    const refused = await settle(bridge.invoke('list_settings'));
    const unknown = await settle(bridge.invoke('no_such_command'));
    const later = await settle(bridge.invoke('bench_enabled'));
    const dropped = await settle(bridge.invoke('bench_report', { line: 'x' }));
    report('ready:' + JSON.stringify({ snapshot, answer, refused, unknown, later, dropped }));
  },
  async '/refused'() {
    const out = {};
    for (const name of (params.get('commands') || '').split(',')) out[name] = await settle(bridge.invoke(name, {}));
    out['(listen)'] = await settle(bridge.listen('x', () => {}));
    out['(emit)'] = await settle(bridge.emit('x', 1));
    out['(menu)'] = await settle(bridge.menu([{ text: 'a', enabled: false }]));
    // Titles are cut when long: list what passed, and each distinct refusal.
    const summary = { passed: [], notText: [], errors: {} };
    for (const [name, outcome] of Object.entries(out)) {
      if ('ok' in outcome) summary.passed.push(name);
      else if (outcome.type !== 'string') summary.notText.push(name);
      else summary.errors[outcome.error.replace(name, '{}')] = (summary.errors[outcome.error.replace(name, '{}')] || 0) + 1;
    }
    report('done:' + JSON.stringify(summary));
  },
  async '/navigate'() {
    const opened = window.open('pebblers://localhost/other');
    report('loaded:' + (opened === null ? 'no-window' : 'window'));
    setTimeout(() => {
      location.href = params.get('to');
    }, 0);
    setTimeout(() => report('stayed'), 1500);
  },
  async '/menu'() {
    await bridge.listenOwn('open-menu', async () => {
      const menu = await bridge.menu([
        { text: 'info_<b>row</b>', enabled: false },
        { separator: true },
        { text: 'Choose', action: () => report('chosen') },
      ]);
      await menu.popup();
      report('shown');
    });
    report('menu-ready');
  },
  async '/idle'() {
    report('idle');
  },
  async '/boot'() {
    await bridge.invoke('get_snapshot');
    report('booted');
  },
};

const run = scenarios[location.pathname];
if (run) run().catch((e) => report('failed:' + String(e)));
