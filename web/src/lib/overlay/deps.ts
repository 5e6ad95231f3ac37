export function bubbleFill(color: string, dark: boolean): string {
  if (!dark) return color;
  if (color === '#FAF9F5') return '#2E2D2A';
  if (color === '#E3E1DB') return '#44423E';
  return color;
}
