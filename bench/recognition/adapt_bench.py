#!/usr/bin/env python3
"""Speaker adaptation on the held-out voices of the synthesised corpus.

For every held-out voice: render one clean take of each vocabulary word in that voice at a rate
the held-out set does not use, adapt the models on them with `harkwell-modeltool adapt`, and
decode all of the voice's held-out renditions (every condition), its out-of-vocabulary words and
all background clips with `harkwell-modeltool evaluate`, once with the speaker-independent models
and once with the adapted ones. Prints both side by side, and the time adaptation takes.

    bench/recognition/adapt_bench.py --corpus corpus --modeltool build/models/bin/harkwell-modeltool
"""

import argparse
import multiprocessing
import os
import re
import resource
import shutil
import subprocess
import sys
import tempfile
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tools", "corpus"))
import corpus  # noqa: E402  (the corpus recipe: its rendering of one job)

CONDITIONS = ["clean", "snr20", "snr15", "snr10", "snr10b", "snr5", "reverb", "band", "quiet", "loud"]
# Background kinds that are not other people talking: none of them may ever be taken for a word.
SILENCE_KINDS = ("quiet", "eval-white", "eval-pink", "eval-brown", "eval-hum")


def read_tsv(path):
    with open(path) as f:
        return [line.rstrip("\n").split("\t") for line in f if line.strip() and not line.startswith("#")]


def held_out_voices(corpus_dir):
    """{(engine, voice): (rate, pitch)} of the held-out speakers, from the corpus's job list."""
    voices = {}
    for job in read_tsv(os.path.join(corpus_dir, "jobs.txt")):
        held_out = job[0] == "heldout" and job[3] in ("espeak", "flite")
        # Festival's English voices are rendered only for measurement: users nobody trained on.
        unseen = job[0] == "unseen" and job[3] == "festival-en"
        if (held_out or unseen) and job[2] not in ("oov_a", "sil_d"):
            voices.setdefault((job[3], job[4]), set()).add((job[6], job[7]))
    return voices


def adaptation_rate(engine, used):
    """A rate (espeak words a minute, Flite and Festival duration stretch) the voice's held-out
    files lack."""
    if engine in ("flite", "festival-en"):
        return "1.1"
    for rate in ["160", "190", "125", "230"]:
        if rate not in used:
            return rate
    return "165"


def render_take(args):
    corpus_dir, job = args
    corpus.render("\t".join(job), corpus_dir)
    return job[1]


def render_takes(corpus_dir, scratch, voices, words, takes_per_word, jobs):
    """Renders clean takes; returns {(engine, voice): [(word, path), ...]}."""
    work, lists = [], {}
    for (engine, voice), renditions in sorted(voices.items()):
        rates = {r for r, _ in renditions}
        pitch = sorted(renditions)[0][1]
        rate = adaptation_rate(engine, rates)
        rates_here = [rate] if takes_per_word == 1 else [rate, adaptation_rate(engine, rates | {rate})]
        if engine in ("flite", "festival-en") and takes_per_word > 1:
            rates_here = ["1.1", "0.95"]
        folder = os.path.join(scratch, "takes", re.sub(r"[^A-Za-z0-9+.-]", "_", engine + "-" + voice))
        entries = []
        for i, word in enumerate(words):
            for take, r in enumerate(rates_here):
                path = os.path.join(folder, "%s-%d.wav" % (corpus.model_name(word), take))
                seed = str(zlib.crc32(("%s %s %d" % (voice, word, take)).encode()) & 0x3FFFFFFF)
                job = ["adapt", path, corpus.model_name(word), engine, voice, word, r, pitch, "0", "1.0",
                       "clean", "-", "-", "0", "0", "-", "0.45", "0.8", seed, "-"]
                work.append((corpus_dir, job))
                entries.append((word, path))
        lists[(engine, voice)] = entries
    with multiprocessing.Pool(jobs) as pool:
        pool.map(render_take, work, chunksize=8)
    return lists


def tau_options(tau, silence_tau):
    return (["--tau", str(tau)] if tau is not None else []) + (
        ["--silence-tau", str(silence_tau)] if silence_tau is not None else [])


def run_adapt(modeltool, model, transform, out, takes, tau, silence_tau, extra):
    listing = out + ".list"
    with open(listing, "w") as f:
        for word, path in takes:
            f.write("%s\t%s\n" % (word, path))
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    proc = subprocess.run([modeltool, "adapt", "--model", model, "--transform", transform, "--out", out]
                          + tau_options(tau, silence_tau) + extra + [listing],
                          capture_output=True, text=True)
    wall = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if proc.returncode != 0:
        sys.exit("adapt failed: " + proc.stderr)
    inner = re.search(r"in ([0-9.]+) s:", proc.stdout)
    return {"wall": wall, "cpu": after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime,
            "adapt": float(inner.group(1)) if inner else 0.0}


