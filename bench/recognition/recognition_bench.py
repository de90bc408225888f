#!/usr/bin/env python3
"""Held-out recognition figures: Harkwell (through harkwell-recognise, as the application
listens: the page's words plus the global words, the out-of-vocabulary model appended) side by
side with PocketSphinx in grammar mode (a JSGF grammar of the same words, 16 kHz audio).

  recognition_bench.py --corpus DIR --recognise BIN [--model FILE] [--transform FILE]
                       [--jobs N] [--limit N] [--no-pocketsphinx]

DIR is a corpus made by tools/corpus/make-corpus (heldout.tsv). Prints, per held-out condition,
the share of vocabulary words recognised correctly; then the share of out-of-vocabulary words
and of background clips accepted as a command; then CPU time against audio time.
"""

import argparse
import collections
import concurrent.futures
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time
import wave

GLOBAL_WORDS = ["help", "listening off", "general help"]
# Word lists of typical dialog pages; each page also offers the global words.
PAGES = {
    "start": ["read", "inbox", "options", "status", "exit", "goodbye"],
    "inbox": ["read", "next", "previous", "first", "last", "delete", "repeat", "exit"],
    "duringread": ["stop", "continue", "repeat", "skip", "next", "previous"],
    "afterread": ["reply", "reply all", "delete", "next", "previous", "repeat", "save", "inbox"],
    "record": ["record", "play", "send", "cancel", "add more", "save"],
    "confirm": ["yes", "no", "cancel"],
    "choose": ["one", "two", "three", "four", "cancel"],
}
PS_MODEL = "/usr/share/pocketsphinx/model/en-us"


def read_heldout(corpus):
    entries = []
    with open(os.path.join(corpus, "heldout.tsv")) as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            path, label, engine, voice, text, condition = line.rstrip("\n").split("\t")[:6]
            entries.append({"path": os.path.join(corpus, path), "label": label, "text": text,
                            "speaker": engine + ":" + voice, "condition": condition})
    return entries


def word_of(label):
    return label.lower().replace("_", " ")


def assign_pages(entries):
    """Each vocabulary utterance goes to a page that offers its word; others cycle the pages."""
    names = sorted(PAGES)
    counter = collections.Counter()
    for i, e in enumerate(entries):
        if e["label"] in ("oov_a", "sil_d"):
            e["page"] = names[i % len(names)]
            continue
        word = word_of(e["label"])
        offering = [n for n in names if word in PAGES[n] or word in GLOBAL_WORDS]
        if not offering:
            sys.exit("recognition_bench: no page offers %r: add it to PAGES" % word)
        e["page"] = offering[counter[word] % len(offering)]
        counter[word] += 1


def duration(path):
    with wave.open(path) as w:
        return w.getnframes() / w.getframerate()


def run_measured(cmd):
    """Runs cmd; returns (stdout, CPU seconds of the child)."""
    p = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    out = p.stdout.read()
    p.stdout.close()
    _, status, usage = os.wait4(p.pid, 0)
    p.returncode = os.waitstatus_to_exitcode(status)
    return out.decode(errors="replace"), usage.ru_utime + usage.ru_stime


def harkwell(entries, args):
    def one(e):
        words = PAGES[e["page"]] + GLOBAL_WORDS
        cmd = [args.recognise, "--words", ",".join(words), e["path"]]
        if args.model:
            cmd[1:1] = ["--model", args.model]
        if args.transform:
            cmd[1:1] = ["--transform", args.transform]
        out, cpu = run_measured(cmd)
        lines = out.strip().splitlines()
        return (lines[-1].strip() if lines else ""), cpu

    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        results = list(pool.map(one, entries))
    for e, (word, cpu) in zip(entries, results):
        e["harkwell"] = word
        e["harkwell_cpu"] = cpu


def harkwell_decision(result):
    """The word the application would act on, or None ("Timed Out", "OOV", "aborted")."""
    if result in ("Timed Out", "OOV", "aborted", ""):
        return None
    return word_of(result)


