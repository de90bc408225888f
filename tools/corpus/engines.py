"""The speech synthesisers the corpus can render: their voices, their controls, the words each must
be told in another spelling, and whether a model may ever be trained or tuned on them.

ENGINES maps an engine name to an Engine. Engine.synthesise(voice, text, rate, pitch, wav, tmp)
writes WAV at the engine's own rate (the corpus resamples to 11025 Hz); rate and pitch are
strings as they stand in a corpus job, with the meaning given by the engine's `rate` and `pitch`
descriptions. Voices whose engine is not allowed_for_training exist only to measure how the
models do on speakers they never heard: trainable() is what a planner asks.
"""

import hashlib
import os
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))


class Engine:
    def __init__(self, name, voices, allowed_for_training, synthesise, rate, pitch,
                 default_rate, default_pitch, check_rates, rate_range, pitch_range,
                 overrides=None, dropped=None, fixed_pitch=()):
        self.name = name
        self.voices = voices
        self.allowed_for_training = allowed_for_training
        self.render = synthesise
        self.rate = rate
        self.pitch = pitch
        self.default_rate = default_rate
        self.default_pitch = default_pitch
        # The rates the pronunciation check renders every word at.
        self.check_rates = check_rates
        # Ranges a planner may draw rate and pitch from (draw_settings); voices in fixed_pitch
        # keep the default pitch.
        self.rate_range = rate_range
        self.pitch_range = pitch_range
        self.fixed_pitch = set(fixed_pitch)
        # phonemes(voice, text): the engine's own phonemes for a text, where it can say them.
        self.phonemes = None
        # Respellings: {"*": {word: text}, voice: {word: text}}; a voice's own entry wins.
        self.overrides = overrides or {}
        # {voice: {vocabulary entry}}: pairs the pronunciation check found plainly wrong.
        self.dropped = dropped or {}

    def respell(self, voice, text):
        """The text the synthesiser is given for `text`: a whole entry or its single words may be
        respelled where the engine mispronounces them. An espeak-ng variant ("en-gb+m3") takes
        its voice's entries."""
        own = self.overrides.get(voice, self.overrides.get(voice.split("+")[0], {}))
        common = self.overrides.get("*", {})
        for table in (own, common):
            if text in table:
                return table[text]
        return " ".join(own.get(w, common.get(w, w)) for w in text.split(" "))

    def synthesise(self, voice, text, rate, pitch, wav, tmp):
        self.render(voice, self.respell(voice, text), str(rate), str(pitch), wav, tmp)

    def draw_settings(self, voice, rng):
        """A random (rate, pitch) for `voice` as job strings, drawn from `rng` (two draws)."""
        def draw(bounds):
            low, high = bounds
            if isinstance(low, int):
                return str(rng.randint(low, high))
            return "%.2f" % rng.uniform(low, high)
        rate = draw(self.rate_range)
        pitch = draw(self.pitch_range)
        return rate, self.default_pitch if voice in self.fixed_pitch else pitch


def run(cmd):
    subprocess.run(cmd, check=True, capture_output=True)


def stable_seed(*parts):
    """A seed that depends only on the arguments, for synthesisers that draw random numbers."""
    digest = hashlib.sha256("\t".join(str(p) for p in parts).encode()).digest()
    return int.from_bytes(digest[:4], "little") or 1


def espeak(voice, text, rate, pitch, wav, tmp):
    run(["espeak-ng", "-v", voice, "-s", rate, "-p", pitch, "-w", wav, text])


def flite(voice, text, rate, pitch, wav, tmp):
    # Pitch 0 keeps the voice's own mean pitch.
    f0 = ["--setf", "int_f0_target_mean=" + pitch] if pitch != "0" else []
    run(["flite", "-voice", voice, "--setf", "duration_stretch=" + rate] + f0
        + ["-t", text, "-o", wav])


def gnuspeech(voice, text, rate, pitch, wav, tmp):
    # Its intonation drifts at random: the drift is seeded from the job itself.
    run(["node", os.path.join(HERE, "gnuspeech.mjs"), voice, rate, pitch,
         str(stable_seed(voice, text, rate, pitch)), wav, text])


