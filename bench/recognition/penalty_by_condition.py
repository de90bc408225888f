#!/usr/bin/env python3
"""How much an out-of-vocabulary penalty that knew each file's condition could gain, at the
unknown-word acceptance of one penalty for all: an upper bound for a penalty that follows the
noise a session measures.

  penalty_by_condition.py DUMP [SHIFT]

DUMP holds `harkwell-modeltool oov-penalty ... --dump DUMP` lines of one speaker at several
shifts (one run per `--shift`); SHIFT (default 0) is the one-for-all shift compared against. For
each condition it picks the shift that, with the others', hears the most words right without
accepting more unknown words in all than SHIFT does. With 10 to 20 unknown words a condition,
the choice fits those files: the bound is optimistic.
"""

import sys


def read(path):
    results, files = {}, {}
    with open(path) as f:
        for line in f:
            shift, file, label, condition, _speaker, heard = line.rstrip("\n").split("\t")
            results[(float(shift), file)] = heard
            files[file] = (label, condition)
    return results, files


def tally(results, files, shift, condition):
    right = words = accepted = unknown = 0
    for file, (label, cond) in files.items():
        heard = results.get((shift, file))
        if cond != condition or heard is None or label == "sil_d":
            continue
        if label == "oov_a":
            unknown += 1
            accepted += heard not in ("OOV", "Timed Out")
        else:
            words += 1
            right += heard == label
    return right, words, accepted, unknown


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    results, files = read(sys.argv[1])
    base = float(sys.argv[2]) if len(sys.argv) == 3 else 0.0
    shifts = sorted({shift for shift, _ in results})
    if base not in shifts:
        sys.exit("penalty_by_condition.py: no files at shift %g in %s" % (base, sys.argv[1]))
    conditions = sorted({c for label, c in files.values() if label != "sil_d"})
    table = {c: {s: tally(results, files, s, c) for s in shifts} for c in conditions}

    def total(choice):
        sums = [sum(table[c][choice[c]][k] for c in conditions) for k in range(4)]
        return 100.0 * sums[0] / max(1, sums[1]), 100.0 * sums[2] / max(1, sums[3]), sums[2]

    words, oov, budget = total({c: base for c in conditions})
    print("one shift %+g for all: words %.1f %%, unknown words accepted %.1f %%" % (base, words, oov))
    # Most words right for each count of accepted unknown words, condition by condition.
    best = {0: (0, {})}
    for c in conditions:
        step = {}
        for accepted, (right, choice) in best.items():
            for s in shifts:
                r, _, a, _ = table[c][s]
                if accepted + a <= budget and (accepted + a not in step or step[accepted + a][0] < right + r):
                    step[accepted + a] = (right + r, {**choice, c: s})
        best = step
    choice = max(best.values(), key=lambda v: v[0])[1]
    words, oov, _ = total(choice)
    print("a shift per condition: words %.1f %%, unknown words accepted %.1f %%" % (words, oov))
    for c in conditions:
        r, w, a, u = table[c][choice[c]]
        print("  %-8s %+5.1f  %d of %d words, %d of %d unknown" % (c, choice[c], r, w, a, u))


if __name__ == "__main__":
    main()
