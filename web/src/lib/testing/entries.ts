// Snapshot entries in the shape the app sends, for the page's tests.
import type { Appearance, SessionView, SubagentView } from '../overlay/types';

export const defaultAppearance: Appearance = {
  color: '#D97757', size: 'M', character: 'crab', onDone: 'sleep', sound: false, nudgeAfterSec: 6, knockAfterSec: 14,
  maxVisibleSubagents: 3, sizeByModel: true, subagentBubbles: true, subagentCommands: true, typewriterBubbles: false,
  bubblesOnHover: false, bubbleTextSize: 'small',
};

export function entry(sessionId: string, over: Partial<Omit<SessionView, 'appearance'>> & { appearance?: Partial<Appearance> } = {}): SessionView {
  const { appearance, ...rest } = over;
  return {
    sessionId, configDir: '/home/u/.claude', cwd: `/home/u/src/${sessionId}`, project: sessionId, state: 'working',
    bubble: null, bubbleDanger: false, bubbleSpeech: false, noticedAtMs: null, doneAtMs: null, hushed: false, ask: null,
    moreAsks: 0, claudePid: 4242, family: 'opus', otherModel: null, contextTokens: null, contextLimit: null,
    linesAdded: 0, linesRemoved: 0, subagents: [], hiddenSubagents: 0,
    ...rest,
    appearance: { ...defaultAppearance, ...appearance },
  };
}

export function subagent(toolUseId: string, over: Partial<SubagentView> = {}): SubagentView {
  return {
    toolUseId, family: 'sonnet', state: 'running', bubble: null, bubbleDanger: false, task: null,
    contextTokens: null, contextLimit: null, ...over,
  };
}