def phone_map(text):
    """A phone mapping from its text form: "cmu: phone phone; ..."; "aa1" is the mapping of "aa"
    in a stressed syllable where it differs, and an empty right side drops the phone."""
    table = {}
    for item in text.split(";"):
        item = item.strip()
        if item:
            key, _, phones = item.partition(":")
            table[key.strip()] = phones.split()
    return table


# The CMU dictionary's phones (Festival's radio set) onto each language's phone set, as a
# speaker of that language would say the English sounds.
CZECH = phone_map("""
    aa: a:; ae: a:; ah: a; ao: o:; aw: a u; ax: e; ay: a j; eh: e; er: e:; ey: e j; ih: i;
    iy: i:; ow: o u; oy: o j; uh: u; uw: u:; b: b; ch: c~; d: d; dh: d; f: f; g: g; hh: h;
    jh: dz~; k: k; l: l; m: m; n: n; ng: n*; p: p; r: r; s: s; sh: s~; t: t; th: f; v: v;
    w: u; y: j; z: z; zh: z~""")
ITALIAN = phone_map("""
    aa: a; aa1: a1; ae: a; ae1: a1; ah: a; ah1: a1; ao: O; ao1: O1; aw: a u; aw1: a1 u; ax: e;
    ay: a j; ay1: a1 j; eh: e; eh1: E1; er: e r; er1: E1 r; ey: e j; ey1: e1 j; ih: i;
    ih1: i1; iy: i; iy1: i1; ow: o u; ow1: o1 u; oy: O j; oy1: O1 j; uh: u; uh1: u1; uw: u;
    uw1: u1; b: b; ch: tS; d: d; dh: d; f: f; g: g; hh: ; jh: dZ; k: k; l: l; m: m; n: n;
    ng: n g; p: p; r: r; s: s; sh: S; t: t; th: f; v: v; w: w; y: j; z: z; zh: Z""")
FINNISH = phone_map("""
    aa: a:; ae: @; ah: a; ao: o:; aw: a u; ax: e; ay: a i; eh: e; er: e r; ey: e i; ih: i;
    iy: i:; ow: o u; oy: o i; uh: u; uw: u:; b: b; ch: t S; d: d; dh: d; f: f; g: g; hh: h;
    jh: d S; k: k; l: l; m: m; n: n; ng: N; p: p; r: r; s: s; sh: S; t: t; th: f; v: v;
    w: u; y: j; z: s; zh: S""")
RUSSIAN = phone_map("""
    aa: a; aa1: aa; ae: e; ae1: ee; ah: a; ah1: aa; ao: a; ao1: oo; aw: a u; aw1: aa u; ax: a;
    ay: a j; ay1: aa j; eh: e; eh1: ee; er: e r; er1: ee r; ey: e j; ey1: ee j; ih: i;
    ih1: ii; iy: i; iy1: ii; ow: a u; ow1: oo u; oy: a j; oy1: oo j; uh: u; uh1: uu; uw: u;
    uw1: uu; b: b; ch: ch; d: d; dh: d; f: f; g: g; hh: h; jh: d zh; k: k; l: l; m: m; n: n;
    ng: n g; p: p; r: r; s: s; sh: sh; t: t; th: t; v: v; w: u; y: j; z: z; zh: zh""")
CATALAN = phone_map("""
    aa: a; aa1: a1; ae: a; ae1: a1; ah: ax; ah1: a1; ao: O; ao1: O1; aw: a u; aw1: a1 u;
    ax: ax; ay: a j; ay1: a1 j; eh: e; eh1: E1; er: ax r; er1: E1 r; ey: e j; ey1: e1 j;
    ih: i; ih1: i1; iy: i; iy1: i1; ow: o u; ow1: o1 u; oy: O j; oy1: O1 j; uh: u; uh1: u1;
    uw: u; uw1: u1; b: b; ch: t S; d: d; dh: d; f: f; g: g; hh: ; jh: d Z; k: k; l: l; m: m;
    n: n; ng: n g; p: p; r: r; s: s; sh: S; t: t; th: f; v: b; w: w; y: j; z: z; zh: Z""")
