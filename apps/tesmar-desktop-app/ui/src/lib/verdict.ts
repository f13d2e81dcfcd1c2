// How a report reads: verdict band texts, the timeline rule and the dialog filters.

import { formatClock } from "./format";
import type { Band, Provenance, Segment } from "./types";
import type { DialogFilter } from "./shell";

export type Tone = "bad" | "warn" | "neutral" | "good";

export interface BandText {
  label: string;
  explain: string;
  tone: Tone;
  chip: string;
}

export const verdictBands: Record<Band, BandText> = {
  strong_synthetic_indicators: {
    label: "Strong signs of an AI generated voice",
    explain: "Multiple parts of this recording match patterns typical of computer generated speech.",
    tone: "bad",
    chip: "AI voice signs",
  },
  weak_synthetic_indicators: {
    label: "Some signs of an AI generated voice",
    explain:
      "Parts of this recording resemble computer generated speech, but the signal is not strong. Treat it as a hint, not a conclusion.",
    tone: "warn",
    chip: "some AI signs",
  },
  inconclusive: {
    label: "Inconclusive",
    explain:
      "The analysis did not find a clear lean either way. Short, noisy, or heavily processed recordings often land here.",
    tone: "neutral",
    chip: "inconclusive",
  },
  consistent_with_genuine: {
    label: "Consistent with a genuine recording",
    explain:
      "This recording matches patterns typical of real human speech. A very good fake can still pass, so weigh this together with the other evidence below.",
    tone: "good",
    chip: "looks genuine",
  },
};

// A band the table does not know reads as inconclusive rather than breaking the view.
export function bandText(band: string | null | undefined): BandText {
  return verdictBands[band as Band] ?? verdictBands.inconclusive;
}

const AUDIO_EXTENSIONS = ["mp3", "wav", "m4a", "aac", "flac", "ogg", "opus", "wma", "aiff", "amr"];
const VIDEO_EXTENSIONS = ["mp4", "mkv", "avi", "mov", "mpg", "mpeg", "wmv", "m4v", "ts", "webm", "3gp"];

export const MEDIA_FILTERS: DialogFilter[] = [
  { name: "Audio and video", extensions: [...AUDIO_EXTENSIONS, ...VIDEO_EXTENSIONS] },
  { name: "All files", extensions: ["*"] },
];

interface ScoreRange {
  color: string;
  phrase: string;
}

function scoreRange(llr: number | null): ScoreRange {
  const score = llr ?? 0;
  if (score < -2) return { color: "var(--error)", phrase: ": strongly resembles a generated voice" };
  if (score < 1) return { color: "var(--warn)", phrase: ": somewhat resembles a generated voice" };
  if (score >= 3) return { color: "var(--ok)", phrase: ": resembles a real voice" };
  return { color: "var(--neutral)", phrase: ": unclear" };
}

export function segmentColor(llr: number | null): string {
  return scoreRange(llr).color;
}

export function segmentTooltip(segment: Segment): string {
  const from = formatClock(segment.start_s);
  const to = formatClock(segment.start_s + segment.dur_s);
  return `${from} to ${to}${scoreRange(segment.llr).phrase}`;
}

export const LEGEND = [
  { color: "var(--error)", text: "resembles a generated voice" },
  { color: "var(--warn)", text: "somewhat" },
  { color: "var(--neutral)", text: "unclear" },
  { color: "var(--ok)", text: "resembles a real voice" },
];

export function analysisSummary(segmentCount: number, wallS: number | null): string {
  const time = typeof wallS === "number" && wallS !== 0 ? ` in ${wallS.toFixed(1)} seconds` : "";
  return `${segmentCount} four second parts analyzed${time}. Hover a timeline block for details.`;
}

export interface ProvenanceView {
  flag: { text: string; tone: "bad" | "good" } | null;
  rows: [string, string][] | null;
  unverified: boolean;
  line: string | null;
}

const nonEmpty = (v: string | null | undefined): v is string => typeof v === "string" && v !== "";

export function provenanceView(p: Provenance): ProvenanceView {
  switch (p.state) {
    case "valid": {
      const rows: [string, string][] = [];
      if (nonEmpty(p.generator)) rows.push(["Created by", p.generator]);
      if (nonEmpty(p.issuer)) rows.push(["Signed by", p.issuer]);
      if (nonEmpty(p.title)) rows.push(["Original name", p.title]);
      return {
        flag: p.ai_generated
          ? { text: "This file carries Content Credentials that say it was made with AI.", tone: "bad" }
          : { text: "This file carries valid Content Credentials from the tool or device that made it.", tone: "good" },
        rows,
        unverified: p.signer_unverified === true,
        line: null,
      };
    }
    case "invalid":
      return {
        flag: {
          text: "Content Credentials are present but broken. The file was changed after it was signed.",
          tone: "bad",
        },
        rows: null,
        unverified: false,
        line: null,
      };
    case "unreadable":
      return {
        flag: null,
        rows: null,
        unverified: false,
        line: "This file type cannot carry Content Credentials, or they could not be read.",
      };
    default:
      return {
        flag: null,
        rows: null,
        unverified: false,
        line: "No Content Credentials found. Most recordings do not carry them, so this says nothing either way.",
      };
  }
}
