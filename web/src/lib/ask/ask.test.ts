import { describe, expect, it } from 'vitest';
import { countLines } from '../bubbles/textLayout';
import {
  askAdvances, askFace, askLineChars, askSignature, emptyProgress, fitAsk, hideUnseenAllow, measureAsk, moreAsksText, PressGuard,
  pressAskButton, type Ask, type AskButton, type Progress,
} from './ask';

const permission = (over: Partial<Ask> = {}): Ask => ({
  id: 7, tool: 'Bash', text: 'rm -rf build', danger: true, allowable: true, allowUnseen: true, questions: [], fromSubagent: false, ...over,
});

const twoQuestions = (): Ask => permission({
  tool: 'AskUserQuestion', text: 'Which framework?', danger: false,
  questions: [
    { question: 'Which parts?', header: 'Parts', multiSelect: true, options: [{ label: 'Svelte' }, { label: 'Kit', description: 'routing' }, { label: 'Vite' }] },
    { question: 'Which colour?', header: 'Colour', multiSelect: false, options: [{ label: 'Red' }, { label: 'Blue' }] },
  ],
});

const labels = (rows: AskButton[][]) => rows.map((r) => r.map((b) => b.label));

describe('askFace', () => {
  it.each<[string, Partial<Ask>, boolean, string, string[][]]>([
    ['permission', {}, false, 'Claude wants to use Bash', [['Allow', 'Deny']]],
    ['subagent', { fromSubagent: true, tool: 'Write' }, false, 'Subagent wants to use Write', [['Allow', 'Deny']]],
    ['not allowable, paranoid', { allowable: false, allowUnseen: false }, false, 'Review in the terminal', [['Deny']]],
    ['not allowable, unseen accepted', { allowable: false, allowUnseen: true }, false, 'Claude wants to use Bash', [['Allow', 'Deny']]],
    ['review asked, paranoid', { allowUnseen: false }, true, 'Review in the terminal', [['Deny']]],
    ['review asked, unseen accepted', { allowUnseen: true }, true, 'Claude wants to use Bash', [['Allow', 'Deny']]],
    ['question without questions', { tool: 'AskUserQuestion' }, false, 'Answer in the terminal', []],
  ])('%s', (_name, over, review, header, rows) => {
    const face = askFace(permission(over), emptyProgress, review);
    expect(face.header).toBe(header);
    expect(face.text).toBe('rm -rf build');
    expect(labels(face.rows)).toEqual(rows);
  });

  it('walks a two-question ask', () => {
    const ask = twoQuestions();
    let face = askFace(ask, emptyProgress);
    expect(face.header).toBe('Parts · 1/2');
    expect(face.text).toBe('Which parts?');
    expect(labels(face.rows)).toEqual([['Svelte'], ['Kit'], ['Vite'], ['Next']]);
    expect(face.rows[3][0]).toMatchObject({ kind: 'send', ready: false });
    expect(face.rows[1][0]).toMatchObject({ description: 'routing', toggle: true, ticked: false });
    expect('description' in face.rows[0][0]).toBe(false);

    let p: Progress = emptyProgress;
    const press = (b: AskButton) => {
      const r = pressAskButton(ask, p, b);
      if ('progress' in r) p = r.progress;
      return r;
    };
    press(face.rows[2][0]);
    press(face.rows[0][0]);
    expect(p.ticked).toEqual([0, 2]);
    press(face.rows[2][0]);
    expect(p.ticked).toEqual([0]);
    press(face.rows[2][0]);
    face = askFace(ask, p);
    expect(face.rows[3][0]).toMatchObject({ ready: true, label: 'Next' });
    expect(face.rows[0][0]).toMatchObject({ ticked: true });
    press(face.rows[3][0]);
    expect(p).toEqual({ picks: [[0, 2]], ticked: [] });
    face = askFace(ask, p);
    expect(face.header).toBe('Colour · 2/2');
    expect(labels(face.rows)).toEqual([['Red'], ['Blue']]);
    expect(press(face.rows[1][0])).toEqual({ reply: { decision: 'answer', answers: [[0, 2], [1]] } });
  });

  it('a multi-select last question has Send; Send with nothing ticked does nothing', () => {
    const ask = permission({ tool: 'AskUserQuestion', questions: [{ question: 'q', header: 'H', multiSelect: true, options: [{ label: 'a' }] }] });
    const face = askFace(ask, emptyProgress);
    expect(face.header).toBe('H');
    expect(face.rows[1][0]).toMatchObject({ kind: 'send', label: 'Send' });
    expect(pressAskButton(ask, emptyProgress, face.rows[1][0])).toEqual({ progress: emptyProgress });
  });
});

