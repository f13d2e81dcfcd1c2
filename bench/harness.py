"""Runs the benchmarks and prints the table (bench/run.sh builds the programs first).

usage: /usr/bin/python3 bench/harness.py BUILD_DIR OUT_DIR

For each recording length and each model it measures, from one run:
  probe    ffprobe alone, with the probe's exact command line (analyze runs it to completion first)
  decode   ffmpeg alone, with the decoder's exact command line, its samples read from a pipe as
           analyze reads them (and, for comparison, written to /dev/null, which no reader can do)
  runs     one bare ONNX Runtime run per window of the same recording (bench_bare_runs), with the
           scorer's intra-op thread count; N x run is the number of windows times the fastest run
  analyze  the library's analyze() on the recording (bench_analyze)
and then one analysis of the longest recording through tesmar-mcp, as an MCP client asks for it,
against the single-thread bare runs of the same recording, and the longest recording through the
desktop back end (analyze_file, the job thread and its events) against analyze alone.
Every figure is the fastest of several runs, the two sides of each comparison alternating (see
alternate()), the desktop job and analyze each at the fastest time it reached twice
(Alternated.fastest()); the load average printed with each row shows how busy the machine was.

BENCH_MINUTES (default "1 10 30 120") and BENCH_MODELS (default "tiny realistic") narrow the run.
"""

import json
import os
import shutil
import statistics
import subprocess
import sys
import time
from dataclasses import dataclass
from pathlib import Path

SOURCE = Path(__file__).resolve().parent.parent
WAVEFORM_CAP_MB = 19_200_000 * 4 / 1e6  # the waveform list at its cap
FEW_MB = 8  # what the analysis may hold beyond that: block buffer, chunker, segments, report
# Goals on "vs basis", from 10 minutes on: analyze over what the fixed order of its steps costs when
# measured in the same run (the probe, which must end first, then the decode for the stand-in or the
# bare runs' own total for the realistic model). The longest recording has the least fixed cost.
GOALS = {"tiny": {10: 1.15}, "realistic": {10: 1.15, 120: 1.05}}
GOAL_MINUTES = 10
MCP_GOAL_MINUTES = 120
MCP_SPEED_UP = 4  # tesmar-mcp against the single-thread bare runs of the same recording
DESKTOP_JOB_GOAL = 1.03  # analyze_file through the job thread with its events, against analyze alone
# What the job thread and its events may hold beyond analyze: the thread's own malloc arena and stack
# come to about 5.5 MB whatever the length (10 s and 2 h alike); the events add under 1 MB.
DESKTOP_JOB_EXTRA_MB = 8
FFMPEG_DIR = "/usr/bin"
# Runs whose times are this close are taken as the same speed of the machine.
SAME_SPEED = 0.02
# Two figures that should take about the same time, this far apart, show one side that has not met the
# machine's faster speed yet (some machines run 7 threads at one of two speeds, 25 to 30 % apart). A real
# gap this wide survives more runs.
OTHER_SPEED = 0.10
# Short runs are cheap: a comparison goes on, settled or not, while its rounds so far took less than
# CHEAP_SECONDS, up to MOST_CHEAP_ROUNDS. A run of about a second is as noisy as a long one, and a few
# rounds of it can find each side's fastest twice and still not the machine's fastest speed for one side.
CHEAP_SECONDS = 60
MOST_CHEAP_ROUNDS = 30


def run(args, **kwargs):
    return subprocess.run(args, check=True, **kwargs)


def make_models(out):
    models = {}
    for name, command in {
        "tiny": [str(SOURCE / "tests/fixtures/make_models.py"), "--stand-in"],
        "realistic": [str(SOURCE / "bench/make_bench_model.py")],
    }.items():
        folder = out / "models" / name
        model = folder / "voice_analysis.onnx"
        if not model.exists() or model.stat().st_mtime < Path(command[0]).stat().st_mtime:
            folder.mkdir(parents=True, exist_ok=True)
            run(["/usr/bin/python3", *command, str(model)], stderr=subprocess.DEVNULL)
        models[name] = folder
    return models


def make_recording(out, minutes):
    path = out / "recordings" / f"speech-{minutes}min.mp3"
    if not path.exists():
        path.parent.mkdir(parents=True, exist_ok=True)
        run([str(SOURCE / "bench/make_recording.sh"), str(minutes), str(path)])
    return path


