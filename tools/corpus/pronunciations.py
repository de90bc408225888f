#!/usr/bin/env python3
"""Checks that every voice of the corpus says every vocabulary word as the word: renders each word
at the engine's default rate and pitch and lets PocketSphinx in grammar mode (16 kHz, a JSGF
grammar of all vocabulary words and a few decoys, such as "red" for "read") say what it heard.

  pronunciations.py [--engines E,...] [--voices V,...] [--vocabulary FILE] [--jobs N]
                    [--corpus-rate] [--output FILE]

The words go to PocketSphinx at the synthesiser's own rate: its model hears up to 6.8 kHz, and
through the corpus's 11025 Hz it takes the fricatives of espeak-ng's "next", "save" and "skip"
for other words whose pronunciation is fine (--corpus-rate hears them so). Writes a Markdown
table per engine (word x voice -> heard as) to FILE (default: stdout).
"""

import argparse
import concurrent.futures
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import engines  # noqa: E402

PS_MODEL = "/usr/share/pocketsphinx/model/en-us"
# Pronunciations PocketSphinx takes for a vocabulary word: where its dictionary also has a
# reading that is not the command, only the command's stands.
COMMAND_READINGS = {"read": ["R IY D"]}
# Words a mispronounced command is often taken for; they compete in the grammar.
DECOYS = {"red": ["R EH D"]}
RATE = 11025
# Voices whose words PocketSphinx misjudges for reasons other than their pronunciation: their
# pairs are reported but never dropped.
NOT_JUDGED = {
    "espeak": "its words come from its own English dictionary, and PocketSphinx misses its "
              "fricatives and formant vowels",
    "flite kal": "an 8 kHz voice, narrower than PocketSphinx's model hears; kal16, the same "
                 "voice at 16 kHz, is heard right throughout",
}


def read_vocabulary(path):
    with open(path, encoding="utf-8") as f:
        return [w.strip() for w in f if w.strip() and not w.startswith("#")]


def dictionary(words, path):
    wanted = {w for entry in words for w in entry.split()}
    lines = []
    with open(os.path.join(PS_MODEL, "cmudict-en-us.dict")) as src:
        for line in src:
            head, _, phones = line.strip().partition(" ")
            word = head.split("(")[0]
            if word in wanted and word not in COMMAND_READINGS:
                lines.append("%s %s" % (head, phones))
    for table in (COMMAND_READINGS, DECOYS):
        for word, readings in table.items():
            for i, phones in enumerate(readings):
                lines.append("%s %s" % (word if i == 0 else "%s(%d)" % (word, i + 1), phones))
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def render(item, audio, tmp, corpus_rate):
    """Renders one (index, engine, voice, word, rate) to 16 kHz raw, through the corpus's
    11025 Hz if `corpus_rate`; returns the seconds the synthesiser took, None if it failed."""
    i, engine, voice, word, rate = item
    work = os.path.join(tmp, "w%06d" % i)
    os.makedirs(work)
    wav = os.path.join(work, "s.wav")
    e = engines.ENGINES[engine]
    start = time.time()
    try:
        e.synthesise(voice, word, rate, e.default_pitch, wav, work)
    except (subprocess.CalledProcessError, ValueError) as error:
        sys.stderr.write("%s %s %r: %s %s\n" % (engine, voice, word, error,
                                                 getattr(error, "stderr", b"").decode()[-200:]))
        return None
    took = time.time() - start
    if corpus_rate:
        narrow = os.path.join(work, "c.wav")
        subprocess.run(["sox", "-R", "-V1", wav, "-c", "1", "-b", "16", narrow, "rate",
                        str(RATE)], check=True)
        wav = narrow
    subprocess.run(["sox", "-R", "-V1", wav, "-r", "16000", "-c", "1", "-b", "16", "-e",
                    "signed-integer", "-t", "raw", os.path.join(audio, "%06d.raw" % i),
                    "pad", "0.3", "0.3"], check=True)
    shutil.rmtree(work)
    return took