describe('pressAskButton', () => {
  it.each<[AskButton, unknown]>([
    [{ kind: 'allow', label: 'Allow' }, { reply: { decision: 'allow' } }],
    [{ kind: 'deny', label: 'Deny' }, { reply: { decision: 'deny' } }],
    [{ kind: 'option', label: 'x', index: 0, toggle: false, ticked: false }, { progress: emptyProgress }],
  ])('%j on a permission request', (button, result) => {
    expect(pressAskButton(permission(), emptyProgress, button)).toEqual(result);
  });

  it('one single-select question answers at the first press', () => {
    const ask = permission({ tool: 'AskUserQuestion', questions: [{ question: 'q', header: 'H', multiSelect: false, options: [{ label: 'a' }, { label: 'b' }] }] });
    const b = askFace(ask, emptyProgress).rows[1][0];
    expect(pressAskButton(ask, emptyProgress, b)).toEqual({ reply: { decision: 'answer', answers: [[1]] } });
  });

  it('never answers allowUnseen', () => {
    for (const over of [{}, { allowUnseen: false }, { allowable: false }]) {
      for (const row of askFace(permission(over), emptyProgress).rows) {
        for (const b of row) {
          const r = pressAskButton(permission(over), emptyProgress, b);
          if ('reply' in r) expect(r.reply.decision).not.toBe('allowUnseen');
        }
      }
    }
  });
});

describe('unseen text', () => {
  it('hideUnseenAllow swaps only a face with Allow when unseen calls are refused', () => {
    const face = askFace(permission(), emptyProgress);
    expect(hideUnseenAllow(face, true)).toBe(face);
    expect(labels(hideUnseenAllow(face, false).rows)).toEqual([['Deny']]);
    const q = askFace(twoQuestions(), emptyProgress);
    expect(hideUnseenAllow(q, false)).toBe(q);
  });

  it('a call too long for the panel loses Allow in paranoid mode only', () => {
    const long = 'x '.repeat(3000);
    const paranoid = fitAsk(permission({ text: long, allowUnseen: false }), emptyProgress, 7.2, undefined, 300);
    expect(paranoid.face.header).toBe('Review in the terminal');
    expect(labels(paranoid.face.rows)).toEqual([['Deny']]);
    const relaxed = fitAsk(permission({ text: long }), emptyProgress, 7.2, undefined, 300);
    expect(relaxed.face.header).toBe('Claude wants to use Bash');
    const short = fitAsk(permission({ allowUnseen: false }), emptyProgress, 7.2, undefined, 300);
    expect(short.face.header).toBe('Claude wants to use Bash');
  });

  it('counts the lines the text needs with its line breaks', () => {
    const text = Array.from({ length: 25 }, (_, i) => `line ${i}`).join('\n');
    const fit = fitAsk(permission({ text, allowUnseen: false }), emptyProgress, 7.2, undefined);
    expect(fit.box.lines).toBe(20);
    expect(fit.face.header).toBe('Review in the terminal');
  });

  it('askLineChars', () => {
    expect(askLineChars(7.2)).toBe(Math.floor(432 / 7.8));
    expect(askLineChars(1e9)).toBe(1);
  });
});