def evaluation_corpus(corpus_dir, scratch, speaker, heldout):
    """A corpus folder whose held-out list is the voice's files plus the background clips."""
    folder = os.path.join(scratch, "eval-" + re.sub(r"[^A-Za-z0-9+.-]", "_", speaker))
    os.makedirs(folder, exist_ok=True)
    link = os.path.join(folder, "wav")
    if not os.path.exists(link):
        os.symlink(os.path.join(os.path.abspath(corpus_dir), "wav"), link)
    # `evaluate` counts the background clips no tuning heard in the place of these, where the
    # corpus has them.
    counted = os.path.join(os.path.abspath(corpus_dir), "background.tsv")
    if os.path.exists(counted) and not os.path.lexists(os.path.join(folder, "background.tsv")):
        os.symlink(counted, os.path.join(folder, "background.tsv"))
    with open(os.path.join(folder, "heldout.tsv"), "w") as f:
        f.write("# path\tlabel\tengine\tvoice\ttext\tcondition\tlead\ttrail\n")
        for e in heldout:
            if e[1] == "sil_d" or e[2] + ":" + e[3] == speaker:
                f.write("\t".join(e) + "\n")
    return folder


def evaluate(modeltool, folder, model, transform):
    out = subprocess.run([modeltool, "evaluate", folder, model, transform], capture_output=True, text=True,
                         check=True).stdout
    result = {"conditions": {}, "kinds": {}}
    section = None
    for line in out.splitlines():
        if line.startswith("Held-out words recognised on"):
            section = "conditions"
        elif line.startswith("Held-out words recognised per speaker"):
            section = None
        elif line.startswith("Out-of-vocabulary"):
            m = re.search(r"([0-9.]+) % of (\d+)", line)
            result["oov"] = (float(m.group(1)), int(m.group(2)))
        elif line.startswith("Background clips accepted"):
            m = re.search(r"([0-9.]+) % of (\d+)", line)
            result["background"] = (float(m.group(1)), int(m.group(2)))
            section = "kinds"
        elif section == "conditions":
            m = re.match(r"\s+(\S+)\s+(\d+)\s+([0-9.]+) %", line)
            if m:
                result["conditions"][m.group(1)] = (float(m.group(3)), int(m.group(2)))
        elif section == "kinds":
            m = re.match(r"\s+(\S+)\s+(\d+)\s+([0-9.]+) % accepted", line)
            if m:
                result["kinds"][m.group(1)] = (float(m.group(3)), int(m.group(2)))
    return result


def accepted(counts):
    """(accepted, total) from {kind: (percent, count)}."""
    got = sum(round(p * n / 100) for p, n in counts)
    return got, sum(n for _, n in counts)


def silence_accepted(result):
    return accepted([v for k, v in result["kinds"].items() if k.split(":", 1)[-1] in SILENCE_KINDS])


