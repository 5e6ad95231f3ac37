// Made-up hook events for simulated pebblers, the scenarios that drive one
// straight into a state, and the page's short log.

export type HookEvent = Record<string, unknown> & { session_id: string; hook_event_name: string; cwd: string };

export const modelIds: Record<string, string> = {
  haiku: 'claude-haiku-4-5',
  sonnet: 'claude-sonnet-5',
  opus: 'claude-opus-5',
  fable: 'claude-fable-5-1',
};
export const families = ['haiku', 'sonnet', 'opus', 'fable'] as const;
export const projectNames = ['shop-api', 'dotfiles', 'client-x-web', 'infra', 'docs-site', 'mobile-app', 'data-pipeline', 'billing'];
export const doneBehaviours = ['sleep', 'pester', 'stop'];
export const sizes = ['S', 'M', 'L'];
export const textSizes = ['small', 'medium', 'big', 'huge'];
export const contextChoices: ReadonlyArray<[number, string]> = [
  [20000, '20k tokens'],
  [120000, '120k tokens'],
  [190000, '190k tokens'],
  [700000, '700k (1M window)'],
];
export const lineChoices: ReadonlyArray<[number, number, string]> = [
  [0, 0, 'no edits'],
  [12, 3, '+12 \u22123'],
  [480, 120, '+480 \u2212120'],
  [50000, 2, '+50000 \u22122'],
];
export const optionSwitches: ReadonlyArray<[string, string, boolean]> = [
  ['sound', 'Sound', false],
  ['sizeByModel', 'Size by model', true],
  ['subagentBubbles', 'Subagents speak', true],
  ['subagentCommands', 'Subagent commands', true],
  ['typewriterBubbles', 'Typewriter', true],
  ['bubblesOnHover', 'Bubbles on hover', false],
];

export interface SimSubagent {
  toolUseId: string;
  agentId: string;
  stopped: boolean;
}

export interface SimPebbler {
  name: string;
  configDir: string;
  generation: number;
  counter: number;
  toolIndex: number;
  pendingTool: string;
  subagents: SimSubagent[];
  family: string;
  appearance: Record<string, unknown>;
  contextTokens: number;
  lines: number;
}

/** The n-th simulated pebbler (counting from 1). */
export function newPebbler(n: number, name?: string): SimPebbler {
  return {
    name: name ?? `${projectNames[(n - 1) % projectNames.length]}-${n}`,
    configDir: `~/.claude-sim-${n}`,
    generation: 1,
    counter: 0,
    toolIndex: 0,
    pendingTool: '',
    subagents: [],
    family: 'opus',
    appearance: {},
    contextTokens: 20000,
    lines: 0,
  };
}

export function simSessionId(p: SimPebbler): string {
  return `sim-${p.name}-${p.generation}`;
}

export function simFolder(p: SimPebbler): string {
  return `/sim/${p.name}`;
}

export function nextId(p: SimPebbler, prefix: string): string {
  p.counter += 1;
  return `${prefix}-${p.counter}`;
}

function ev(p: SimPebbler, name: string, fields: Record<string, unknown> = {}): HookEvent {
  return { session_id: simSessionId(p), hook_event_name: name, cwd: simFolder(p), ...fields };
}

export const longCommand = [
  'npx vitest run src/lib/checkout/payment-client.test.ts src/lib/checkout/basket.test.ts',
  'src/lib/checkout/address-form.test.ts --reporter=verbose --coverage --coverage.include=src/lib/checkout',
  "--testNamePattern='refunds a partially captured order when the card issuer declines the second capture'",
].join(' ');

export const questions = [
  {
    question: 'Which framework should the new page use?',
    header: 'Framework',
    multiSelect: false,
    options: [
      { label: 'Svelte', description: 'What the app is already written in' },
      { label: 'React', description: 'A second framework to keep up to date beside the first' },
      { label: 'Plain HTML' },
    ],
  },
  { question: 'What should come with it?', header: 'Extras', multiSelect: true, options: [{ label: 'Tests' }, { label: 'Docs' }] },
];

function toolEvent(p: SimPebbler, extra: Record<string, unknown> = {}): HookEvent {
  const folder = simFolder(p);
  const cycle: Array<[string, Record<string, unknown>]> = [
    ['Read', { file_path: `${folder}/src/checkout/index.ts` }],
    ['Grep', { pattern: 'PaymentClient' }],
    ['Edit', { file_path: `${folder}/src/checkout/index.ts` }],
    ['Bash', { command: 'npm test' }],
  ];
  const [tool_name, tool_input] = cycle[p.toolIndex % 4];
  p.toolIndex += 1;
  return ev(p, 'PreToolUse', { tool_name, tool_use_id: nextId(p, 'tool'), tool_input, ...extra });
}

