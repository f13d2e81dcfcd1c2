// Text helpers for names, clocks, sizes and shares shown on the page.

export function baseName(path: string): string {
  const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return cut < 0 ? path : path.slice(cut + 1);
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

// The last extension goes; a name without one stays whole.
export function reportFileName(input: string): string {
  return `${baseName(input).replace(/\.[^.]+$/, "")} (voice analysis).html`;
}
