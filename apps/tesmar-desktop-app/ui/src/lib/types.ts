// Shapes of the program's answers and event payloads as the page reads them.

export type Band =
  | "strong_synthetic_indicators"
  | "weak_synthetic_indicators"
  | "inconclusive"
  | "consistent_with_genuine";

export interface EngineStatus {
  state: string;
  message: string | null;
}

export interface Segment {
  start_s: number;
  dur_s: number;
  llr: number | null;
}

export interface Probe {
  duration_s: number;
  sample_rate: number;
  channels: number;
  audio_codec: string;
  audio_bit_rate: number | null;
  video_codec: string | null;
  format_name: string;
  format_tags: Record<string, string>;
  audio_tags: Record<string, string>;
}

export interface VoiceAnalysis {
  segments: Segment[];
  mean_llr: number | null;
  min_llr: number | null;
  max_llr: number | null;
  band: Band;
}

export interface Provenance {
  state: string;
  generator?: string | null;
  title?: string | null;
  issuer?: string | null;
  ai_generated?: boolean;
  signer_unverified?: boolean;
  detail?: string;
}

export interface Fact {
  label: string;
  value: string;
  note: string;
}

export interface Waveform {
  peaks: (number | null)[];
}

export interface Report {
  input: string;
  probe: Probe;
  voice: VoiceAnalysis;
  provenance: Provenance;
  facts: Fact[];
  waveform: Waveform;
}

export interface ProgressPayload {
  id: number;
  done: number;
  total: number;
}

export interface ReportPayload {
  id: number;
  ok: boolean;
  cancelled: boolean;
  report: Report | null;
  wallS: number | null;
  error: string | null;
}

export interface BatchProgressPayload {
  id: number;
  index: number;
  total: number;
  path: string;
  ok: boolean;
  band: Band | null;
  error: string | null;
}

export interface BatchDonePayload {
  id: number;
  done: number;
  total: number;
  cancelled: boolean;
}

export interface DownloadProgressPayload {
  received: number;
  total: number;
}

export interface DownloadErrorPayload {
  message: string;
}

export interface ModelStatus {
  installed: boolean;
  total: number;
  received: number;
  devFallback: boolean;
}

export interface AppSettings {
  analytics: boolean | null;
  checkUpdates: boolean | null;
}

export interface UpdateInfo {
  latest: string | null;
  url: string | null;
  notes: string | null;
  updateAvailable: boolean;
  updateRequired: boolean;
}

export interface McpInfo {
  exe: string | null;
  claudeInstalled: boolean;
  claudeConfigured: boolean;
  snippet: string | null;
}

export interface BatchRow {
  path: string;
  ok: boolean | null;
  band: Band | null;
  error: string | null;
}
