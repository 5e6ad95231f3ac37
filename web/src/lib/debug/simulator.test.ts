import { describe, expect, it } from 'vitest';
import { endEvents, newPebbler, pushLog, scenarios, secondsEntry, sentLine, simSessionId, stepEvents } from './simulator';

const names = (events: { hook_event_name: string }[]) => events.map((e) => e.hook_event_name);

describe('simulated pebblers', () => {
  it.each([
    [1, undefined, 'shop-api-1', '~/.claude-sim-1'],
    [2, 'working-2', 'working-2', '~/.claude-sim-2'],
    [9, undefined, 'shop-api-9', '~/.claude-sim-9'],
    [8, undefined, 'billing-8', '~/.claude-sim-8'],
  ])('number %i named %j', (n, name, want, dir) => {
    const p = newPebbler(n, name);
    expect([p.name, p.configDir, simSessionId(p)]).toEqual([want, dir, `sim-${want}-1`]);
  });

  it('opens a session of the next generation after the last one ended', () => {
    const p = newPebbler(1);
    stepEvents(p, 'spawn:opus');
    stepEvents(p, 'ask');
    expect(endEvents(p)).toEqual([{ session_id: 'sim-shop-api-1-1', hook_event_name: 'SessionEnd', cwd: '/sim/shop-api-1', reason: 'other' }]);
    expect([p.subagents, p.pendingTool]).toEqual([[], '']);
    expect(stepEvents(p, 'start')[0]).toMatchObject({ session_id: 'sim-shop-api-1-2', model: 'claude-opus-5', source: 'startup' });
  });
});

describe('stepEvents', () => {
  it.each([
    ['start', ['SessionStart']],
    ['prompt', ['UserPromptSubmit', 'PreToolUse']],
    ['tool', ['PreToolUse']],
    ['danger', ['PreToolUse']],
    ['idle', ['Notification']],
    ['ask', ['PreToolUse', 'PermissionRequest', 'Notification']],
    ['question', ['PreToolUse', 'PermissionRequest']],
    ['spawn:haiku', ['PreToolUse', 'SubagentStart', 'PostToolUse']],
    ['subagentAsk', []],
    ['subagentDone', []],
    ['finish', ['Stop']],
    ['nonsense', []],
  ])('%s on a fresh pebbler', (step, want) => {
    expect(names(stepEvents(newPebbler(1), step))).toEqual(want);
  });

  it('cycles through four tools with fresh ids', () => {
    const p = newPebbler(1);
    const tools = [1, 2, 3, 4, 5].map(() => stepEvents(p, 'tool')[0]);
    expect(tools.map((e) => [e.tool_name, e.tool_use_id])).toEqual([
      ['Read', 'tool-1'],
      ['Grep', 'tool-2'],
      ['Edit', 'tool-3'],
      ['Bash', 'tool-4'],
      ['Read', 'tool-5'],
    ]);
    expect(tools[0].tool_input).toEqual({ file_path: '/sim/shop-api-1/src/checkout/index.ts' });
  });

  it('spawns, asks from and delivers subagents', () => {
    const p = newPebbler(1);
    const spawn = stepEvents(p, 'spawn:sonnet');
    expect(spawn[2]).toMatchObject({ tool_use_id: 'agent-tool-1', tool_response: { agentId: 'agent-1', resolvedModel: 'claude-sonnet-5' } });
    stepEvents(p, 'spawn:opus');
    const ask = stepEvents(p, 'subagentAsk');
    expect(ask.map((e) => e.agent_id)).toEqual(['agent-1', 'agent-1', 'agent-1']);
    expect(ask[0].tool_use_id).toBe(p.pendingTool);
    expect(stepEvents(p, 'subagentDone')).toMatchObject([{ hook_event_name: 'SubagentStop', agent_id: 'agent-1' }]);
    expect(stepEvents(p, 'stopWithSubagentsOut')[0].background_tasks).toEqual([{ id: 'agent-2', type: 'subagent', status: 'running' }]);
    // one stopped, one running: one stop, two notices, then a bare Stop
    const finish = stepEvents(p, 'finish');
    expect(names(finish)).toEqual(['UserPromptSubmit', 'SubagentStop', 'UserPromptSubmit', 'Stop']);
    expect(finish[0].prompt).toBe(
      '<task-notification>\n<task-id>agent-1</task-id>\n<tool-use-id>agent-tool-1</tool-use-id>\n<status>completed</status>\n</task-notification>',
    );
    expect(finish[3].background_tasks).toEqual([]);
    expect([p.subagents, p.pendingTool]).toEqual([[], '']);
  });

  it('offers fifteen scenarios with the look first where one is given', () => {
    expect(scenarios.map((s) => s.id)).toHaveLength(15);
    expect(scenarios.find((s) => s.id === 'overflow')!.steps.filter((s) => s.startsWith('spawn:'))).toHaveLength(12);
    expect(scenarios.find((s) => s.id === 'pester')!.look).toEqual({ onDone: 'pester', nudgeAfterSec: 5, knockAfterSec: 10 });
  });
});

describe('log', () => {
  it('keeps the newest eight lines, newest first', () => {
    let log: string[] = [];
    for (let i = 1; i <= 9; i++) log = pushLog(log, `line ${i}`);
    expect(log).toHaveLength(8);
    expect([log[0], log[7]]).toEqual(['line 9', 'line 2']);
  });
  it.each([
    [{ changed: true }, 'working-2 · SessionStart'],
    [{ changed: false }, 'working-2 · SessionStart (no change)'],
    [{ error: 'refused' }, 'working-2 · SessionStart failed: refused'],
  ])('%j', (outcome, want) => expect(sentLine('working-2', 'SessionStart', outcome)).toBe(want));
  it.each([
    ['', undefined],
    ['-1', undefined],
    ['abc', undefined],
    ['0', 0],
    ['12', 12],
  ])('seconds %j', (entry, want) => expect(secondsEntry(entry)).toBe(want));
});