function askEvents(p: SimPebbler, command: string, extra: Record<string, unknown> = {}): HookEvent[] {
  const tool_input = { command };
  return [
    ev(p, 'PreToolUse', { tool_name: 'Bash', tool_use_id: p.pendingTool, tool_input, ...extra }),
    ev(p, 'PermissionRequest', { tool_name: 'Bash', tool_input, ...extra }),
    ev(p, 'Notification', { notification_type: 'permission_prompt', message: 'Claude needs your permission to use Bash', ...extra }),
  ];
}

export function deliveryEvents(p: SimPebbler, s: SimSubagent): HookEvent[] {
  const out: HookEvent[] = [];
  if (!s.stopped) out.push(ev(p, 'SubagentStop', { agent_id: s.agentId }));
  const prompt = ['<task-notification>', `<task-id>${s.agentId}</task-id>`, `<tool-use-id>${s.toolUseId}</tool-use-id>`, '<status>completed</status>', '</task-notification>'].join('\n');
  out.push(ev(p, 'UserPromptSubmit', { prompt }));
  return out;
}

/** The events of one step, in order; the pebbler's own records change as the step says. */
export function stepEvents(p: SimPebbler, step: string): HookEvent[] {
  const running = () => p.subagents.filter((s) => !s.stopped);
  if (step.startsWith('spawn:')) {
    const family = step.slice('spawn:'.length);
    const k = nextId(p, 'agent').slice('agent-'.length);
    const s = { toolUseId: `agent-tool-${k}`, agentId: `agent-${k}`, stopped: false };
    p.subagents.push(s);
    return [
      ev(p, 'PreToolUse', { tool_name: 'Agent', tool_use_id: s.toolUseId, tool_input: { subagent_type: 'general-purpose', description: `${family} errand` } }),
      ev(p, 'SubagentStart', { agent_id: s.agentId, agent_type: 'general-purpose' }),
      ev(p, 'PostToolUse', {
        tool_name: 'Agent',
        tool_use_id: s.toolUseId,
        tool_response: { agentId: s.agentId, resolvedModel: modelIds[family], isAsync: true, status: 'async_launched' },
      }),
    ];
  }
  switch (step) {
    case 'start':
      return [ev(p, 'SessionStart', { source: 'startup', model: modelIds[p.family] })];
    case 'prompt':
      return [ev(p, 'UserPromptSubmit', { prompt: 'simulated prompt' }), toolEvent(p)];
    case 'tool':
      return [toolEvent(p)];
    case 'danger':
      return [ev(p, 'PreToolUse', { tool_name: 'Bash', tool_use_id: nextId(p, 'tool'), tool_input: { command: 'rm -rf ~/projects/old-site' } })];
    case 'long':
      return [ev(p, 'PreToolUse', { tool_name: 'Bash', tool_use_id: nextId(p, 'tool'), tool_input: { command: longCommand } })];
    case 'idle':
      return [ev(p, 'Notification', { notification_type: 'idle_prompt', message: 'Claude is waiting for your input' })];
    case 'ask':
    case 'dangerAsk':
      p.pendingTool = nextId(p, 'tool');
      return askEvents(p, step === 'ask' ? 'rm build/cache.json' : 'git push --force origin main');
    case 'subagentAsk': {
      const s = running()[0];
      if (!s) return [];
      p.pendingTool = nextId(p, 'tool');
      return askEvents(p, 'rm build/cache.json', { agent_id: s.agentId });
    }
    case 'question': {
      const t = nextId(p, 'tool');
      return [
        ev(p, 'PreToolUse', { tool_name: 'AskUserQuestion', tool_use_id: t, tool_input: { questions } }),
        ev(p, 'PermissionRequest', { tool_name: 'AskUserQuestion', tool_input: { questions } }),
      ];
    }
    case 'subagentTools':
      return running().map((s) => toolEvent(p, { agent_id: s.agentId }));
    case 'subagentDone': {
      const s = running()[0];
      if (!s) return [];
      s.stopped = true;
      return [ev(p, 'SubagentStop', { agent_id: s.agentId })];
    }
    case 'stopWithSubagentsOut':
      return [ev(p, 'Stop', { background_tasks: running().map((s) => ({ id: s.agentId, type: 'subagent', status: 'running' })) })];
    case 'finish': {
      const out = p.subagents.flatMap((s) => deliveryEvents(p, s));
      p.subagents = [];
      p.pendingTool = '';
      out.push(ev(p, 'Stop', { background_tasks: [] }));
      return out;
    }
    default:
      return [];
  }
}

