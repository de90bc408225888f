#!/usr/bin/env python3
"""Checks the conversion of PocketSphinx's cepstra into our front end's on real corpus audio.

Takes every N-th clean word file of the chosen manifests (and engines), has PocketSphinx compute
its cepstra from the same audio at 16 kHz (pocketsphinx_batch -mfclogdir) and runs
`harkwell-modeltool sphinx-check` on the pairs: per cepstrum, how well the converted cepstra
predict ours on the loud frames.
"""

import argparse
import os
import subprocess
import tempfile

PS_MODEL = "/usr/share/pocketsphinx/model/en-us"


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--corpus", required=True)
    parser.add_argument("--modeltool", required=True)
    parser.add_argument("--transform", required=True)
    parser.add_argument("--manifests", default="train.tsv")
    parser.add_argument("--engines", help="comma-separated engines to take (default all)")
    parser.add_argument("--every", type=int, default=200)
    parser.add_argument("--limit", type=int, default=150)
    args = parser.parse_args()
    engines = set(args.engines.split(",")) if args.engines else None
    files = []
    for manifest in args.manifests.split(","):
        with open(os.path.join(args.corpus, manifest)) as m:
            rows = [line.rstrip("\n").split("\t") for line in m if not line.startswith("#")]
        rows = [r for r in rows if r[5] == "clean" and r[1] != "sil_d"
                and (engines is None or r[2] in engines)]
        files += [r[0] for r in rows[::args.every]]
    files = files[:args.limit]
    with tempfile.TemporaryDirectory() as tmp:
        os.makedirs(os.path.join(tmp, "raw"))
        with open(os.path.join(tmp, "ctl"), "w") as ctl, open(os.path.join(tmp, "list.tsv"), "w") as pairs:
            for i, path in enumerate(files):
                # -R seeds the dither, as the recognition bench does.
                subprocess.run(["sox", "-R", "-V1", os.path.join(args.corpus, path), "-r", "16000",
                                "-c", "1", "-b", "16", "-e", "signed-integer", "-t", "raw",
                                os.path.join(tmp, "raw", "%d.raw" % i)], check=True)
                ctl.write("%d\n" % i)
                pairs.write("%s\tmfc/%09d.mfc\n" % (os.path.abspath(os.path.join(args.corpus, path)), i))
        # Any grammar will do: only the cepstra are kept.
        with open(os.path.join(tmp, "g.gram"), "w") as g:
            g.write("#JSGF V1.0;\ngrammar g;\npublic <c> = yes;\n")
        with open(os.path.join(tmp, "d.dict"), "w") as d:
            d.write("yes Y EH S\n")
        subprocess.run(["pocketsphinx_batch", "-hmm", os.path.join(PS_MODEL, "en-us"), "-dict", "d.dict",
                        "-jsgf", "g.gram", "-ctl", "ctl", "-cepdir", "raw", "-cepext", ".raw",
                        "-adcin", "yes", "-samprate", "16000", "-hyp", "/dev/null", "-logfn",
                        "/dev/null", "-mfclogdir", "mfc"], check=True, cwd=tmp)
        subprocess.run([args.modeltool, "sphinx-check", os.path.join(PS_MODEL, "en-us"),
                        os.path.join(tmp, "list.tsv"), args.transform], check=True)


if __name__ == "__main__":
    main()