# Hindi (its phone set is Marathi's and Telugu's too): English t and d sound retroflex there. The
# choices where several would do are those PocketSphinx heard best (pronunciations.py).
HINDI = phone_map("""
    aa: aa; ae: aa; ah: a; ao: aw; aw: aa uh; ax: a; ay: aa ih; eh: eh; er: a r; ey: ee;
    ih: ih; iy: iy; ow: oo; oy: oo ih; uh: uh; uw: uw; b: b; ch: ch; d: D; dh: dh; f: f; g: g;
    hh: h; jh: j; k: k; l: l; m: m; n: n; ng: n; p: p; r: r; s: s; sh: sh; t: T; th: th; v: v;
    w: v; y: y; z: j; zh: zh""")

# The dictionary's reading of a word where it is not the first: "record" is a command to record.
FESTIVAL_POS = {"record": "'v"}

FESTIVAL_VOICES = {
    "czech_dita": CZECH, "czech_krb": CZECH, "czech_machac": CZECH, "czech_ph": CZECH,
    "lp_diphone": ITALIAN, "pc_diphone": ITALIAN,
    "suo_fi_lj_diphone": FINNISH, "hy_fi_mv_diphone": FINNISH,
    "msu_ru_nsh_clunits": RUSSIAN,
    "upc_ca_ona_hts": CATALAN,
    # Marathi's and Telugu's NSK voices hold the same diphones as the Hindi one and say the
    # mapped phones identically, byte for byte: one of them is enough.
    "hindi_NSK_diphone": HINDI,
}
WORDS_INPUT = {"hindi_NSK_diphone", "msu_ru_nsh_clunits"}
# Festival's own English voices: never trained or tuned on, only heard for measurement.
FESTIVAL_ENGLISH_VOICES = ["kal_diphone", "ked_diphone", "cmu_us_slt_arctic_hts"]


def scheme_string(text):
    return '"%s"' % text.replace("\\", "\\\\").replace('"', '\\"')


def festival_words(text):
    words = ["".join(c for c in w.lower() if "a" <= c <= "z") for w in text.split()]
    words = [w for w in words if w]
    if not words:
        raise ValueError("nothing to say in %r" % text)
    return words


def run_festival(script, rate, wav, tmp):
    """Runs the Scheme that `script(rate)` gives. The diphone voices crash now and then at one
    particular duration stretch (Italian "read" at 1.21, not at 1.2 or 1.25): after a crash the
    stretch is moved by 1 % and tried again, which keeps the rendering repeatable."""
    path = os.path.join(tmp, "say.scm")
    for attempt in range(4):
        with open(path, "w", encoding="utf-8") as f:
            f.write(script(float(rate) * 1.01 ** attempt))
        result = subprocess.run(["festival", "-b", path], capture_output=True)
        if result.returncode >= 0:
            break
    if result.returncode != 0:
        raise subprocess.CalledProcessError(result.returncode, result.args, result.stdout,
                                            result.stderr)
    if not os.path.exists(wav):
        raise ValueError("festival wrote no audio")


# The modules of Festival's Text and Words utterance types, run one by one so that the pitch can
# be scaled between the intonation targets and the waveform.
TEXT_MODULES = ["Initialize", "Text", "Token_POS", "Token", "POS", "Phrasify", "Word", "Pauses",
                "Intonation", "PostLex", "Duration", "Int_Targets"]
WORDS_MODULES = ["Initialize", "POS", "Phrasify", "Word", "Pauses", "Intonation", "PostLex",
                 "Duration", "Int_Targets"]
# Voices whose pitch comes from their units or models rather than from intonation targets.
FIXED_PITCH = {"msu_ru_nsh_clunits", "upc_ca_ona_hts", "cmu_us_slt_arctic_hts"}