def decoder_args(recording):
    return [f"{FFMPEG_DIR}/ffmpeg", "-v", "error", "-nostdin", "-i", str(recording), "-map", "0:a:0",
            "-ac", "1", "-ar", "16000", "-f", "f32le", "pipe:1"]


def time_probe(recording):
    began = time.perf_counter()
    run([f"{FFMPEG_DIR}/ffprobe", "-v", "error", "-show_format", "-show_streams", "-of", "json", str(recording)],
        stdout=subprocess.DEVNULL)
    return time.perf_counter() - began


def time_decode(recording, into_pipe):
    """ffmpeg alone, its samples read from a pipe in analyze's block size, or thrown into /dev/null."""
    began = time.perf_counter()
    if into_pipe:
        decoder = subprocess.Popen(decoder_args(recording), stdout=subprocess.PIPE, bufsize=0)
        block = bytearray(512_000)
        while decoder.stdout.readinto(block):
            pass
        if decoder.wait() != 0:
            raise RuntimeError(f"ffmpeg failed on {recording}")
    else:
        run(decoder_args(recording), stdout=subprocess.DEVNULL)
    return time.perf_counter() - began


def json_run(args):
    return json.loads(run(args, stdout=subprocess.PIPE, env=dict(os.environ, TESMAR_FFMPEG_DIR=FFMPEG_DIR)).stdout)


def fastest(measure, repeats):
    return min(measure() for _ in range(repeats))


def least_rounds(minutes):
    return 5 if minutes <= 1 else 3 if minutes <= 10 else 2


def most_rounds(minutes):
    return 8 if minutes <= 10 else 6


def far_apart(one, other):
    return max(one, other) > min(one, other) * (1 + OTHER_SPEED)


def seconds(result):
    return result["seconds"]


def repeated(results):
    """Whether the fastest of these runs has a second one within SAME_SPEED of it."""
    times = sorted(map(seconds, results))
    return len(times) >= 2 and times[1] <= times[0] * (1 + SAME_SPEED)


@dataclass
class Alternated:
    """Two kinds of run taken in turns: the pairs of their results, and whether the rounds ended at their
    cap before each side's fastest was found."""
    pairs: list
    unsettled: bool
    alike: bool  # the two sides do the same work (the desktop job and analyze)

    def fastest(self, side):
        """The fastest run; where the two sides do the same work, the fastest time this side reached twice,
        its second-fastest run (the only one with one round). Two runs of the same work differ by luck, and
        a single run faster than every other is luck the other side may not have drawn: judged on it, one
        lucky round of `analyze` made a sound desktop job miss its goal by 6 %. Work of another kind (the
        bare runs, one thread) has a spread of its own, which the goals against it were set with."""
        runs = sorted((pair[side] for pair in self.pairs), key=seconds)
        return runs[min(1, len(runs) - 1) if self.alike else 0]

    def median_ratio(self):
        """The median over the pairs of the second run's time over the first's."""
        return statistics.median(seconds(second) / seconds(first) for first, second in self.pairs)

    def __str__(self):
        return f"{len(self.pairs)}" + (" unsettled" if self.unsettled else "")


def alternate(first, second, least, most, apart, alike=False):
    """Runs first() and second() in turns, which one leads swapped every round, for `least` rounds and on
    up to `most` until each side's fastest run has repeated within SAME_SPEED and apart() no longer holds
    for the two fastest times, and on while the rounds are cheap (CHEAP_SECONDS). On a machine whose runs
    fall into two speeds the fastest of two or three runs can compare one speed with the other; a fastest
    seen twice is the side's own."""
    pairs = []
    settled = False
    began = time.monotonic()

    def cheap():
        return most > least and time.monotonic() - began < CHEAP_SECONDS and len(pairs) < MOST_CHEAP_ROUNDS

    while len(pairs) < least or cheap() or (len(pairs) < most and not settled):
        if len(pairs) % 2 == 0:
            pairs.append((first(), second()))
        else:
            led = second()
            pairs.append((first(), led))
        sides = list(zip(*pairs))
        settled = all(map(repeated, sides)) and not apart(*(seconds(min(side, key=seconds)) for side in sides))
    return Alternated(pairs, most > least and not settled, alike)


def mb(kib):
    return kib * 1024 / 1e6


