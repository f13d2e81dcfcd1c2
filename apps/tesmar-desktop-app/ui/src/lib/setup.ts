// The first-run wizard's content and the rules of its download cards.

import { formatBytes, formatPercent } from "./format";
import type { DownloadProgressPayload, ModelStatus } from "./types";

export interface WizardRow {
  title: string;
  text: string;
}

export interface DownloadItem {
  id: string;
  title: string;
  blurb: string;
  size: string;
  installed: boolean;
  downloading: boolean;
  progress: number | null;
  optional?: boolean;
  note?: string;
}

export const APP_NAME = "Quellwise Tesmar";
export const TAGLINE = "Is that voice real? Find out on your own computer. Three quick steps and you are set.";

export const setupFeatures: WizardRow[] = [
  {
    title: "Spot AI-generated voices",
    text: "Listens for the traces synthetic speech leaves behind and reports how strong the indicators are, second by second.",
  },
  {
    title: "Check content credentials",
    text: "Files that carry signed provenance (C2PA) are checked, so a real recording can prove itself.",
  },
  { title: "Stays on this PC", text: "The recording never leaves your computer, and there is no account to make." },
];

export const setupTips: WizardRow[] = [
  {
    title: "Drop a recording or video",
    text: "Any common audio or video file. The report shows a verdict band, a timeline and the technical facts.",
  },
  {
    title: "Read the verdict carefully",
    text: "Strong or weak synthetic indicators, inconclusive, or consistent with genuine. It is evidence, not proof.",
  },
];

export function engineItem(
  model: ModelStatus | null,
  downloading: boolean,
  progress: DownloadProgressPayload | null,
): DownloadItem {
  let share: number | null = null;
  if (progress && progress.total !== 0) share = progress.received / progress.total;
  else if (model && model.total !== 0) share = model.received / model.total;
  return {
    id: "engine",
    title: "Analysis engine",
    blurb: "The voice analysis model plus the media decoder. One download, then everything works offline.",
    size: model ? formatBytes(model.total) : "…",
    installed: model !== null && (model.installed || model.devFallback),
    downloading,
    progress: share,
  };
}

export interface WizardView {
  anyDownloading: boolean;
  missingItems: DownloadItem[];
  allRequiredInstalled: boolean;
  activeDownload: DownloadItem | null;
}

export function wizardView(items: DownloadItem[]): WizardView {
  const required = items.filter((i) => i.optional !== true);
  return {
    anyDownloading: items.some((i) => i.downloading),
    missingItems: required.filter((i) => !i.installed && !i.downloading),
    allRequiredInstalled: required.every((i) => i.installed),
    activeDownload: items.find((i) => i.downloading) ?? null,
  };
}

export function cardState(item: DownloadItem): string {
  if (item.installed) return "Installed";
  if (item.downloading) return formatPercent(item.progress);
  if (item.note !== undefined) return `${item.size} · ${item.note}`;
  return `${item.size} · click to download`;
}

export function cardDisabled(item: DownloadItem, view: WizardView): boolean {
  return item.installed || item.downloading || view.anyDownloading;
}

export function pickItem(item: DownloadItem, items: DownloadItem[], onDownload: (id: string) => void): void {
  if (cardDisabled(item, wizardView(items))) return;
  onDownload(item.id);
}

export function wantsDownload(step: number, view: WizardView): boolean {
  return step === 1 && view.missingItems.length > 0 && !view.anyDownloading;
}

// The main button of the first two steps: starts what is missing on the Downloads step, then moves on.
export function advance(step: number, items: DownloadItem[], onDownload: (id: string) => void): number {
  const view = wizardView(items);
  if (wantsDownload(step, view)) onDownload(view.missingItems[0].id);
  return step + 1;
}

export function readyNote(app: string, view: WizardView): string | null {
  if (view.activeDownload) {
    const d = view.activeDownload;
    return `Downloading ${d.title}: ${formatPercent(d.progress)}. It keeps going after you close this.`;
  }
  if (!view.allRequiredInstalled && view.missingItems.length > 0) {
    return `${view.missingItems[0].title} is not downloaded yet. ${app} offers it again when you need it, or from Settings.`;
  }
  return null;
}

export function bannerOffer(model: ModelStatus): string {
  return `Tesmar needs a one time download of its analysis engine (${formatBytes(model.total)}). `;
}

export function bannerProgress(progress: DownloadProgressPayload | null): string {
  const counts = progress ? `· ${formatBytes(progress.received)} of ${formatBytes(progress.total)}` : "";
  return `Downloading the analysis engine ${counts}`;
}

export function fillWidth(done: number, total: number): string {
  return `${(100 * done) / total}%`;
}