def festival_synthesis(voice, words, rate, pitch, wav):
    """Scheme that says `words` in the current voice at duration stretch `rate`, with every pitch
    target multiplied by `pitch`."""
    factor = float(pitch)
    if factor <= 0 or (voice in FIXED_PITCH and factor != 1.0):
        raise ValueError("%s takes no pitch factor %s" % (voice, pitch))
    # The Hindi voice's tokeniser cannot read Latin letters (it crashes) and the Russian one
    # turns them into Cyrillic: they are given words, which the others cannot take.
    if voice in WORDS_INPUT:
        utterance = "(Utterance Words (%s))" % " ".join(words)
        modules = WORDS_MODULES
    else:
        utterance = "(Utterance Text %s)" % scheme_string(" ".join(words))
        modules = TEXT_MODULES
    # Some voices stretch their durations themselves: `rate` scales their stretch.
    return ("(Parameter.set 'Duration_Stretch (* %s (or (Parameter.get 'Duration_Stretch) 1)))\n"
            "(set! utt %s)\n%s\n"
            "(mapcar (lambda (seg) (mapcar (lambda (point) (item.set_feat point \"f0\""
            " (* %s (item.feat point \"f0\")))) (item.daughters seg)))"
            " (utt.relation.items utt 'Target))\n"
            "(Wave_Synth utt)\n(utt.save.wave utt %s 'riff)\n"
            % (float(rate), utterance, " ".join("(%s utt)" % m for m in modules), factor,
               scheme_string(wav)))


def festival(voice, text, rate, pitch, wav, tmp):
    """A non-English Festival voice speaking English: each word's pronunciation from the CMU
    dictionary (its letter-to-sound rules for words it lacks), mapped onto the voice's phones
    and added to the voice's lexicon, so that the voice's own duration and intonation apply."""
    festival_with_table(voice, text, rate, pitch, wav, tmp, FESTIVAL_VOICES[voice])


def festival_with_table(voice, text, rate, pitch, wav, tmp, table):
    words = festival_words(text)
    pairs = []
    for key, phones in sorted(table.items()):
        pairs.append("(%s %s)" % (key, " ".join(phones)))
    script = [
        "(setup_cmu_lex)",
        "(lex.select \"cmu\")",
        "(set! corpus_english (list %s))"
        % " ".join("(lex.lookup %s %s)" % (scheme_string(w), FESTIVAL_POS.get(w, "nil"))
                   for w in dict.fromkeys(words)),
        "(set! corpus_phone_map '(%s))" % " ".join(pairs),
        # A stressed syllable's vowel may have a mapping of its own ("aa1").
        "(define (corpus_map_phone p stressed)"
        " (let ((m (or (and stressed (assoc (intern (string-append p \"1\")) corpus_phone_map))"
        " (assoc p corpus_phone_map))))"
        " (if m (cdr m) (error (string-append \"no mapping for \" p)))))",
        "(define (corpus_map_syllable syl)"
        " (let ((stressed (> (car (cdr syl)) 0)))"
        " (list (apply append (mapcar (lambda (p) (corpus_map_phone p stressed)) (car syl)))"
        " (car (cdr syl)))))",
        "(voice_%s)" % voice,
        # Every word said is in the lexicon now: hooks that respell words for the voice's own
        # language (the Russian one turns Latin letters into Cyrillic) must not touch them.
        "(lex.set.pre_hooks nil)",
        "(lex.set.post_hooks nil)",
        "(mapcar (lambda (e) (lex.add.entry"
        " (list (car e) nil (mapcar corpus_map_syllable (car (cdr (cdr e))))))) corpus_english)",
    ]
    lexicon = "\n".join(script) + "\n"
    run_festival(lambda r: lexicon + festival_synthesis(voice, words, r, pitch, wav), rate, wav,
                 tmp)


def festival_english(voice, text, rate, pitch, wav, tmp):
    words = festival_words(text)
    run_festival(lambda r: "(voice_%s)\n%s" % (voice, festival_synthesis(voice, words, r, pitch,
                                                                          wav)),
                 rate, wav, tmp)