def peak_rss_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def mcp_analysis(build, model_dir, recording):
    """One tools/call through tesmar-mcp; the server's peak memory is read before its input ends."""
    env = dict(os.environ, TESMAR_MODEL_DIR=str(model_dir), TESMAR_FFMPEG_DIR=FFMPEG_DIR)
    server = subprocess.Popen([str(build / "bin/tesmar-mcp")], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, env=env, text=True)
    requests = [{"jsonrpc": "2.0", "id": 1, "method": "initialize", "params": {}},
                {"jsonrpc": "2.0", "id": 2, "method": "tools/call",
                 "params": {"name": "analyze_recording", "arguments": {"path": str(recording)}}}]
    began = time.perf_counter()
    for request in requests:
        server.stdin.write(json.dumps(request) + "\n")
    server.stdin.flush()
    server.stdout.readline()
    reply = json.loads(server.stdout.readline())
    seconds = time.perf_counter() - began
    peak = peak_rss_kib(server.pid)
    server.stdin.close()
    server.wait()
    result = reply["result"]
    if result["isError"]:
        raise RuntimeError("tesmar-mcp: " + result["content"][0]["text"])
    windows = len(json.loads(result["content"][0]["text"])["segments"])
    return {"windows": windows, "seconds": seconds, "peak_rss_kib": peak}


def machine():
    cpu = "unknown CPU"
    with open("/proc/cpuinfo") as info:
        for line in info:
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    return f"{cpu}, {os.cpu_count()} logical CPUs, nproc {len(os.sched_getaffinity(0))}"


def goal_for(model, minutes):
    reached = [start for start in GOALS[model] if start <= minutes]
    return GOALS[model][max(reached)] if reached else None


@dataclass
class Row:
    model: str
    minutes: int
    windows: int
    threads: int  # the intra-op threads of the bare runs, the scorer's count
    probe: float  # seconds of ffprobe alone
    decode: float  # seconds, samples read from a pipe
    decode_null: float  # seconds, samples written to /dev/null
    runs: float  # seconds of the N bare runs
    run_limit: float  # N x the fastest bare run
    analyze: float
    peak_mb: float  # analyze's peak resident memory
    runs_mb: float  # the bare runs' peak: model + runtime
    load: float  # the machine's 1-minute load average once measured
    rounds: Alternated  # the bare runs and analyze, in turns

    def floor(self, decode):
        # The decoder runs beside the scorer, so the slower of the two sets the pace. The tiny
        # model's goal is the decode alone; its runs cost next to nothing anyway.
        return decode if self.model == "tiny" else max(decode, self.run_limit)

    @property
    def goal(self):
        return goal_for(self.model, self.minutes)

    @property
    def basis(self):
        # The probe ends before the decoder starts; then the stand-in waits on the decoder, the
        # realistic model on its runs, which no run of N windows makes N x the fastest.
        return self.probe + (self.decode if self.model == "tiny" else self.runs)

    @property
    def ratio_to_basis(self):
        return self.analyze / self.basis

    @property
    def ratio(self):
        return self.analyze / self.floor(self.decode)

    @property
    def ratio_in_order(self):
        # What the fixed order of steps allows at best: the probe ends before the decoder starts.
        return self.analyze / (self.probe + self.floor(self.decode))

    @property
    def beyond_mb(self):
        return self.peak_mb - self.runs_mb

    def cells(self):
        return [self.model, f"{self.minutes} min", str(self.windows), f"{self.probe:.2f}", f"{self.decode:.2f}",
                f"{self.run_limit:.2f}", f"{self.decode_null:.2f}", f"{self.runs:.2f}", f"{self.analyze:.2f}",
                f"{self.ratio:.3f}", f"{self.analyze / self.floor(self.decode_null):.3f}", f"{self.ratio_in_order:.3f}",
                f"{self.basis:.2f}", f"{self.ratio_to_basis:.3f}", "–" if self.goal is None else f"{self.goal:.2f}",
                f"{self.windows / self.analyze:.1f}", f"{self.peak_mb:.1f}", f"{self.runs_mb:.1f}",
                f"{self.beyond_mb:.1f}", str(self.rounds), f"{self.load:.1f}"]


HEADER = ["model", "audio", "windows", "probe s", "decode s", "N × run s", "to null s", "runs s", "analyze s", "ratio",
          "vs null", "in order", "basis s", "vs basis", "goal",
          "win/s", "peak MB", "runs MB", "beyond MB", "pairs", "load"]


