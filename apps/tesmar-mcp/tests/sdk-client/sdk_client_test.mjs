// tesmar-mcp driven by the official MCP TypeScript SDK client, as an outside MCP client does:
// connect, list the tool, call it on a generated recording, on a missing file and with a report.
//
// Environment: TESMAR_MCP (the server program), TESMAR_TEST_MODELS (the generated test models).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const server = process.env.TESMAR_MCP;
const testModels = process.env.TESMAR_TEST_MODELS;

const DEFINITION = {
  name: 'analyze_recording',
  description:
    'Analyze a recording (wav, mp3, m4a, flac, ogg, or a video file) for signs of an AI generated voice. ' +
    'Returns JSON with: band (strong_synthetic_indicators | weak_synthetic_indicators | inconclusive | ' +
    'consistent_with_genuine), per-segment timeline scores (positive leans genuine, negative leans synthetic), ' +
    'Content Credentials status, and file metadata facts. Optionally writes a printable HTML evidence report.',
  inputSchema: {
    type: 'object',
    properties: {
      path: {
        type: 'string',
        description: 'Absolute path of the recording (audio, or video whose sound track should be checked).',
      },
      report_path: { type: 'string', description: 'Optional: write a self-contained HTML evidence report here.' },
    },
    required: ['path'],
  },
};

let dir;
let modelDir;
let recording;
let client;
let transport;
let stderr = '';

before(async () => {
  assert.ok(server && testModels, 'TESMAR_MCP and TESMAR_TEST_MODELS must be set');
  dir = mkdtempSync(join(tmpdir(), 'tesmar-sdk-'));
  modelDir = join(dir, 'models');
  mkdirSync(modelDir);
  copyFileSync(join(testModels, 'stand_in.onnx'), join(modelDir, 'voice_analysis.onnx'));
  recording = join(dir, 'tone.wav');
  execFileSync('/usr/bin/ffmpeg', ['-v', 'error', '-nostdin', '-y', '-f', 'lavfi', '-i',
    'sine=frequency=440:sample_rate=44100:duration=10', '-fflags', '+bitexact', '-map_metadata', '-1', recording]);

  // The transport passes only a few variables of its own; everything the server needs is given.
  transport = new StdioClientTransport({
    command: server,
    args: [],
    env: { PATH: process.env.PATH, HOME: dir, LOCALAPPDATA: join(dir, 'local'), TESMAR_MODEL_DIR: modelDir },
    stderr: 'pipe',
  });
  transport.stderr.on('data', (chunk) => { stderr += chunk.toString('utf8'); });
  client = new Client({ name: 'tesmar-sdk-test', version: '1.0.0' });
  await client.connect(transport);
});

after(async () => {
  await client?.close();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

test('the server introduces itself', async () => {
  assert.deepEqual(client.getServerVersion(), { name: 'quellwise-tesmar', version: '0.1.0' });
  assert.deepEqual(client.getServerCapabilities(), { tools: { listChanged: false } });
  assert.match(client.getInstructions(), /^Quellwise Tesmar checks voice recordings/);
  assert.deepEqual(await client.ping(), {});
});

test('lists exactly the one tool', async () => {
  assert.deepEqual(await client.listTools(), { tools: [DEFINITION] });
});

test('analyses a recording, keeps the engine and writes the report', async () => {
  const result = await client.callTool({ name: 'analyze_recording', arguments: { path: recording } });
  assert.equal(result.isError, false);
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, 'text');
  const text = result.content[0].text;
  assert.ok(text.startsWith('{\n  "band": "inconclusive",\n') && text.endsWith('\n}'), text);
  const summary = JSON.parse(text);
  assert.deepEqual(Object.keys(summary),
    ['band', 'band_meaning', 'mean_score', 'segments', 'content_credentials', 'file_facts', 'duration_s', 'note']);
  assert.equal(summary.band_meaning, 'inconclusive');
  assert.equal(summary.mean_score, 2);
  assert.deepEqual(summary.segments, [0, 2.01875, 4.0375, 5.9625].map((start_s) => ({ start_s, score: 2 })));
  assert.deepEqual(summary.content_credentials, { state: 'none' });
  assert.equal(summary.duration_s, 10);
  assert.ok(summary.file_facts.length > 0);

  const report = join(dir, 'tone report.html');
  const second = await client.callTool({
    name: 'analyze_recording',
    arguments: { path: recording, report_path: report },
  });
  assert.equal(second.isError, false);
  assert.equal(second.content[0].text, text);
  const page = readFileSync(report, 'utf8');
  assert.ok(page.startsWith('<!doctype html>\n') && page.endsWith('</html>\n'));
  assert.ok(page.includes('tone.wav \u00b7 0:10 \u00b7 generated on via MCP</div>'));
  assert.equal((page.match(/class="seg"/g) ?? []).length, 4);
  assert.ok(!/<script|https?:/i.test(page));

  // One engine load for the whole session: one standard-error line.
  assert.equal(stderr, `[tesmar-mcp] models ${modelDir}\n`);
});

test('a missing file is a tool error, not a protocol error', async () => {
  const missing = join(dir, 'missing.wav');
  const result = await client.callTool({ name: 'analyze_recording', arguments: { path: missing } });
  assert.deepEqual(result, { content: [{ type: 'text', text: `file not found: ${missing}` }], isError: true });
});

test('a report in a missing folder fails with the system error and writes nothing', async () => {
  const report = join(dir, 'no-such-folder', 'r.html');
  const result = await client.callTool({ name: 'analyze_recording', arguments: { path: recording, report_path: report } });
  assert.deepEqual(result, {
    content: [{ type: 'text', text: 'No such file or directory (os error 2)' }],
    isError: true,
  });
  assert.equal(existsSync(join(dir, 'no-such-folder')), false);
});

test('an unknown tool is a protocol error', async () => {
  await assert.rejects(client.callTool({ name: 'Analyze_Recording', arguments: {} }),
    (error) => error.code === -32602 && /unknown tool: Analyze_Recording/.test(error.message));
});