def pocketsphinx(entries, args, tmp):
    dictionary = os.path.join(tmp, "words.dict")
    needed = set()
    for words in PAGES.values():
        for w in words + GLOBAL_WORDS:
            needed.update(w.split())
    with open(os.path.join(PS_MODEL, "cmudict-en-us.dict")) as src, open(dictionary, "w") as dst:
        for line in src:
            if line.split(" ", 1)[0] in needed:
                dst.write(line)
    audio = os.path.join(tmp, "audio")
    os.makedirs(audio)

    def convert(item):
        i, e = item
        raw = os.path.join(audio, "%06d.raw" % i)
        # -R seeds the dither, so that runs agree; -V1 keeps the clipping warnings of the
        # loudest condition out of the report.
        subprocess.run(["sox", "-R", "-V1", e["path"], "-r", "16000", "-c", "1", "-b", "16", "-e",
                        "signed-integer", "-t", "raw", raw], check=True)
        return i

    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        list(pool.map(convert, enumerate(entries)))
    batches = []
    for page in PAGES:
        grammar = os.path.join(tmp, page + ".gram")
        with open(grammar, "w") as g:
            g.write("#JSGF V1.0;\ngrammar %s;\npublic <command> = %s;\n"
                    % (page, " | ".join(PAGES[page] + GLOBAL_WORDS)))
        ids = [i for i, e in enumerate(entries) if e["page"] == page]
        chunk = max(1, (len(ids) + args.jobs - 1) // args.jobs)
        for k in range(0, len(ids), chunk):
            ctl = os.path.join(tmp, "%s-%d.ctl" % (page, k))
            with open(ctl, "w") as c:
                c.write("".join("%06d\n" % i for i in ids[k:k + chunk]))
            batches.append((grammar, ctl, ctl[:-4] + ".hyp"))

    def batch(item):
        grammar, ctl, hyp = item
        cmd = ["pocketsphinx_batch", "-hmm", os.path.join(PS_MODEL, "en-us"), "-dict", dictionary,
               "-jsgf", grammar, "-ctl", ctl, "-cepdir", audio, "-cepext", ".raw", "-adcin", "yes",
               "-samprate", "16000", "-hyp", hyp, "-logfn", "/dev/null"]
        _, cpu = run_measured(cmd)
        return cpu

    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        cpu = sum(pool.map(batch, batches))
    for _, _, hyp in batches:
        if not os.path.exists(hyp):
            continue
        with open(hyp) as h:
            for line in h:
                text, _, rest = line.rpartition(" (")
                uttid = rest.split(" ")[0]
                if uttid.isdigit():
                    entries[int(uttid)]["pocketsphinx"] = text.strip()
    for e in entries:
        e.setdefault("pocketsphinx", "")
    return cpu


def summarise(entries, engines, cpu, audio_seconds):
    conditions = sorted({e["condition"] for e in entries if e["label"] not in ("oov_a", "sil_d")})
    header = "%-10s %6s" % ("condition", "words") + "".join("  %12s" % n for n in engines)
    print("In-vocabulary words recognised correctly, held-out speakers (page list + oov_a):")
    print(header)

    def decision(e, engine):
        if engine == "harkwell":
            return harkwell_decision(e["harkwell"])
        return e["pocketsphinx"] or None

    def row(name, subset):
        cells = []
        for engine in engines:
            right = sum(decision(e, engine) == word_of(e["label"]) for e in subset)
            cells.append("  %11.2f%%" % (100.0 * right / max(1, len(subset))))
        print("%-10s %6d" % (name, len(subset)) + "".join(cells))

    words = [e for e in entries if e["label"] not in ("oov_a", "sil_d")]
    for c in conditions:
        row(c, [e for e in words if e["condition"] == c])
    row("all", words)
    print()
    def accepted(title, subset):
        cells = ["  %11.2f%%" % (100.0 * sum(decision(e, n) is not None for e in subset)
                                 / max(1, len(subset))) for n in engines]
        print("%-46s %5d" % (title, len(subset)) + "".join(cells))

    for label, title in [("oov_a", "Out-of-vocabulary words accepted as a command"),
                         ("sil_d", "Background clips accepted as a command")]:
        accepted(title, [e for e in entries if e["label"] == label])
    # Silence proper (a quiet room, steady noise, hum) apart from other people talking.
    for kind in sorted({e["speaker"] for e in entries if e["label"] == "sil_d"}):
        accepted("  " + kind, [e for e in entries if e["label"] == "sil_d" and e["speaker"] == kind])
    print()
    print("%-46s %5s" % ("CPU seconds per second of audio", "") +
          "".join("  %12.4f" % (cpu[n] / audio_seconds) for n in engines))
    speakers = sorted({e["speaker"] for e in words})
    print()
    print("In-vocabulary words recognised correctly per held-out speaker (all conditions):")
    for s in speakers:
        subset = [e for e in words if e["speaker"] == s]
        cells = ["  %11.2f%%" % (100.0 * sum(decision(e, n) == word_of(e["label"])
                                             for e in subset) / max(1, len(subset)))
                 for n in engines]
        print("%-30s %5d" % (s, len(subset)) + "".join(cells))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--corpus", required=True)
    parser.add_argument("--recognise", required=True, help="the harkwell-recognise binary")
    parser.add_argument("--model")
    parser.add_argument("--transform")
    parser.add_argument("--jobs", type=int, default=os.cpu_count())
    parser.add_argument("--limit", type=int, default=0, help="a random sample of this size")
    parser.add_argument("--no-pocketsphinx", action="store_true")
    args = parser.parse_args()

    entries = read_heldout(args.corpus)
    if args.limit and args.limit < len(entries):
        entries = random.Random(1).sample(entries, args.limit)
    assign_pages(entries)
    audio_seconds = sum(duration(e["path"]) for e in entries)
    engines = ["harkwell"]
    cpu = {}
    start = time.time()
    harkwell(entries, args)
    cpu["harkwell"] = sum(e["harkwell_cpu"] for e in entries)
    sys.stderr.write("harkwell: %d files in %.1f s\n" % (len(entries), time.time() - start))
    use_ps = not args.no_pocketsphinx
    if use_ps and not shutil.which("pocketsphinx_batch"):
        sys.stderr.write("pocketsphinx_batch is not installed (scripts/setup): left out\n")
        use_ps = False
    if use_ps:
        start = time.time()
        with tempfile.TemporaryDirectory() as tmp:
            cpu["pocketsphinx"] = pocketsphinx(entries, args, tmp)
        engines.append("pocketsphinx")
        sys.stderr.write("pocketsphinx: %d files in %.1f s\n" % (len(entries), time.time() - start))
    print("%d held-out files, %.0f s of audio" % (len(entries), audio_seconds))
    print()
    summarise(entries, engines, cpu, audio_seconds)


if __name__ == "__main__":
    main()
