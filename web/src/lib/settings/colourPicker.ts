// The colour picker's state apart from its drawing: hue, saturation and value,
// the hex field's text, and the one pending commit after keys and typing.
import { hexToHsv, hsvToHex, normalizeHex } from '../colors';

export const startColour = '#D97757';
export const commitDelayMs = 400;
const maxHue = 359.9;

export interface PickerHooks {
  onlive(colour: string): void;
  oncommit(colour: string): void;
  setTimer(fn: () => void, ms: number): unknown;
  clearTimer(handle: unknown): void;
}

const clamp01 = (x: number) => Math.min(1, Math.max(0, x));
const sixDigits = /^#?[0-9a-fA-F]{6}$/;

export class PickerState {
  h = 0;
  s = 0;
  v = 0;
  colour: string;
  hexText: string;
  dragging = false;
  lastValue: string;
  private pending: string | null = null;
  private timer: unknown = null;

  constructor(
    value: string,
    private readonly hooks: PickerHooks,
  ) {
    const c = normalizeHex(value) ?? startColour;
    this.colour = c;
    this.hexText = c;
    this.lastValue = c;
    this.setHsv(c);
  }

  private setHsv(colour: string): void {
    const { h, s, v } = hexToHsv(colour);
    this.h = h;
    this.s = s;
    this.v = v;
  }

  get hexValid(): boolean {
    return normalizeHex(this.hexText) !== null;
  }

  get pureHue(): string {
    return hsvToHex(this.h, 1, 1);
  }

  private take(h: number, s: number, v: number): void {
    this.h = h;
    this.s = s;
    this.v = v;
    this.colour = hsvToHex(h, s, v);
    this.hexText = this.colour;
    this.hooks.onlive(this.colour);
  }

  private takeColour(colour: string): void {
    this.setHsv(colour);
    this.colour = colour;
    this.hexText = colour;
    this.hooks.onlive(colour);
  }

  schedule(): void {
    this.pending = this.colour;
    if (this.timer !== null) this.hooks.clearTimer(this.timer);
    this.timer = this.hooks.setTimer(() => this.flush(), commitDelayMs);
  }

  flush(): void {
    if (this.timer !== null) this.hooks.clearTimer(this.timer);
    this.timer = null;
    const c = this.pending;
    this.pending = null;
    if (c !== null) this.hooks.oncommit(c);
  }

  /** Square position as fractions of its width and height. */
  squareAt(fx: number, fy: number): void {
    this.take(this.h, clamp01(fx), 1 - clamp01(fy));
  }

  hueAt(fx: number): void {
    this.take(Math.min(maxHue, clamp01(fx) * 360), this.s, this.v);
  }

  pointerDown(apply: () => void): void {
    this.dragging = true;
    apply();
  }

  pointerMove(apply: () => void): void {
    if (this.dragging) apply();
  }

  pointerUp(apply: () => void): void {
    if (!this.dragging) return;
    this.dragging = false;
    apply();
    this.hooks.oncommit(this.colour);
  }

  /** Arrow keys on the square; true when the key was taken. */
  squareKey(key: string, shift: boolean): boolean {
    const step = shift ? 0.1 : 0.02;
    let { s, v } = this;
    if (key === 'ArrowLeft') s -= step;
    else if (key === 'ArrowRight') s += step;
    else if (key === 'ArrowUp') v += step;
    else if (key === 'ArrowDown') v -= step;
    else return false;
    this.take(this.h, clamp01(s), clamp01(v));
    this.schedule();
    return true;
  }

  hueKey(key: string, shift: boolean): boolean {
    const step = shift ? 15 : 2;
    let h = this.h;
    if (key === 'ArrowLeft' || key === 'ArrowDown') h -= step;
    else if (key === 'ArrowRight' || key === 'ArrowUp') h += step;
    else return false;
    this.take(Math.min(maxHue, Math.max(0, h)), this.s, this.v);
    this.schedule();
    return true;
  }

  /** Typing: six digits are taken at once; three wait until the field is left. */
  hexInput(text: string): void {
    this.hexText = text;
    const t = text.trim();
    if (!sixDigits.test(t)) return;
    const c = normalizeHex(t);
    if (!c) return;
    this.takeColour(c);
    this.hexText = text;
    this.schedule();
  }

  hexLeave(): void {
    const c = normalizeHex(this.hexText);
    if (c && c !== this.colour) {
      this.takeColour(c);
      this.schedule();
    }
    this.hexText = c ?? this.colour;
    this.flush();
  }

  /** The system dialog's live input: shown, never committed. */
  dialogInput(text: string): void {
    const c = normalizeHex(text);
    if (c) this.takeColour(c);
  }

  dialogChange(text: string): void {
    const c = normalizeHex(text);
    if (c) this.hooks.oncommit(c);
  }

  /** A new value from outside; true when the picker now shows it. */
  follow(value: string): boolean {
    const c = normalizeHex(value);
    if (!c || c === this.lastValue) return false;
    this.lastValue = c;
    if (this.dragging || c === this.colour) return false;
    this.setHsv(c);
    this.colour = c;
    this.hexText = c;
    return true;
  }
}

/** A colour shown while it is being picked, held with the patch it was picked under. */
export interface LiveColour {
  colour: string;
  under: object;
}

/** The live colour lapses as soon as the layer's patch changes (a save, a reload, a cancelled system dialog). */
export function liveColourShown(live: LiveColour | null, patch: object): string | null {
  return live !== null && live.under === patch ? live.colour : null;
}