def espeak_phonemes(voice, text):
    out = subprocess.run(["espeak-ng", "-v", voice, "-q", "-x", text], capture_output=True,
                         text=True, check=True).stdout
    return " ".join(out.split())


def flite_phonemes(voice, text):
    out = subprocess.run(["flite", "-voice", voice, "-ps", "-t", text, "-o", "none"],
                         capture_output=True, text=True, check=True).stdout
    return " ".join(p for p in out.split() if p != "pau")


def espeak_voices():
    return ["en-029", "en-gb", "en-gb-scotland", "en-gb-x-gbclan", "en-gb-x-gbcwmd", "en-gb-x-rp",
            "en-us", "en-us-nyc"]


# Vocabulary entries that PocketSphinx heard right at none of three rates (pronunciations.md):
# left out of training for that voice.
GNUSPEECH_DROPPED = {
    "baby": {"add more", "cancel", "continue", "delete", "exit", "first", "four", "general help",
             "goodbye", "help", "inbox", "last", "listening off", "next", "no", "one", "options",
             "play", "previous", "read", "record", "repeat", "reply", "save", "send", "status",
             "stop", "three", "two"},
    "female": {"cancel", "continue", "delete", "exit", "first", "general help", "goodbye", "inbox",
               "last", "listening off", "next", "one", "options", "play", "reply", "send", "status",
               "stop", "two"},
    "large_child": {"add more", "cancel", "continue", "delete", "exit", "first", "general help",
                    "goodbye", "help", "inbox", "last", "listening off", "next", "one", "options",
                    "play", "reply all", "save", "send", "status", "stop", "two"},
    "male": {"cancel", "continue", "first", "general help", "inbox", "last", "next", "options",
             "send", "status", "stop", "three", "two"},
    "small_child": {"add more", "cancel", "continue", "delete", "exit", "first", "general help",
                    "goodbye", "help", "inbox", "last", "listening off", "next", "no", "one",
                    "options", "play", "previous", "read", "record", "repeat", "reply", "reply all",
                    "save", "send", "status", "stop", "three", "yes"},
}
FESTIVAL_DROPPED = {
    "czech_dita": {"cancel", "first", "previous", "repeat", "save"},
    "czech_krb": {"add more", "cancel", "delete", "exit", "first", "four", "play", "previous",
                  "read", "two"},
    "czech_machac": {"cancel", "next"},
    "czech_ph": {"first", "previous", "skip", "three", "two"},
    "hindi_NSK_diphone": {"cancel", "first", "help", "no", "read", "send", "two"},
    "hy_fi_mv_diphone": {"first", "two"},
    "lp_diphone": {"first", "help", "play", "reply"},
    "msu_ru_nsh_clunits": {"last", "play", "previous", "read", "repeat", "reply", "three", "two"},
    "pc_diphone": {"cancel", "delete", "first", "help", "play", "save"},
    "suo_fi_lj_diphone": {"cancel", "first", "general help", "help", "last", "options", "two"},
    "upc_ca_ona_hts": {"help", "read"},
}

FESTIVAL_PITCH = ("factor on the voice's pitch (1.0 = its own); only 1.0 for %s (shift them with "
                  "cents)" % ", ".join(sorted(FIXED_PITCH)))

