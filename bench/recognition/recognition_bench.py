#!/usr/bin/env python3
"""Held-out recognition figures: Harkwell (through harkwell-recognise, as the application
listens: the page's words plus the global words, the out-of-vocabulary model appended) side by
side with PocketSphinx in grammar mode (a JSGF grammar of the same words, 16 kHz audio).

  recognition_bench.py --corpus DIR --recognise BIN [--model FILE] [--transform FILE]
                       [--jobs N] [--limit N] [--no-pocketsphinx]
  recognition_bench.py --leave-one-out --modeltool BIN --corpus DIR --recognise BIN
                       [--transform FILE] [--speakers NAME=REGEX,...] [--models DIR]

DIR is a corpus made by tools/corpus/make-corpus (heldout.tsv). Prints, per held-out condition,
the share of vocabulary words recognised correctly; then the share of out-of-vocabulary words
and of background clips (background.tsv, which no tuning hears) accepted as a command; then CPU
time against audio time.

With --leave-one-out, models are trained once per natural speaker without that speaker (in
training and in tuning), and each is measured on that speaker's own held-out renditions in
every condition, its out-of-vocabulary words and every background clip, on page-sized lists
and on the whole vocabulary, beside PocketSphinx on the same files.
"""

import argparse
import collections
import concurrent.futures
import os
import random
import re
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
# Natural speakers for leave-one-speaker-out: a name, the manifest speakers (engine:voice) that
# are that person, left out of training and tuning, and the voices measured (the same unless
# given). Flite's kal and kal16 are one speaker; Festival's kal_diphone and slt-hts are recordings
# of Flite's kal and slt. Festival's English voices are never trained on (unseen.tsv), so ked is
# measured on the models trained on every voice.
NATURAL_SPEAKERS = [
    ("awb", "^flite:awb$"), ("rms", "^flite:rms$"), ("slt", "^flite:slt$"),
    ("kal", "^flite:kal(16)?$"), ("gnuspeech-f", "^gnuspeech:female$"),
    ("dita", "^festival:czech_dita$"),
    ("ked", "^festival-en:ked_diphone$"),
    ("kal-fest", "^flite:kal(16)?$", "^festival-en:kal_diphone$"),
    ("slt-hts", "^flite:slt$", "^festival-en:cmu_us_slt_arctic_hts$"),
]
HERE = os.path.dirname(os.path.abspath(__file__))
VOCABULARY = os.path.join(HERE, "..", "..", "app", "pages", "vocabulary.txt")


def read_vocabulary():
    with open(VOCABULARY) as f:
        return [w.strip() for w in f if w.strip() and not w.startswith("#")]


def read_heldout(corpus, manifests=("heldout.tsv", "unseen.tsv")):
    """The held-out entries, and those of the voices kept from every training (unseen.tsv).
    The background clips counted are those of background.tsv, which no tuning hears; the
    held-out set's own (which tune the penalties) only where a corpus has no background.tsv."""
    entries = []
    for name in manifests:
        path = os.path.join(corpus, name)
        if os.path.exists(path):
            entries += read_manifest(corpus, path)
    counted = os.path.join(corpus, "background.tsv")
    if os.path.exists(counted):
        # In the place of the held-out clips, so that every other file keeps its page.
        first = next((i for i, e in enumerate(entries) if e["label"] == "sil_d"), len(entries))
        rest = [e for e in entries if e["label"] != "sil_d"]
        entries = rest[:first] + read_manifest(corpus, counted) + rest[first:]
    else:
        sys.stderr.write("recognition_bench: no background.tsv: counting the background clips "
                         "that tuned the penalties\n")
    return entries


def training_speakers(corpus):
    with open(os.path.join(corpus, "train.tsv")) as f:
        return {"%s:%s" % tuple(line.split("\t")[2:4]) for line in f
                if not line.startswith("#") and line.split("\t")[1] != "sil_d"}


def read_manifest(corpus, manifest):
    entries = []
    with open(manifest) as f:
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


def harkwell(entries, args, model=None, whole=None, key="harkwell"):
    """Runs each entry through harkwell-recognise with its page's words, or with the words of
    `whole` when given; stores the result and CPU time under `key`."""
    model = model or args.model

    def one(e):
        words = whole if whole else PAGES[e["page"]] + GLOBAL_WORDS
        cmd = [args.recognise, "--words", ",".join(words), e["path"]]
        if model:
            cmd[1:1] = ["--model", model]
        if args.transform:
            cmd[1:1] = ["--transform", args.transform]
        out, cpu = run_measured(cmd)
        lines = out.strip().splitlines()
        return (lines[-1].strip() if lines else ""), cpu

    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        results = list(pool.map(one, entries))
    for e, (word, cpu) in zip(entries, results):
        e[key] = word
        e[key + "_cpu"] = cpu


