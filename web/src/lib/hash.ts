/** FNV-1a over the text's UTF-16 code units, as a number in [0, 1). */
export function hashUnit(text: string): number {
  return fnv1a(text) / 4294967296;
}

/** FNV-1a 32-bit over UTF-16 code units, unsigned. */
export function fnv1a(text: string): number {
  let h = 0x811c9dc5;
  for (let i = 0; i < text.length; i++) h = Math.imul(h ^ text.charCodeAt(i), 0x01000193) >>> 0;
  return h;
}