describe('measureAsk', () => {
  it('permission panel', () => {
    // text 12 cells at 7.8 px; Allow/Deny row = 67 + 63 + 8 + 28 = 166 -> 200 wide
    const box = measureAsk(askFace(permission(), emptyProgress), 7.2, undefined);
    expect(box).toEqual({ width: 200, lines: 1, height: 20 + 17 + 12 + 33 });
  });

  it('the further-asks note counts into the header', () => {
    const face = { header: '', text: 'x', rows: [] };
    expect(measureAsk(face, 7.2, undefined).height).toBe(20 + 17);
    expect(measureAsk(face, 7.2, '+2 more').height).toBe(20 + 17 + 12);
  });

  it('a described option and a long label take more height', () => {
    const face = {
      header: 'H', text: 't',
      rows: [[{ kind: 'option' as const, label: 'a', description: 'd '.repeat(200), index: 0, toggle: false, ticked: false }],
        [{ kind: 'option' as const, label: 'y'.repeat(100), index: 1, toggle: true, ticked: false }]],
    };
    const box = measureAsk(face, 7.2, undefined);
    expect(box.width).toBe(460);
    // at 51 cells a line the label "✓ yyy…" takes the tick's line and two cut lines
    expect(box.height).toBe(20 + 12 + 17 + (40 + 14 * 3) + (33 + 17 * 2));
  });

  it('text lines allowed by the room stay within 2 and 20', () => {
    const face = { header: 'H', text: 'word '.repeat(1000), rows: [] };
    expect(measureAsk(face, 7.2, undefined, 10).lines).toBe(2);
    expect(measureAsk(face, 7.2, undefined, 32 + 17 * 5).lines).toBe(5);
    expect(measureAsk(face, 7.2, undefined, 1e6).lines).toBe(20);
  });

  it('moreAsksText', () => {
    expect(moreAsksText(2)).toBe('+2 more');
    expect(moreAsksText(0)).toBeUndefined();
  });
});

describe('signature and press guard', () => {
  it('ticking keeps the signature, moving on changes it', () => {
    const ask = twoQuestions();
    const s0 = askSignature(ask, emptyProgress, askFace(ask, emptyProgress));
    const ticked = { picks: [], ticked: [1] };
    expect(askSignature(ask, ticked, askFace(ask, ticked))).toBe(s0);
    const next = { picks: [[1]], ticked: [] };
    expect(askSignature(ask, next, askFace(ask, next))).not.toBe(s0);
    expect(JSON.parse(s0)).toEqual([7, 0, 'Parts · 1/2', ['option:Svelte', 'option:Kit', 'option:Vite', 'send:Next']]);
  });

  it.each<[string, Array<[string, number, number, number]>, string, number, boolean]>([
    ['too early', [['s', 0, 0, 0]], 's', 399, false],
    ['after 400 ms', [['s', 0, 0, 0]], 's', 400, true],
    ['another signature', [['s', 0, 0, 0]], 't', 1000, false],
    ['new page', [['s', 0, 0, 0], ['t', 0, 0, 500]], 't', 899, false],
    ['new page, later', [['s', 0, 0, 0], ['t', 0, 0, 500]], 't', 900, true],
    ['moved 4 px', [['s', 0, 0, 0], ['s', 4, -4, 300]], 's', 400, true],
    ['moved 5 px', [['s', 0, 0, 0], ['s', 5, 0, 300]], 's', 400, false],
    ['crept up in small steps', [['s', 0, 0, 0], ['s', 3, 0, 100], ['s', 6, 0, 200]], 's', 500, false],
    ['never shown', [], 's', 1000, false],
  ])('%s', (_name, shows, sig, now, ok) => {
    const g = new PressGuard();
    for (const [s, left, bottom, t] of shows) g.show('k', s, { left, bottom }, t);
    expect(g.accepts('k', sig, now)).toBe(ok);
  });

  it('keep drops panels that are gone', () => {
    const g = new PressGuard();
    g.show('a', 's', { left: 0, bottom: 0 }, 0);
    g.show('b', 's', { left: 0, bottom: 0 }, 0);
    g.keep(['b']);
    expect(g.accepts('a', 's', 1000)).toBe(false);
    expect(g.accepts('b', 's', 1000)).toBe(true);
  });
});