def babble_accepted(result):
    return accepted([v for k, v in result["kinds"].items() if k.split(":", 1)[-1] not in SILENCE_KINDS])


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--corpus", required=True)
    parser.add_argument("--modeltool", required=True)
    parser.add_argument("--model", default=os.path.join(ROOT, "harkwell", "data", "Decoder.hmb"))
    parser.add_argument("--transform", default=os.path.join(ROOT, "harkwell", "data", "transf_i19_i38_mod_3.bin"))
    parser.add_argument("--vocabulary", default=os.path.join(ROOT, "app", "pages", "vocabulary.txt"))
    parser.add_argument("--voices", help="comma-separated engine:voice names (default: every held-out voice)")
    parser.add_argument("--tau", type=float, help="prior weight of the words' means (default: the tool's)")
    parser.add_argument("--silence-tau", type=float, help="the same for sil_d (default: the tool's)")
    parser.add_argument("--adapt-args", default="", help="further options of harkwell-modeltool adapt")
    parser.add_argument("--jobs", type=int, default=max(1, (os.cpu_count() or 2) // 2))
    parser.add_argument("--keep", help="folder for the takes and adapted models (default: a temporary one)")
    args = parser.parse_args()

    words = corpus.read_vocabulary(args.vocabulary)
    heldout = read_tsv(os.path.join(args.corpus, "heldout.tsv"))
    if os.path.exists(os.path.join(args.corpus, "unseen.tsv")):
        heldout += read_tsv(os.path.join(args.corpus, "unseen.tsv"))
    voices = held_out_voices(args.corpus)
    if args.voices:
        wanted = set(args.voices.split(","))
        voices = {k: v for k, v in voices.items() if k[0] + ":" + k[1] in wanted}
    scratch = args.keep or tempfile.mkdtemp(prefix="adapt-bench-")
    os.makedirs(os.path.join(args.corpus, "tmp"), exist_ok=True)
    try:
        start = time.monotonic()
        lists = render_takes(args.corpus, scratch, voices, words, 1, args.jobs)
        print("Rendered %d adaptation takes in %.0f s" % (sum(map(len, lists.values())), time.monotonic() - start))
        report(args, scratch, heldout, voices, lists)
        timing(args, scratch, voices, words)
    finally:
        if not args.keep:
            shutil.rmtree(scratch, ignore_errors=True)


def report(args, scratch, heldout, voices, lists):
    shown = ["clean", "snr20", "snr10", "snr5", "snr15", "snr10b", "all"]
    options = " ".join(tau_options(args.tau, args.silence_tau) + args.adapt_args.split()) or "the tool's defaults"
    print("\nWords right, speaker-independent -> adapted on one clean take per word (%s)" % options)
    print("| voice | " + " | ".join(shown) + " | oov accepted | silence accepted | babble accepted |")
    print("|---" * (len(shown) + 4) + "|")
    totals = {"si": {}, "ad": {}}
    times = []
    for key in sorted(voices):
        speaker = key[0] + ":" + key[1]
        out = os.path.join(scratch, "adapted-" + re.sub(r"[^A-Za-z0-9+.-]", "_", speaker))
        times.append(run_adapt(args.modeltool, args.model, args.transform, out, lists[key], args.tau,
                               args.silence_tau, args.adapt_args.split()))
        folder = evaluation_corpus(args.corpus, scratch, speaker, heldout)
        si = evaluate(args.modeltool, folder, args.model, args.transform)
        ad = evaluate(args.modeltool, folder, os.path.join(out, "Decoder.hmb"), os.path.join(out, "transform.bin"))
        cells = []
        for c in shown:
            a, b = si["conditions"].get(c, (0, 0)), ad["conditions"].get(c, (0, 0))
            cells.append("%.1f -> %.1f" % (a[0], b[0]))
        for name, r in [("si", si), ("ad", ad)]:
            t = totals[name]
            for c, (p, n) in r["conditions"].items():
                got, count = t.get(c, (0, 0))
                t[c] = (got + p * n / 100, count + n)
            for field, value in [("oov", r["oov"]), ("silence", silence_accepted(r)), ("babble", babble_accepted(r))]:
                got, count = t.get(field, (0, 0))
                part = (round(value[0] * value[1] / 100), value[1]) if field == "oov" else value
                t[field] = (got + part[0], count + part[1])
        oov = "%d -> %d of %d" % (round(si["oov"][0] * si["oov"][1] / 100), round(ad["oov"][0] * ad["oov"][1] / 100),
                                  ad["oov"][1])
        sil = "%d -> %d of %d" % (silence_accepted(si)[0], silence_accepted(ad)[0], silence_accepted(ad)[1])
        bab = "%d -> %d of %d" % (babble_accepted(si)[0], babble_accepted(ad)[0], babble_accepted(ad)[1])
        print("| %s | %s | %s | %s | %s |" % (speaker, " | ".join(cells), oov, sil, bab), flush=True)
    cells = []
    for c in shown:
        a, b = totals["si"].get(c, (0, 1)), totals["ad"].get(c, (0, 1))
        cells.append("%.1f -> %.1f" % (100 * a[0] / max(1, a[1]), 100 * b[0] / max(1, b[1])))
    extra = []
    for field in ["oov", "silence", "babble"]:
        a, b = totals["si"].get(field, (0, 0)), totals["ad"].get(field, (0, 0))
        extra.append("%.1f -> %.1f %% of %d" % (100 * a[0] / max(1, a[1]), 100 * b[0] / max(1, b[1]), b[1]))
    print("| all voices | %s | %s |" % (" | ".join(cells), " | ".join(extra)))
    worst = min(times, key=lambda t: -t["adapt"])
    print("\nAdaptation of %d words x 1 take: %.3f s on average in-process, at most %.3f s; whole command %.3f s CPU"
          % (len(next(iter(lists.values()))), sum(t["adapt"] for t in times) / len(times), worst["adapt"],
             sum(t["cpu"] for t in times) / len(times)))


def timing(args, scratch, voices, words):
    """One voice, two takes per word, the whole command pinned to one core."""
    key = sorted(voices)[0]
    lists = render_takes(args.corpus, os.path.join(scratch, "timing"), {key: voices[key]}, words, 2, args.jobs)
    out = os.path.join(scratch, "timing", "adapted")
    tool = args.modeltool
    runs = []
    for _ in range(5):
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        start = time.monotonic()
        listing = out + ".list"
        with open(listing, "w") as f:
            for word, path in lists[key]:
                f.write("%s\t%s\n" % (word, path))
        command = [tool, "adapt", "--model", args.model, "--transform", args.transform, "--out", out,
                   ] + tau_options(args.tau, args.silence_tau) + args.adapt_args.split() + [listing]
        if shutil.which("taskset"):
            command = ["taskset", "-c", "0"] + command
        proc = subprocess.run(command, capture_output=True, text=True, check=True)
        wall = time.monotonic() - start
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        inner = float(re.search(r"in ([0-9.]+) s:", proc.stdout).group(1))
        runs.append((wall, after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime, inner))
    best = min(runs)
    print("Adaptation of %d words x 2 takes (%s:%s) on one core: whole command %.3f s wall, %.3f s CPU; "
          "adaptation itself %.3f s (best of %d)" % (len(words), key[0], key[1], best[0], best[1], best[2], len(runs)))


if __name__ == "__main__":
    main()
