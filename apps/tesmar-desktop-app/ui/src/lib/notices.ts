// Texts of the update notices and the batch tab, built from answers as plain text.

import { bandText } from "./verdict";
import type { BatchDonePayload, BatchRow, UpdateInfo } from "./types";

export type UpdateNotice = "required" | "available" | null;

export function updateNotice(info: UpdateInfo | null, dismissed: boolean): UpdateNotice {
  if (!info) return null;
  if (info.updateRequired === true) return "required";
  if (info.updateAvailable === true && !dismissed) return "available";
  return null;
}

export function updateBarText(info: UpdateInfo): string {
  const notes = info.notes ? `: ${info.notes}` : "";
  return `Version ${info.latest ?? ""} is available${notes}.`;
}

export function updateOverlayText(info: UpdateInfo): string {
  const notes = info.notes ? ` (${info.notes})` : "";
  return `This version of Quellwise Tesmar has to be updated before it can keep running${notes}. The download only takes a moment.`;
}

export function runLabel(rows: number): string {
  return rows === 1 ? "Check 1 file" : `Check ${rows} files`;
}

export type RowMarker =
  | { kind: "chip"; className: string; text: string; tooltip: string | null }
  | { kind: "waiting" }
  | null;

export function rowMarker(row: BatchRow, running: boolean): RowMarker {
  if (row.band !== null) {
    const band = bandText(row.band);
    return { kind: "chip", className: `${band.tone}-chip`, text: band.chip, tooltip: null };
  }
  if (row.ok === false) return { kind: "chip", className: "bad-chip", text: "failed", tooltip: row.error };
  if (running) return { kind: "waiting" };
  return null;
}

export function batchSummary(result: BatchDonePayload): string {
  const head = result.cancelled ? "Cancelled. " : "";
  return `${head}${result.done} of ${result.total} reports saved. `;
}
