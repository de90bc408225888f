#!/usr/bin/env python3
"""A copy of a corpus whose training babble is other people than the recipe's six espeak-ng
voices: three espeak-ng voices, Festival's Italian (lp, pc), Catalan (ona) and Finnish (mv)
voices and GnuSpeech's male, none of them a speaker the leave-one-out bench measures.

  wide_babble.py CORPUS OUTDIR

OUTDIR links to CORPUS's files (hard links, so CORPUS must not change meanwhile), gets the new
noise/babble.raw and renders again every training file that babble is mixed into (about 7,000).
The held-out set and its babble stay as they are.
"""

import os
import random
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools", "corpus"))
import corpus  # noqa: E402
import engines  # noqa: E402

VOICES = [("espeak", "en-us"), ("espeak", "en-gb+f2"), ("espeak", "en-029+f5"),
          ("festival", "lp_diphone"), ("festival", "pc_diphone"), ("festival", "upc_ca_ona_hts"),
          ("festival", "hy_fi_mv_diphone"), ("gnuspeech", "male")]
SECONDS = 60


def babble(path):
    rng = random.Random(corpus.SEED + 7)
    words = corpus.oov_words([], random.Random(corpus.SEED + 1))[:4000]
    length = SECONDS * corpus.RATE * 2
    with tempfile.TemporaryDirectory() as tmp:
        streams = []
        for i, (engine, voice) in enumerate(VOICES):
            e = engines.ENGINES[engine]
            pieces, total = [], 0
            # Short phrases: a Festival voice that fails on a word loses only its phrase.
            while total < length:
                wav = os.path.join(tmp, "p.wav")
                try:
                    e.synthesise(voice, " ".join(rng.sample(words, 12)), e.default_rate,
                                 e.default_pitch, wav, tmp)
                    raw = corpus.sox([wav] + corpus.RAW + ["-", "rate", str(corpus.RATE)])
                except (subprocess.CalledProcessError, OSError) as x:
                    sys.stderr.write("wide_babble: %s: phrase skipped: %s\n" % (voice, x))
                    continue
                pieces.append(raw)
                total += len(raw)
            stream = os.path.join(tmp, "b%d.raw" % i)
            with open(stream, "wb") as f:
                f.write(b"".join(pieces)[:length])
            streams.append(stream)
        merged = corpus.sox(["-m"] + [x for s in streams for x in corpus.RAW + [s]]
                            + corpus.RAW + ["-", "norm", "-12"])
    with open(path, "wb") as f:
        f.write(merged)


def main():
    if len(sys.argv) != 3:
        sys.stderr.write(__doc__)
        sys.exit(2)
    source, out = (os.path.abspath(a) for a in sys.argv[1:])
    subprocess.run(["cp", "-al", source, out], check=True)
    target = os.path.join(out, "noise", "babble.raw")
    os.remove(target)
    babble(target)
    with open(os.path.join(out, "jobs.txt")) as f:
        jobs = [j for j in (line.rstrip("\n").split("\t") for line in f) if j[0] == "train"
                and (j[11] == "babble" or (j[3] == "silence" and j[4] == "babble"))]
    for job in jobs:
        path = os.path.join(out, job[1])
        if os.path.exists(path):
            os.remove(path)
    sys.stderr.write("wide_babble: rendering %d training files again\n" % len(jobs))
    env = dict(os.environ, CORPUS_DIR=out)
    subprocess.run(["xargs", "-d", "\n", "-n", "40", "-P", str(os.cpu_count()), sys.executable,
                    os.path.join(HERE, "..", "..", "tools", "corpus", "corpus.py"), "render"],
                   input="\n".join("\t".join(j) for j in jobs), text=True, env=env)


if __name__ == "__main__":
    main()
