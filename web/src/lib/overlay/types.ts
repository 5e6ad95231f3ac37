// The session entries of the snapshot, as the overlay reads them.
import type { Ask } from '../ask/ask';

export type SessionState = 'idle' | 'working' | 'needsYou' | 'done' | 'leaving' | 'gone';
export type Family = 'haiku' | 'sonnet' | 'opus' | 'fable';
export type Size = 'S' | 'M' | 'L';

export interface Appearance {
  color: string;
  size: Size;
  character: string;
  onDone: string;
  sound: boolean;
  nudgeAfterSec: number;
  knockAfterSec: number;
  maxVisibleSubagents: number;
  sizeByModel: boolean;
  subagentBubbles: boolean;
  subagentCommands: boolean;
  typewriterBubbles: boolean;
  bubblesOnHover: boolean;
  bubbleTextSize: string;
}

export interface SubagentView {
  toolUseId: string;
  family: Family;
  state: 'running' | 'done';
  bubble: string | null;
  bubbleDanger: boolean;
  task: string | null;
  contextTokens: number | null;
  contextLimit: number | null;
}

export interface SessionView {
  sessionId: string;
  configDir: string;
  cwd: string;
  project: string;
  state: SessionState;
  bubble: string | null;
  bubbleDanger: boolean;
  bubbleSpeech: boolean;
  noticedAtMs: number | null;
  doneAtMs: number | null;
  hushed: boolean;
  ask: Ask | null;
  moreAsks: number;
  claudePid: number | null;
  family: Family | null;
  otherModel: string | null;
  contextTokens: number | null;
  contextLimit: number | null;
  linesAdded: number;
  linesRemoved: number;
  subagents: SubagentView[];
  hiddenSubagents: number;
  appearance: Appearance;
}

export interface Snapshot {
  pebblers: SessionView[];
}

export type { Look } from '../looks';