export function approveEvents(p: SimPebbler): HookEvent[] {
  const tool = p.pendingTool;
  p.pendingTool = '';
  return [ev(p, 'PostToolUse', { tool_name: 'Bash', tool_use_id: tool, tool_response: { stdout: '', stderr: '' } })];
}

/** The session ends; the next start opens a session of the next generation. */
export function endEvents(p: SimPebbler): HookEvent[] {
  const out = [ev(p, 'SessionEnd', { reason: 'other' })];
  p.generation += 1;
  p.subagents = [];
  p.pendingTool = '';
  return out;
}

export interface Scenario {
  id: string;
  label: string;
  hint: string;
  steps: string[];
  look?: Record<string, unknown>;
}

const base = ['start', 'prompt'];
const overflow = Array.from({ length: 12 }, (_, i) => `spawn:${families[i % 4]}`);
export const scenarios: Scenario[] = [
  { id: 'idle', label: 'Idle', hint: 'Session open, no turn yet', steps: ['start'] },
  { id: 'working', label: 'Working', hint: 'Mid-turn, reading a file', steps: base },
  { id: 'danger', label: 'Danger bubble', hint: 'Runs rm -rf', steps: [...base, 'danger'] },
  { id: 'long', label: 'Long bubble', hint: 'A command too long to fit', steps: [...base, 'long'] },
  { id: 'ask', label: 'Permission', hint: 'Allow / deny on the shelf', steps: [...base, 'ask'] },
  { id: 'danger-ask', label: 'Dangerous ask', hint: 'Asks to force-push', steps: [...base, 'dangerAsk'] },
  { id: 'question', label: 'Question', hint: 'Two questions, one multi-select', steps: [...base, 'question'] },
  { id: 'subagent-ask', label: 'Subagent asks', hint: 'The ask comes from a helper', steps: [...base, 'spawn:sonnet', 'subagentAsk'] },
  {
    id: 'subagents',
    label: 'Subagents',
    hint: 'One of each family, each talking',
    steps: [...base, 'spawn:haiku', 'spawn:sonnet', 'spawn:opus', 'spawn:fable', 'subagentTools'],
  },
  { id: 'overflow', label: 'Subagent overflow', hint: 'More helpers than the shelf shows', steps: [...base, ...overflow] },
  {
    id: 'waiting-on-subagents',
    label: 'Waiting on helpers',
    hint: 'Turn ended, subagents still out',
    steps: [...base, 'spawn:opus', 'spawn:haiku', 'stopWithSubagentsOut'],
  },
  { id: 'sleep', label: 'Done · sleep', hint: 'Finished, dozes and dreams', steps: [...base, 'finish'], look: { onDone: 'sleep' } },
  {
    id: 'pester',
    label: 'Done · pester',
    hint: 'Hops, nudges at 5 s, knocks at 10 s',
    steps: [...base, 'finish'],
    look: { onDone: 'pester', nudgeAfterSec: 5, knockAfterSec: 10 },
  },
  { id: 'stop', label: 'Done · stop', hint: 'Finished, stands still', steps: [...base, 'finish'], look: { onDone: 'stop' } },
  { id: 'idle-prompt', label: 'Idle prompt', hint: "Finished by Claude's idle notice", steps: [...base, 'idle'] },
];

/** Newest first, at most eight lines. */
export function pushLog(log: readonly string[], line: string): string[] {
  return [line, ...log].slice(0, 8);
}

export function sentLine(name: string, event: string, outcome: { changed: boolean } | { error: string }): string {
  if ('error' in outcome) return `${name} · ${event} failed: ${outcome.error}`;
  return outcome.changed ? `${name} · ${event}` : `${name} · ${event} (no change)`;
}

/** A number field's value when it may be sent: finite and not negative. */
export function secondsEntry(entry: string): number | undefined {
  if (entry.trim() === '') return undefined;
  const n = Number(entry);
  return Number.isFinite(n) && n >= 0 ? n : undefined;
}
