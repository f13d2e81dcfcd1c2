// Report payloads shaped like the back end's, for tests.

import type { Report } from "../types";

export function sampleReport(input = "C:\\rec\\call.mp3", blocks = 3): Report {
  return {
    input,
    probe: {
      duration_s: 10,
      sample_rate: 16000,
      channels: 1,
      audio_codec: "pcm_s16le",
      audio_bit_rate: 256000,
      video_codec: null,
      format_name: "wav",
      format_tags: {},
      audio_tags: {},
    },
    voice: {
      segments: Array.from({ length: blocks }, (_, i) => ({ start_s: i * 2.01875, dur_s: 4.0375, llr: i - 1 })),
      mean_llr: 0,
      min_llr: -1,
      max_llr: 1,
      band: "weak_synthetic_indicators",
    },
    provenance: { state: "none" },
    facts: [{ label: "Container", value: "WAV", note: "" }],
    waveform: { peaks: Array.from({ length: 900 }, (_, i) => (i % 10) / 10) },
  };
}