def write_samples(recording, out):
    """The recording decoded as analyze decodes it, for the bare runs."""
    samples = out / "samples.f32"
    with open(samples, "wb") as f:
        run(decoder_args(recording), stdout=f)
    return samples


def bare_runs(build, model, samples, threads=None):
    """bench_bare_runs; without a thread count it takes the scorer's own."""
    return json_run([str(build / "bin/bench_bare_runs"), str(model), str(samples)] +
                    ([] if threads is None else [str(threads)]))


def measure(build, models, minutes, out):
    recording = make_recording(out, minutes)
    repeats = least_rounds(minutes)
    probe = fastest(lambda: time_probe(recording), repeats)
    decode = fastest(lambda: time_decode(recording, True), repeats)
    decode_null = fastest(lambda: time_decode(recording, False), repeats)
    samples = write_samples(recording, out)
    rows = []
    for name, folder in models.items():
        model = folder / "voice_analysis.onnx"
        # Alternated, so that a busy moment of the machine does not fall on one kind only. The bare runs
        # are the realistic model's basis, so where it has a goal both sides run until they settle.
        settle = name != "tiny" and goal_for(name, minutes) is not None
        rounds = alternate(lambda: bare_runs(build, model, samples),
                           lambda: json_run([str(build / "bin/bench_analyze"), str(folder), str(recording)]),
                           repeats, most_rounds(minutes) if settle else repeats,
                           lambda runs, analysis: far_apart(analysis, probe + runs))
        runs, analysis = rounds.fastest(0), rounds.fastest(1)
        if analysis["windows"] != runs["windows"]:
            raise RuntimeError(f"{name}, {minutes} min: analyze scored {analysis['windows']} windows, "
                               f"the bare runs {runs['windows']}")
        run_limit = analysis["windows"] * min(pair[0]["fastest_run_s"] for pair in rounds.pairs)
        rows.append(Row(name, minutes, analysis["windows"], runs["threads"], probe, decode, decode_null,
                        runs["seconds"], run_limit, analysis["seconds"], mb(analysis["peak_rss_kib"]),
                        mb(runs["peak_rss_kib"]), os.getloadavg()[0], rounds))
    samples.unlink()
    return rows


