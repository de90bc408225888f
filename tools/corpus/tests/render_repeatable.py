#!/usr/bin/env python3
"""Rendering the same corpus jobs twice gives the same files: the shipped models are regenerated
from a corpus that is not committed, so its rendering must not drift (sox dithers at random
unless it is told otherwise). Exits 77 (skipped) when a synthesiser or sox is missing
(scripts/setup installs them)."""

import filecmp
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "..", "corpus.py")

# subset, path, label, engine, voice, text, rate, pitch, cents, tempo, condition, noise, snr,
# gain, reverb, band, lead, trail, seed, eq: a shifted voice with tone colour, reverberation and
# a telephone band, each of which runs through sox.
JOBS = [
    ["train", "wav/a.wav", "YES", "espeak", "en-gb+m3", "yes", "150", "40", "300", "1.0",
     "reverb", "-", "-", "-3.0", "35", "-", "0.3", "0.5", "1234", "0.3:-9.0:1603:3.1"],
    ["train", "wav/b.wav", "NEXT", "flite", "rms", "next", "1.1", "120", "450", "1.0",
     "band", "-", "-", "-6.0", "0", "300-3400", "0.2", "0.4", "5678", "-"],
    # GnuSpeech draws its intonation drift at random; Festival speaks through a phone mapping.
    ["train", "wav/c.wav", "REPLY_ALL", "gnuspeech", "female", "reply all", "1.1", "-2.0", "0",
     "1.0", "clean", "-", "-", "-3.0", "0", "-", "0.3", "0.5", "91", "-"],
    ["train", "wav/d.wav", "STATUS", "festival", "czech_dita", "status", "0.9", "1.2", "0", "1.0",
     "clean", "-", "-", "-3.0", "0", "-", "0.3", "0.5", "92", "-"],
]


def render_into(folder):
    os.makedirs(os.path.join(folder, "tmp"))
    lines = ["\t".join(job) for job in JOBS]
    subprocess.run([sys.executable, CORPUS, "render"] + lines, check=True,
                   env=dict(os.environ, CORPUS_DIR=folder))


HEADER = "# path\tlabel\tengine\tvoice\ttext\tcondition\tlead\ttrail\n"


def write_training(rendered, corpus):
    """A corpus whose train.tsv lists copies of the rendered jobs."""
    with open(os.path.join(corpus, "train.tsv"), "w") as f:
        f.write(HEADER)
        for job in JOBS:
            name = os.path.basename(job[1])
            shutil.copy(os.path.join(rendered, job[1]), os.path.join(corpus, "wav", "train", name))
            f.write("\t".join(["wav/train/" + name, job[2], job[3], job[4], job[5], job[10],
                               job[16], job[17]]) + "\n")


def check_perturbed(rendered, work, options=()):
    """Speed-perturbed (or, with --tempo, time-stretched) copies are repeatable too, leave
    espeak-ng out, and stretch the marked background with the audio."""
    work = os.path.join(work, "tempo" if options else "speed")
    os.makedirs(work)
    corpus = os.path.join(work, "corpus")
    os.makedirs(os.path.join(corpus, "wav", "train"))
    write_training(rendered, corpus)
    for manifest in ("heldout.tsv", "unseen.tsv"):
        with open(os.path.join(corpus, manifest), "w") as f:
            f.write(HEADER)
    outputs = []
    for run in ("p1", "p2"):
        out = os.path.join(work, run)
        subprocess.run([sys.executable, CORPUS, "perturb"] + list(options) + [corpus, out, "0.9,1.1"],
                       check=True)
        with open(os.path.join(out, "train.tsv")) as f:
            outputs.append((out, [line.rstrip("\n").split("\t") for line in f]))
    (out, rows), (again, rows_again) = outputs
    copies = [r for r in rows if r[0].startswith("wav/perturbed/")]
    if rows != rows_again or len(rows) != len(JOBS) + 1 + len(copies):
        print("perturb: the manifests differ or lost rows")
        return False
    if sorted(r[2] for r in copies) != ["festival", "flite", "gnuspeech"]:
        print("perturb: copied %s, not every voice but espeak-ng's" % [r[2] for r in copies])
        return False
    factor = 0.9  # each voice has one file here: its first turn
    for copy in copies:
        source = os.path.join(corpus, copy[0].replace("wav/perturbed/", "wav/train/"))
        length = subprocess.run(["soxi", "-s", os.path.join(out, copy[0])], capture_output=True,
                                text=True, check=True).stdout
        original = subprocess.run(["soxi", "-s", source], capture_output=True, text=True,
                                  check=True).stdout
        if abs(int(length) - int(original) / factor) > 100:
            print("perturb: %s has %s samples, not %s / %s" % (copy[0], length, original, factor))
            return False
        job = next(j for j in JOBS if os.path.basename(j[1]) == os.path.basename(copy[0]))
        if abs(float(copy[6]) - float(job[16]) / factor) > 0.001:
            print("perturb: %s: the lead was not stretched" % copy[0])
            return False
        if not filecmp.cmp(os.path.join(out, copy[0]), os.path.join(again, copy[0]),
                           shallow=False):
            print("perturb: %s differs between two runs" % copy[0])
            return False
    return True