// The stock Debian monospace face hinted as WebKit draws it: 7 px a cell at
// 12 px, 8 px at 13 px, 7 px at 11 px. The 13 px face is not the 12 px one scaled.
const hinted = { text: 8, label: 8, description: 7 };

describe('measuring with the faces as drawn', () => {
  const commands: Array<[string, string]> = [
    ['short', 'touch allowed.txt'],
    ['push', 'git push origin main'],
    ['forty', 'git log --oneline --graph --decorate -20'],
    ['one cell past a line', 'x'.repeat(54) + ' y'],
    ['two hundred', 'find . -name x -print0 | xargs -0 rm -f && git clean -fdx && git reset --hard origin/main && '.repeat(2) + 'npm ci && npm run build -- --mode production'],
    ['several lines', 'set -e\ncd /srv/shop-api\ngit fetch origin\nnpm ci\nnpm run build'],
    ['dangerous', 'rm -rf ./build && sudo rm -rf /var/cache/shop'],
  ];

  it.each(commands)('%s: the box holds every line the text takes as drawn, and keeps Allow in paranoid mode', (_name, text) => {
    const fit = fitAsk(permission({ text, allowUnseen: false }), emptyProgress, hinted, undefined, 400);
    const drawnLines = countLines(text, Math.floor((460 - 28) / 8), true);
    expect(fit.box.lines).toBeGreaterThanOrEqual(drawnLines);
    expect(fit.face.header).toBe('Claude wants to use Bash');
    // A text that takes one line fits the panel's inner width as drawn.
    if (drawnLines === 1) expect(fit.box.width - 28).toBeGreaterThanOrEqual(Array.from(text).length * 8);
  });

  it('a text the 13/12 scaling would squeeze onto one line too few is measured as drawn', () => {
    // 55 cells: 432 px holds 57 cells at 7 x 13/12 px but only 54 at 8 px.
    const text = 'y'.repeat(55);
    expect(measureAsk({ header: 'H', text, rows: [] }, 7, undefined).lines).toBe(1);
    expect(measureAsk({ header: 'H', text, rows: [] }, hinted, undefined).lines).toBe(2);
    expect(askLineChars(hinted)).toBe(54);
  });

  it('button labels are measured in their own face', () => {
    const face = { header: 'H', text: 't', rows: [[{ kind: 'option' as const, label: 'z'.repeat(30), index: 0, toggle: false, ticked: false }]] };
    expect(measureAsk(face, { ...hinted, label: 9 }, undefined).width).toBe(30 * 9 + 27 + 28);
  });

  it.each<[string, Map<string, number> | undefined, number, { text: number; label: number; description: number }]>([
    ['nothing measured: the 12 px advance scaled', undefined, 1, { text: 7.8, label: 7.8, description: 6.6 }],
    ['measured at the zoom', new Map([['ask@1.5', 8.5], ['askLabel@1.5', 8.75], ['askDescription@1.5', 7.25], ['ask@1', 8]]), 1.5,
      { text: 8.5, label: 8.75, description: 7.25 }],
    ['another zoom falls back', new Map([['ask@1', 8]]), 1.15, { text: 7.8, label: 7.8, description: 6.6 }],
  ])('askAdvances: %s', (_name, advances, zoom, want) => {
    const got = askAdvances(advances, zoom, 7.2);
    expect(got.text).toBeCloseTo(want.text, 9);
    expect(got.label).toBeCloseTo(want.label, 9);
    expect(got.description).toBeCloseTo(want.description, 9);
  });
});
