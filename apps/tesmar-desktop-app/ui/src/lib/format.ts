// Text helpers for names, clocks, sizes and shares shown on the page.

// Where the last part of a path begins. The program runs on Linux, where only "/" parts folders:
// a "\" is part of a name.
function nameStart(path: string): number {
  return path.lastIndexOf("/") + 1;
}

export function baseName(path: string): string {
  return path.slice(nameStart(path));
}

export function formatClock(seconds: number): string {
  const whole = Math.floor(seconds / 60);
  const rest = Math.floor(seconds % 60);
  return `${whole}:${String(rest).padStart(2, "0")}`;
}

export function formatBytes(bytes: number): string {
  if (bytes >= 1e9) return `${(bytes / 1e9).toFixed(1)} GB`;
  if (bytes >= 1e6) return `${Math.round(bytes / 1e6)} MB`;
  return `${Math.round(bytes / 1000)} KB`;
}

export function formatPercent(progress: number | null | undefined): string {
  if (progress === null || progress === undefined) return "…";
  return `${Math.round(progress * 100)}%`;
}

// The longest name a folder entry may have, in UTF-8 bytes.
const NAME_MAX = 255;
const REPORT_ENDING = " (voice analysis).html";

// The longest head of `text` that takes at most `limit` bytes as UTF-8, cut between characters.
function cutToUtf8Bytes(text: string, limit: number): string {
  const encoder = new TextEncoder();
  let bytes = 0;
  let end = 0;
  for (const character of text) {
    bytes += encoder.encode(character).length;
    if (bytes > limit) break;
    end += character.length;
  }
  return text.slice(0, end);
}

// The last extension goes; a name without one stays whole. A stem too long for the name to fit
// in a folder entry is cut short, or the report could never be saved under it.
export function reportFileName(input: string): string {
  const stem = baseName(input).replace(/\.[^.]+$/, "");
  return cutToUtf8Bytes(stem, NAME_MAX - REPORT_ENDING.length) + REPORT_ENDING;
}

// The report's name in the recording's folder, so the save dialog opens where the recording lies.
export function reportDefaultPath(input: string): string {
  return input.slice(0, nameStart(input)) + reportFileName(input);
}
