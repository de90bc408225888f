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
    print("both renderings are identical")
    return 0


if __name__ == "__main__":
    sys.exit(main())