def check_in_place(rendered, work):
    """`--engines flite` with the corpus as its own output (as make-corpus runs it) adds copies
    of Flite's files alone, and a second run lists the same rows, not copies of copies."""
    corpus = os.path.join(work, "in-place")
    os.makedirs(os.path.join(corpus, "wav", "train"))
    write_training(rendered, corpus)
    with open(os.path.join(corpus, "heldout.tsv"), "w") as f:
        f.write(HEADER + "wav/heldout/x.wav\tYES\tflite\tawb\tyes\tclean\t0.3\t0.5\n")
    listings = []
    for _ in range(2):
        subprocess.run([sys.executable, CORPUS, "perturb", "--engines", "flite", corpus, corpus,
                        "0.9"], check=True)
        with open(os.path.join(corpus, "train.tsv")) as f:
            listings.append(f.read())
    rows = [line.split("\t") for line in listings[0].splitlines()[1:]]
    copies = [r for r in rows if r[0].startswith("wav/perturbed/")]
    if [r[2] for r in copies] != ["flite"] or len(rows) != len(JOBS) + 1:
        print("perturb --engines flite: copied %s" % [r[0] for r in copies])
        return False
    if listings[1] != listings[0]:
        print("perturb in place: a second run changed train.tsv")
        return False
    with open(os.path.join(corpus, "heldout.tsv")) as f:
        if "wav/heldout/x.wav" not in f.read():
            print("perturb in place: heldout.tsv lost its rows")
            return False
    if not os.path.isfile(os.path.join(corpus, copies[0][0])) or \
            os.path.lexists(os.path.join(corpus, "noise")):
        print("perturb in place: no copy written, or links made into the corpus itself")
        return False
    return True


def main():
    for tool in ["espeak-ng", "flite", "sox", "node", "festival"]:
        if not shutil.which(tool):
            print("skipped: %s is not installed" % tool)
            return 77
    if not os.path.isdir(os.path.join(HERE, "..", "node_modules", "@echogarden")):
        print("skipped: the npm synthesisers are not installed (npm ci in tools/corpus)")
        return 77
    with tempfile.TemporaryDirectory() as first, tempfile.TemporaryDirectory() as second:
        render_into(first)
        render_into(second)
        for job in JOBS:
            a, b = os.path.join(first, job[1]), os.path.join(second, job[1])
            if os.path.getsize(a) <= 44:
                print("%s: rendered no audio" % job[1])
                return 1
            if not filecmp.cmp(a, b, shallow=False):
                print("%s: a second rendering differs from the first" % job[1])
                return 1
        with tempfile.TemporaryDirectory() as work:
            if not check_perturbed(first, work) or not check_perturbed(first, work, ["--tempo"]) \
                    or not check_in_place(first, work):
                return 1
    print("both renderings are identical")
    return 0


if __name__ == "__main__":
    sys.exit(main())