ENGINES = {
    "espeak": Engine(
        "espeak", espeak_voices(), True, espeak,
        rate="words per minute (80-450)", pitch="espeak-ng pitch, 0-99",
        default_rate="175", default_pitch="50", check_rates=["140", "175", "210"],
        rate_range=(110, 230), pitch_range=(20, 85),
        # Its Scottish voice stresses these on the prefix ("DEE-leet"); given as phonemes.
        overrides={"en-gb-scotland": {"delete": "[[dI2l'i:t]]", "reply": "[[rI2pl'aI2]]",
                                      "repeat": "[[rI2p'i:t]]"}}),
    "flite": Engine(
        "flite", ["awb", "rms", "kal", "kal16", "slt"], True, flite,
        rate="duration stretch (1.0 = the voice's own)",
        pitch="mean F0 in Hz (0 = the voice's own)",
        default_rate="1.0", default_pitch="0", check_rates=["0.85", "1.0", "1.2"],
        rate_range=(0.8, 1.3), pitch_range=(85, 170),
        # Its lexicon has only the past tense of "read"; a command is the present.
        overrides={"*": {"read": "reed"}}),
    "gnuspeech": Engine(
        "gnuspeech", ["male", "female", "large_child", "small_child", "baby"], True, gnuspeech,
        rate="tempo (1.0 = normal, higher is faster)",
        pitch="pitch offset in semitones (-4.0 = the default)",
        default_rate="1.0", default_pitch="-4.0", check_rates=["0.85", "1.0", "1.2"],
        rate_range=(0.8, 1.25), pitch_range=(-6.0, 4.0), dropped=GNUSPEECH_DROPPED),
    "festival": Engine(
        "festival", sorted(FESTIVAL_VOICES), True, festival,
        rate="duration stretch (1.0 = the voice's own)", pitch=FESTIVAL_PITCH,
        default_rate="1.0", default_pitch="1.0", check_rates=["0.85", "1.0", "1.2"],
        rate_range=(0.8, 1.25), pitch_range=(0.85, 1.2), fixed_pitch=FIXED_PITCH,
        dropped=FESTIVAL_DROPPED),
    # Measurement only: a planner must never put these in a training or tuning set.
    "festival-en": Engine(
        "festival-en", FESTIVAL_ENGLISH_VOICES, False, festival_english,
        rate="duration stretch (1.0 = the voice's own)", pitch=FESTIVAL_PITCH,
        default_rate="1.0", default_pitch="1.0", check_rates=["0.85", "1.0", "1.2"],
        rate_range=(0.85, 1.2), pitch_range=(0.9, 1.1), fixed_pitch=FIXED_PITCH,
        # A word alone is read in the past tense.
        overrides={"*": {"read": "reed"}}),
}


ENGINES["espeak"].phonemes = espeak_phonemes
ENGINES["flite"].phonemes = flite_phonemes


def trainable(engine):
    """Whether files of `engine` may be trained or tuned on; "silence" is background only."""
    return engine == "silence" or (engine in ENGINES and ENGINES[engine].allowed_for_training)


# Voices recorded from one person, though rendered by different engines or languages: a
# leave-one-speaker-out measurement must leave them out together. Festival's kal diphones are the
# recordings behind Flite's kal and kal16, and Flite's slt and Festival's HTS slt are both
# trained on the same CMU ARCTIC speaker; so Festival's kal and slt are unseen voices only while
# Flite's kal, kal16 and slt stay out of training.
SAME_SPEAKER = {
    ("flite", "kal"): "kal", ("flite", "kal16"): "kal", ("festival-en", "kal_diphone"): "kal",
    ("flite", "slt"): "slt", ("festival-en", "cmu_us_slt_arctic_hts"): "slt",
}


def speaker(engine, voice):
    """The person behind a voice (espeak-ng's variants of one voice count as that voice)."""
    base = voice.split("+")[0] if engine == "espeak" else voice
    return SAME_SPEAKER.get((engine, base), "%s:%s" % (engine, base))


def voices(training=True):
    """Every (engine, voice) that may be trained on, or with training=False, those only for
    measurement."""
    return [(name, v) for name, e in ENGINES.items() if e.allowed_for_training == training
            for v in e.voices]


def usable(engine, voice, text):
    """Whether `voice` of `engine` says the vocabulary entry `text` well enough to learn from
    (other texts, such as out-of-vocabulary words, are not checked and always pass)."""
    return text not in ENGINES[engine].dropped.get(voice, set())


def synthesise(engine, voice, text, rate, pitch, wav, tmp):
    if engine not in ENGINES:
        raise ValueError("unknown speech engine %r" % engine)
    ENGINES[engine].synthesise(voice, text, rate, pitch, wav, tmp)