def main(argv):
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    build, out = Path(argv[1]).resolve(), Path(argv[2]).resolve()
    minutes_list = [int(m) for m in os.environ.get("BENCH_MINUTES", "1 10 30 120").split()]
    model_names = os.environ.get("BENCH_MODELS", "tiny realistic").split()
    models = {name: folder for name, folder in make_models(out).items() if name in model_names}

    rows = [row for minutes in minutes_list for row in measure(build, models, minutes, out)]
    missed = []
    for row in rows:
        if row.goal is not None and row.ratio_to_basis > row.goal:
            missed.append(f"{row.model}, {row.minutes} min: analyze {row.analyze:.2f} s is {row.ratio_to_basis:.3f} × "
                          f"its basis of {row.basis:.2f} s, goal {row.goal} ({row.rounds} pairs)")
        if row.beyond_mb > WAVEFORM_CAP_MB + FEW_MB:
            missed.append(f"{row.model}, {row.minutes} min: {row.beyond_mb:.1f} MB beyond model and runtime")

    print(f"machine: {machine()}; intra-op threads of the scorer and the bare runs: "
          f"{', '.join(sorted({str(row.threads) for row in rows}))}")
    print("ratio: tiny = analyze / decode alone; realistic = analyze / max(decode, N × fastest bare run); vs null: "
          "the same with the decode written to /dev/null; in order: the same with the probe added, which must end "
          "before the decoder starts")
    print("basis: probe + decode (tiny), probe + the bare runs' own total (realistic); vs basis = analyze / basis, "
          "goals: " + "; ".join(f"{model} " + ", ".join(f"≤ {goal} from {minutes} min" for minutes, goal in goals.items())
                                for model, goals in GOALS.items()))
    print(f"beyond = analyze's peak RSS minus the bare runs' peak (model + runtime); bound {WAVEFORM_CAP_MB:.1f} MB "
          f"(waveform cap) + {FEW_MB} MB")
    print(f"pairs: rounds of the bare runs and analyze in turns; realistic rows with a goal go on until each side's "
          f"fastest repeats within {SAME_SPEED:.0%} and analyze is within {OTHER_SPEED:.0%} of its basis "
          f"(unsettled: the cap came first)")
    print("| " + " | ".join(HEADER) + " |")
    print("|" + "|".join("---" if i < 2 else "---:" for i in range(len(HEADER))) + "|")
    for row in rows:
        print("| " + " | ".join(row.cells()) + " |")

    for name in models:
        long = [row.peak_mb for row in rows if row.model == name and row.minutes > 20]
        if len(long) >= 2:
            spread = max(long) - min(long)
            print(f"{name}: peak RSS spread over the recordings beyond 20 min: {spread:.1f} MB")
            if spread > 2:
                missed.append(f"{name}: peak memory grows beyond 20 min by {spread:.1f} MB")

    longest = max(minutes_list)
    mcp_model = "realistic" if "realistic" in models else next(iter(models))
    recording = make_recording(out, longest)
    samples = write_samples(recording, out)
    same_analysis = next(row for row in rows if row.model == mcp_model and row.minutes == longest)
    # Alternated like the rows: the server as a client meets it, and one bare run per window on one thread.
    # The server runs the row's analysis: its fastest far from the row's analyze has not met the machine's
    # faster speed. Two rounds more at most, a single-thread round of 2 hours taking minutes.
    rounds = alternate(lambda: mcp_analysis(build, models[mcp_model], recording),
                       lambda: bare_runs(build, models[mcp_model] / "voice_analysis.onnx", samples, 1),
                       least_rounds(longest), least_rounds(longest) + 2,
                       lambda mcp, single: far_apart(mcp, same_analysis.analyze))
    samples.unlink()
    mcp = rounds.fastest(0)
    single = seconds(rounds.fastest(1))
    speed_up = single / mcp["seconds"]
    bound = same_analysis.runs_mb + WAVEFORM_CAP_MB + FEW_MB
    print(f"tesmar-mcp, {longest} min, {mcp_model} model: {mcp['windows']} windows in {mcp['seconds']:.1f} s, "
          f"{speed_up:.2f} × faster than the single-thread bare runs ({single:.1f} s; goal {MCP_SPEED_UP} × on "
          f"{MCP_GOAL_MINUTES} min), fastest of {rounds} alternating pairs, peak RSS {mb(mcp['peak_rss_kib']):.1f} MB "
          f"(bound {bound:.1f} MB), load {os.getloadavg()[0]:.1f}")
    if mb(mcp["peak_rss_kib"]) > bound:
        missed.append(f"tesmar-mcp: peak {mb(mcp['peak_rss_kib']):.1f} MB over {bound:.1f} MB")
    if mcp_model == "realistic" and longest >= MCP_GOAL_MINUTES and speed_up < MCP_SPEED_UP:
        missed.append(f"tesmar-mcp: {speed_up:.2f} × faster than the single-thread bare runs, goal {MCP_SPEED_UP} × "
                      f"({rounds} pairs)")

    for name, folder in models.items():
        rounds = alternate(lambda: json_run([str(build / "bin/bench_analyze"), str(folder), str(recording)]),
                           lambda: json_run([str(build / "bin/bench_desktop_job"), str(folder), str(recording)]),
                           least_rounds(longest), most_rounds(longest), far_apart, alike=True)
        alone, job = rounds.fastest(0), rounds.fastest(1)
        ratio = job["seconds"] / alone["seconds"]
        extra_mb = mb(job["peak_rss_kib"]) - mb(alone["peak_rss_kib"])
        print(f"desktop job, {longest} min, {name} model: analyze_file through the job thread {job['seconds']:.2f} s "
              f"with {job['progress_events']} progress events, analyze alone {alone['seconds']:.2f} s: "
              f"{ratio:.3f} × (goal {DESKTOP_JOB_GOAL}), fastest reached twice in {rounds} alternating pairs, median of the pairs' "
              f"ratios {rounds.median_ratio():.3f} ×, peak RSS {extra_mb:+.1f} MB (bound {DESKTOP_JOB_EXTRA_MB} MB)")
        if ratio > DESKTOP_JOB_GOAL:
            missed.append(f"desktop job, {name}: {ratio:.3f} × analyze alone, goal {DESKTOP_JOB_GOAL} ({rounds} pairs)")
        if extra_mb > DESKTOP_JOB_EXTRA_MB:
            missed.append(f"desktop job, {name}: {extra_mb:.1f} MB more than analyze alone")

    for line in missed:
        print("MISSED: " + line)
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