def recognise(items, words, tmp, jobs):
    dict_path = os.path.join(tmp, "words.dict")
    dictionary(words + sorted(DECOYS), dict_path)
    grammar = os.path.join(tmp, "words.gram")
    with open(grammar, "w") as g:
        g.write("#JSGF V1.0;\ngrammar words;\npublic <command> = %s;\n"
                % " | ".join(words + sorted(DECOYS)))
    audio = os.path.join(tmp, "audio")
    heard = {}
    chunk = max(1, (len(items) + jobs - 1) // jobs)
    batches = []
    for k in range(0, len(items), chunk):
        ctl = os.path.join(tmp, "b%d.ctl" % k)
        with open(ctl, "w") as c:
            c.write("".join("%06d\n" % item[0] for item in items[k:k + chunk]))
        batches.append((ctl, ctl[:-4] + ".hyp"))

    def batch(b):
        ctl, hyp = b
        subprocess.run(["pocketsphinx_batch", "-hmm", os.path.join(PS_MODEL, "en-us"), "-dict",
                        dict_path, "-jsgf", grammar, "-ctl", ctl, "-cepdir", audio, "-cepext",
                        ".raw", "-adcin", "yes", "-samprate", "16000", "-hyp", hyp, "-logfn",
                        os.devnull], check=True, capture_output=True)

    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        list(pool.map(batch, batches))
    for _, hyp in batches:
        with open(hyp) as h:
            for line in h:
                text, _, rest = line.rpartition(" (")
                uttid = rest.split(" ")[0]
                if uttid.isdigit():
                    heard[int(uttid)] = text.strip()
    return heard


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--engines", default=",".join(engines.ENGINES))
    parser.add_argument("--voices", default="")
    parser.add_argument("--vocabulary",
                        default=os.path.join(HERE, "..", "..", "app", "pages", "vocabulary.txt"))
    parser.add_argument("--jobs", type=int, default=os.cpu_count())
    parser.add_argument("--output", default="-")
    parser.add_argument("--corpus-rate", action="store_true",
                        help="hear the words at 11025 Hz, as the corpus holds them")
    args = parser.parse_args()
    words = read_vocabulary(args.vocabulary)
    chosen = args.engines.split(",")
    only = set(filter(None, args.voices.split(",")))
    items = []
    for engine in chosen:
        e = engines.ENGINES[engine]
        for voice in e.voices:
            if only and voice not in only:
                continue
            for word in words:
                for rate in e.check_rates:
                    items.append((len(items), engine, voice, word, rate))
    with tempfile.TemporaryDirectory() as tmp:
        audio = os.path.join(tmp, "audio")
        os.makedirs(audio)
        # One at a time first, for the time a rendering takes.
        alone = {}
        for engine in chosen:
            mine = [it for it in items if it[1] == engine][:6]
            took = [render(it, audio, tmp, args.corpus_rate) for it in mine]
            alone[engine] = sum(t for t in took if t) / max(1, sum(1 for t in took if t))
        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            ok = list(pool.map(lambda it: render(it, audio, tmp, args.corpus_rate), items))
        heard = recognise([it for it in items if ok[it[0]] is not None], words, tmp, args.jobs)
    for it in items:
        heard[it[0]] = heard.get(it[0], "") if ok[it[0]] is not None else "failed"
    out = sys.stdout if args.output == "-" else open(args.output, "w", encoding="utf-8")
    found = write_report(out, chosen, items, heard, alone, words, args.corpus_rate)
    if out is not sys.stdout:
        out.close()
    for engine in chosen:
        e = engines.ENGINES[engine]
        for voice in e.voices:
            if only and voice not in only:
                continue
            wrong = found.get((engine, voice), set())
            listed = e.dropped.get(voice, set())
            if wrong != listed:
                sys.stderr.write("%s %s: plainly wrong %s, dropped in engines.py %s\n"
                                 % (engine, voice, sorted(wrong), sorted(listed)))


def write_report(out, chosen, items, heard, alone, words, corpus_rate):
    """Writes the tables; returns {(engine, voice): words heard right in no rendering}."""
    out.write("# Pronunciation check of the corpus voices\n\n")
    out.write("Every vocabulary word, rendered by every voice at three rates of its engine "
              "(its default pitch), heard by PocketSphinx in grammar mode (all vocabulary words "
              "and the decoys %s) at %s. A cell is `ok` where all three were heard right, "
              "otherwise what was heard at each rate (`-` for nothing); it is in bold where none "
              "was right, and such a pair is dropped (`Engine.dropped` in engines.py, asked "
              "through `engines.usable`). The respelling an engine is given, if any, is in the "
              "first column. PocketSphinx is a strict judge of synthetic speech: a word it "
              "mishears is not always mispronounced. Pairs are dropped only for voices that may "
              "be trained on, and never for %s. Regenerate with\n\n"
              "    tools/corpus/pronunciations.py%s --output tools/corpus/pronunciations.md\n\n"
              % (", ".join('"%s"' % d for d in sorted(DECOYS)),
                 "the corpus's 11025 Hz" if corpus_rate else "the synthesiser's own rate",
                 "; ".join("%s (%s)" % item for item in sorted(NOT_JUDGED.items())),
                 " --corpus-rate" if corpus_rate else ""))
    found = {}
    for engine in chosen:
        e = engines.ENGINES[engine]
        mine = [it for it in items if it[1] == engine]
        voices = [v for v in e.voices if any(it[2] == v for it in mine)]
        if not voices:
            continue
        cells = {}
        for it in mine:
            cells.setdefault((it[2], it[3]), []).append(heard[it[0]])
        out.write("## %s%s\n\n" % (engine, "" if e.allowed_for_training
                                    else " (measurement only, never trained on)"))
        out.write("Rates %s, pitch %s; one rendering takes %.2f s (one at a time, synthesiser "
                  "and resampling).\n\n"
                  % (", ".join(e.check_rates), e.default_pitch, alone[engine]))
        out.write("| word | " + " | ".join(voices) + " |\n")
        out.write("|---|" + "---|" * len(voices) + "\n")
        for word in words:
            spellings = sorted({e.respell(v, word) for v in voices} - {word})
            name = word + (" (as %s)" % ", ".join('"%s"' % s for s in spellings)
                           if spellings else "")
            row = []
            for v in voices:
                got = cells[(v, word)]
                if all(g == word for g in got):
                    row.append("ok")
                    continue
                text = " / ".join("ok" if g == word else g or "-" for g in got)
                if not any(g == word for g in got):
                    text = "**%s**" % text
                    judged = engine not in NOT_JUDGED and "%s %s" % (engine, v) not in NOT_JUDGED
                    if e.allowed_for_training and judged:
                        found.setdefault((engine, v), set()).add(word)
                row.append(text)
            out.write("| %s | %s |\n" % (name, " | ".join(row)))
        right = []
        for v in voices:
            got = [(w, g) for w in words for g in cells[(v, w)]]
            right.append("%d/%d" % (sum(w == g for w, g in got), len(got)))
        out.write("| right | %s |\n\n" % " | ".join(right))
        if e.phonemes:
            write_phonemes(out, e, voices, words)
    return found


def write_phonemes(out, e, voices, words):
    """The engine's own phonemes for every word: the check of voices PocketSphinx misjudges."""
    said = {(v, w): e.phonemes(v, e.respell(v, w)) for v in voices for w in words}
    # Voices that say every word alike share a column.
    columns = []
    for v in voices:
        for c in columns:
            if all(said[(c[0], w)] == said[(v, w)] for w in words):
                c.append(v)
                break
        else:
            columns.append([v])
    out.write("Its own phonemes for each word (%s):\n\n" % e.name)
    out.write("| word | " + " | ".join(", ".join(c) for c in columns) + " |\n")
    out.write("|---|" + "---|" * len(columns) + "\n")
    for w in words:
        out.write("| %s | %s |\n" % (w, " | ".join("`%s`" % said[(c[0], w)] for c in columns)))
    out.write("\n")

if __name__ == "__main__":
    main()