def harkwell_decision(result):
    """The word the application would act on, or None ("Timed Out", "OOV", "aborted")."""
    if result in ("Timed Out", "OOV", "aborted", ""):
        return None
    return word_of(result)


def pocketsphinx(entries, args, tmp, whole=None, key="pocketsphinx"):
    """PocketSphinx in grammar mode on each entry's page words, or on `whole` when given."""
    pages = {"whole": whole} if whole else {p: PAGES[p] + GLOBAL_WORDS for p in PAGES}
    dictionary = os.path.join(tmp, "words.dict")
    needed = set()
    for words in pages.values():
        for w in words:
            needed.update(w.split())
    with open(os.path.join(PS_MODEL, "cmudict-en-us.dict")) as src, open(dictionary, "w") as dst:
        for line in src:
            if line.split(" ", 1)[0] in needed:
                dst.write(line)
    audio = os.path.join(tmp, "audio")
    os.makedirs(audio, exist_ok=True)

    def convert(item):
        i, e = item
        raw = os.path.join(audio, "%06d.raw" % i)
        # -R seeds the dither, so that runs agree; -V1 keeps the clipping warnings of the
        # loudest condition out of the report.
        subprocess.run(["sox", "-R", "-V1", e["path"], "-r", "16000", "-c", "1", "-b", "16", "-e",
                        "signed-integer", "-t", "raw", raw], check=True)
        return i

    todo = [(i, e) for i, e in enumerate(entries)
            if not os.path.exists(os.path.join(audio, "%06d.raw" % i))]
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        list(pool.map(convert, todo))
    batches = []
    for page, words in pages.items():
        grammar = os.path.join(tmp, page + ".gram")
        with open(grammar, "w") as g:
            g.write("#JSGF V1.0;\ngrammar %s;\npublic <command> = %s;\n"
                    % (page, " | ".join(words)))
        ids = [i for i, e in enumerate(entries) if whole or e["page"] == page]
        chunk = max(1, (len(ids) + args.jobs - 1) // args.jobs)
        for k in range(0, len(ids), chunk):
            ctl = os.path.join(tmp, "%s-%d.ctl" % (page, k))
            with open(ctl, "w") as c:
                c.write("".join("%06d\n" % i for i in ids[k:k + chunk]))
            batches.append((grammar, ctl, ctl[:-4] + ".hyp"))
            if os.path.exists(ctl[:-4] + ".hyp"):
                os.remove(ctl[:-4] + ".hyp")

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
                    entries[int(uttid)][key] = text.strip()
    for e in entries:
        e.setdefault(key, "")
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


def decided(e, key):
    """The command word taken from the result under `key`, or None."""
    if key.startswith("harkwell"):
        return harkwell_decision(e[key])
    return e[key] or None


def percent(part, whole):
    return 100.0 * part / max(1, whole)


STEADY = ("quiet", "white", "pink", "brown", "hum")


def speaker_figures(subset, keys):
    """Rows of (name, count, one figure per key) for one held-out speaker."""
    words = [e for e in subset if e["label"] not in ("oov_a", "sil_d")]
    rows = []
    for c in [c for c in CONDITION_NAMES if any(e["condition"] == c for e in words)] + ["all"]:
        part = [e for e in words if c == "all" or e["condition"] == c]
        rows.append((CONDITION_NAMES.get(c, c), len(part),
                     [percent(sum(decided(e, k) == word_of(e["label"]) for e in part), len(part))
                      for k in keys]))
    clean = [e for e in words if e["condition"] == "clean"]
    rows.append(("wrong word, clean", len(clean),
                 [percent(sum(decided(e, k) not in (None, word_of(e["label"])) for e in clean),
                          len(clean)) for k in keys]))
    for title, part in [
            ("oov words accepted", [e for e in subset if e["label"] == "oov_a"]),
            ("background accepted", [e for e in subset if e["label"] == "sil_d"]),
            ("  silence, steady noise", [e for e in subset if e["label"] == "sil_d"
                                         and e["speaker"].split(":")[-1].replace("eval-", "")
                                         in STEADY])]:
        rows.append((title, len(part),
                     [percent(sum(decided(e, k) is not None for e in part), len(part))
                      for k in keys]))
    return rows


# The held-out conditions in the order their rows are printed.
CONDITION_NAMES = {"clean": "clean", "snr20": "pink 20 dB", "snr15": "babble 15 dB",
                   "snr10": "white 10 dB", "snr10b": "babble 10 dB", "snr5": "pink 5 dB",
                   "reverb": "reverberation", "band": "telephone band", "quiet": "24 dB quieter",
                   "loud": "6 dB louder"}


def leave_one_out(args, entries):
    # The decoder's word level has room for every model but two, so a list of all 32 words
    # would leave out "oov_a": the whole list is the 31 words without "goodbye", which only the
    # start page offers beside "exit".
    vocabulary = [w for w in read_vocabulary() if w != "goodbye"]
    speakers = NATURAL_SPEAKERS
    if args.speakers:
        speakers = []
        for item in args.speakers.split(","):
            name, patterns = item.split("=", 1)
            speakers.append((name,) + tuple(patterns.split("@", 1)))
    models = args.models or tempfile.mkdtemp(prefix="loso-models-")
    os.makedirs(models, exist_ok=True)
    assign_pages(entries)
    background = [e for e in entries if e["label"] == "sil_d"]
    use_ps = not args.no_pocketsphinx and shutil.which("pocketsphinx_batch")
    keys = ["harkwell", "pocketsphinx", "harkwell_whole", "pocketsphinx_whole"] if use_ps \
        else ["harkwell", "harkwell_whole"]
    titles = {"harkwell": "Harkwell page", "pocketsphinx": "PocketSphinx page",
              "harkwell_whole": "Harkwell 31", "pocketsphinx_whole": "PocketSphinx 31"}
    overview = []
    trained = training_speakers(args.corpus)
    model_of = {}  # the training speakers left out -> the model trained without them
    for name, pattern, *measured in speakers:
        rx = re.compile(pattern)
        measure = re.compile(measured[0]) if measured else rx
        own = [e for e in entries if e["label"] != "sil_d" and measure.search(e["speaker"])]
        if not own:
            sys.stderr.write("recognition_bench: no held-out files of %s (%s)\n" % (name, pattern))
            continue
        # Voices that share a left-out speaker share a model; a voice no training file has is
        # measured on the models trained on everything.
        left_out = frozenset(t for t in trained if rx.search(t))
        excluded = bool(left_out)
        model = model_of.setdefault(left_out,
                                    os.path.join(models, (name if excluded else "all") + ".hmb"))
        if not os.path.exists(model):
            cmd = [args.modeltool, "train", args.corpus, model, "--vocabulary", VOCABULARY] \
                + (["--exclude-speakers", pattern] if excluded else []) \
                + (args.train_args or "").split()
            if args.transform:
                cmd += ["--transform", args.transform]
            start = time.time()
            with open(model[:-4] + ".log", "w") as log:
                subprocess.run(cmd, check=True, stdout=log, stderr=subprocess.STDOUT)
            sys.stderr.write("recognition_bench: trained without %s in %.0f s\n"
                             % (name, time.time() - start))
        subset = [dict(e) for e in own + background]
        harkwell(subset, args, model)
        harkwell(subset, args, model, whole=vocabulary, key="harkwell_whole")
        if use_ps:
            with tempfile.TemporaryDirectory() as tmp:
                pocketsphinx(subset, args, tmp)
                pocketsphinx(subset, args, tmp, whole=vocabulary, key="pocketsphinx_whole")
        rows = speaker_figures(subset, keys)
        overview.append((name, rows))
        print("Held out: %s (%s), %s" % (name, measure.pattern, "trained and tuned without %s"
                                             % pattern if excluded else "never trained or tuned on"))
        print("%-24s %6s" % ("", "files") + "".join("  %18s" % titles[k] for k in keys))
        for title, count, cells in rows:
            print("%-24s %6d" % (title, count) + "".join("  %17.1f%%" % c for c in cells))
        print()
        sys.stdout.flush()
    print("Leave one speaker out, page-sized lists: Harkwell / PocketSphinx")
    columns = ["clean", "white 10 dB", "babble 10 dB", "pink 5 dB", "all", "wrong word, clean",
               "oov words accepted", "background accepted"]
    print("%-8s" % "" + "".join("  %15s" % c for c in columns))
    for name, rows in overview:
        by = {title: cells for title, _, cells in rows}
        cells = []
        for c in columns:
            v = by.get(c)
            cells.append("  %15s" % ("-" if v is None else "%.1f / %.1f" % (v[0], v[1])
                                     if use_ps else "%.1f" % v[0]))
        print("%-8s" % name + "".join(cells))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--corpus", required=True)
    parser.add_argument("--recognise", required=True, help="the harkwell-recognise binary")
    parser.add_argument("--model")
    parser.add_argument("--transform")
    parser.add_argument("--jobs", type=int, default=os.cpu_count())
    parser.add_argument("--limit", type=int, default=0, help="a random sample of this size")
    parser.add_argument("--no-pocketsphinx", action="store_true")
    parser.add_argument("--leave-one-out", action="store_true",
                        help="train without each natural speaker and measure on it")
    parser.add_argument("--modeltool", help="the harkwell-modeltool binary (--leave-one-out)")
    parser.add_argument("--speakers", help="NAME=REGEX,... instead of the natural speakers")
    parser.add_argument("--models", help="folder for the models (kept; existing ones reused)")
    parser.add_argument("--train-args", help="extra options for harkwell-modeltool train")
    args = parser.parse_args()

    entries = read_heldout(args.corpus)
    if args.leave_one_out:
        if not args.modeltool:
            parser.error("--leave-one-out needs --modeltool")
        leave_one_out(args, entries)
        return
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
