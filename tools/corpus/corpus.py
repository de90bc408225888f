#!/usr/bin/env python3
"""Synthesised training and held-out corpus for the recogniser's word models.

  corpus.py plan OUTDIR VOCABULARY [--wider] [--more N]
                                     writes OUTDIR/jobs.txt and the manifests (--wider: Flite's
                                     unknown words again in slt and kal; --more: N more
                                     renditions of every word in GnuSpeech's and Festival's
                                     voices)
  corpus.py noise OUTDIR             renders the background-noise sources
  corpus.py hum OUTDIR               renders only the mains-hum sources again
  corpus.py render JOB...            renders jobs (one tab-separated line each)
  corpus.py perturb [--tempo] [--engines ENGINE,...] CORPUS OUTDIR [FACTOR,...] [CONDITION,...]
                                     a corpus whose train.tsv adds speed-perturbed copies
                                     (OUTDIR may be CORPUS: the copies are added in place)

Training speech comes from espeak-ng and every natural speaker in NATURAL_SPEAKERS. Every
natural speaker also has held-out renditions of its own in every condition, so that models
trained without one speaker can be measured on it (leave one speaker out); the espeak-ng variants
in HELD_OUT_VARIANTS are used only for the held-out set. Every file is 11025 Hz, 16-bit mono WAV
with leading and trailing background. The engines and voices a job can name, and which of them
may be trained on, are in engines.py (README.md).
"""

import array
import concurrent.futures
import math
import os
import random
import subprocess
import sys
import tempfile
import wave

import engines

RATE = 11025
# sox's description of the corpus's raw audio: 11025 Hz, 16-bit signed, mono.
RAW = ["-r", str(RATE), "-c", "1", "-b", "16", "-e", "signed-integer", "-t", "raw"]
SEED = 20261221
# A manifest and an audio folder per subset: background.tsv holds background clips that no
# tuning hears, for counting what the models let through.
MANIFESTS = ["train", "heldout", "unseen", "background"]

ESPEAK_VOICES = ["en-029", "en-gb", "en-gb-scotland", "en-gb-x-gbclan", "en-gb-x-gbcwmd",
                 "en-gb-x-rp", "en-us", "en-us-nyc"]
# Variants whose sound is not speech-like (robots, whispers, effects) are used nowhere.
UNUSED_VARIANTS = {"whisper", "whisperf", "Demonic", "UniRobot", "anikaRobot", "announcer",
                   "croak", "fast", "Mr", "Storm", "Tweaky", "RicishayMax", "RicishayMax2",
                   "RicishayMax3"} | {"robosoft" + s for s in ["", "2", "3", "4", "5", "6", "7", "8"]}
HELD_OUT_VARIANTS = ["m3", "f4", "klatt3", "Annie", "john", "grandma"]
HELD_OUT_ESPEAK_VOICES = ["en-us", "en-gb", "en-gb-x-rp", "en-029"]
TRAIN_FLITE = ["awb", "rms"]
HELD_OUT_FLITE = ["kal16", "slt"]
# Natural speakers: (engine, voice, training renditions per word, whether it needs held-out
# renditions of its own, which the base plan has only for the voices it held out). Flite's kal and kal16 are one speaker. Their files come
# after the base plan's, from random streams of their own, so every earlier file is unchanged.
NATURAL_SPEAKERS = [
    ("flite", "slt", 250, False), ("flite", "kal16", 150, False), ("flite", "kal", 100, False),
    ("flite", "awb", 0, True), ("flite", "rms", 0, True),
]
# Held-out out-of-vocabulary words per natural speaker.
SPEAKER_OOV_WORDS = 100
# Further engines, trained on with fewer renditions each (they are slow to render): training
# renditions per word and voice, the voices that also get held-out renditions in every
# condition, and the sox pitch shifts (cents) drawn for training.
MORE_SPEAKERS = {"gnuspeech": (8, ["female"]), "festival": (8, ["czech_dita"])}
MORE_CENTS = [-300, -150, 0, 0, 0, 150, 300]
# Voices kept out of every training and tuning set, rendered only to measure unseen speakers.
UNSEEN_ENGINE = "festival-en"
# The voices that say the base plan's Flite out-of-vocabulary words once more, so that the
# filler model hears the Flite speakers the word models learn from: half slt, half kal.
MORE_OOV_FLITE = ["slt", "slt", "kal", "kal16"]

NOISES = ["white", "pink", "brown", "babble", "hum"]
# Held-out conditions: every file of the held-out speech set is rendered in each of these.
HELD_OUT_CONDITIONS = [
    ("clean", None, None),
    ("snr20", "pink", 20), ("snr15", "babble", 15), ("snr10", "white", 10),
    ("snr10b", "babble", 10), ("snr5", "pink", 5),
    ("reverb", None, None), ("band", None, None), ("quiet", None, None), ("loud", None, None),
]


def variants():
    out = subprocess.run(["espeak-ng", "--voices=variant"], capture_output=True, text=True).stdout
    names = []
    for line in out.splitlines()[1:]:
        fields = line.split()
        if len(fields) >= 5 and fields[4].startswith("!v/"):
            names.append(fields[4][3:])
    return sorted(set(names) - UNUSED_VARIANTS)


def model_name(entry):
    return entry.upper().replace(" ", "_")


def read_vocabulary(path):
    words = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if line and not line.startswith("#"):
                words.append(line)
    return words


def oov_words(vocabulary, rng):
    """Common-looking dictionary words that are neither vocabulary entries nor their inflections."""
    banned = set()
    for entry in vocabulary:
        for w in [entry] + entry.split():
            for suffix in ["", "s", "es", "ed", "d", "ing", "er", "ers", "'s", "ies", "ied"]:
                banned.add(w + suffix)
    words = set()
    for name in ["american-english", "british-english"]:
        path = os.path.join("/usr/share/dict", name)
        if not os.path.exists(path):
            continue
        with open(path, encoding="utf-8", errors="ignore") as f:
            for line in f:
                w = line.strip()
                if 2 <= len(w) <= 9 and w.isalpha() and w.islower() and w.isascii() \
                        and w not in banned:
                    words.add(w)
    words = sorted(words)
    rng.shuffle(words)
    return words


class Planner:
    def __init__(self, outdir, vocabulary, wider=False, more=0):
        self.outdir = outdir
        self.vocabulary = vocabulary
        # The wider recipe adds files after all others; without it the plan is the one the
        # shipped models were trained on.
        self.wider = wider
        # Renditions per word and voice the slower engines' voices get beyond MORE_SPEAKERS's.
        self.more = more
        self.rng = random.Random(SEED)
        # Drawn from a stream of its own so that adding it left every other file as it was.
        self.eq_rng = random.Random(SEED + 2)
        self.jobs = []
        self.count = 0

    def add(self, subset, label, engine, voice, text, rate, pitch, cents, tempo, condition,
            noise, snr, gain_db, reverb, band):
        # Voices kept for measuring unseen speakers must never reach the training set.
        if subset != "unseen" and not engines.trainable(engine):
            raise ValueError("%s %s is kept for measurement and never trained on" % (engine, voice))
        self.count += 1
        path = os.path.join("wav", subset, label, "%06d.wav" % self.count)
        lead = round(self.rng.uniform(0.25, 0.8), 3)
        trail = round(self.rng.uniform(0.6, 1.1), 3)
        # Speech buried 2 dB under noise teaches the word models to accept noise: such draws
        # are dropped (after their random numbers, so the other files stay the same).
        if subset == "train" and snr is not None and snr <= 2:
            return
        fields = [subset, path, label, engine, voice, text, str(rate), str(pitch), str(cents),
                  str(tempo), condition, noise or "-", str(snr if snr is not None else "-"),
                  str(gain_db), str(reverb), band or "-", str(lead), str(trail),
                  str(self.rng.randrange(1 << 30)), self.equaliser(subset, label)]
        self.jobs.append("\t".join(fields))

    def equaliser(self, subset, label):
        """Most training files get a random tone colour (bass and treble shelves and one peak):
        speakers and microphones differ most in spectral tilt, which the static cepstra carry,
        and two Flite voices alone teach too narrow a range; coloured background clips teach
        silence noises it has not heard."""
        if subset != "train" or self.eq_rng.random() < 0.3:
            return "-"
        bass = round(self.eq_rng.uniform(-12, 12), 1)
        treble = round(self.eq_rng.uniform(-12, 12), 1)
        peak = int(math.exp(self.eq_rng.uniform(math.log(300), math.log(3500))))
        peak_gain = round(self.eq_rng.uniform(-9, 9), 1)
        return "%s:%s:%d:%s" % (bass, treble, peak, peak_gain)

    def train_condition(self):
        """A random augmentation: about a third clean, the rest noisy, reverberant or band-limited."""
        r = self.rng.random()
        gain = round(self.rng.uniform(-18, 4), 1)
        reverb = 0
        band = None
        noise = None
        snr = None
        if r < 0.25:
            condition = "clean"
        elif r < 0.8:
            condition = "noise"
            noise = self.rng.choice(NOISES)
            snr = self.rng.choice([30, 20, 15, 12, 10, 8, 5, 2])
        elif r < 0.9:
            condition = "reverb"
            reverb = self.rng.choice([20, 35, 50, 70])
        else:
            condition = "band"
            band = self.rng.choice(["300-3400", "200-4000", "100-3000", "400-5000"])
        if self.rng.random() < 0.25 and condition != "noise":
            noise = self.rng.choice(NOISES)
            snr = self.rng.choice([30, 25, 20])
        return condition, noise, snr, gain, reverb, band

    def espeak_train(self, label, text, variant_names, per_word):
        for _ in range(per_word):
            voice = self.rng.choice(ESPEAK_VOICES)
            variant = self.rng.choice(variant_names + [""])
            v = voice + ("+" + variant if variant else "")
            rate = self.rng.randint(110, 230)
            pitch = self.rng.randint(20, 85)
            cents = self.rng.choice([0, 0, -150, 150, 300, 450, -250])
            self.add("train", label, "espeak", v, text, rate, pitch, cents, 1.0,
                     *self.train_condition())

    def flite_train(self, label, text, per_word, voices=TRAIN_FLITE):
        for _ in range(per_word):
            voice = self.rng.choice(voices)
            stretch = round(self.rng.uniform(0.75, 1.35), 2)
            f0 = self.rng.randint(85, 170)
            # Flite's voices are male: shift most of them up to female- and child-like tracts.
            cents = self.rng.choice([0, -200, 150, 300, 450, 600, 750])
            self.add("train", label, "flite", voice, text, stretch, f0, cents, 1.0,
                     *self.train_condition())

    def held_out_speakers(self):
        speakers = []
        for voice in HELD_OUT_FLITE:
            for stretch in [0.85, 1.0, 1.2]:
                speakers.append(("flite", voice, stretch, 0))
        for voice in HELD_OUT_ESPEAK_VOICES:
            for variant in HELD_OUT_VARIANTS:
                speakers.append(("espeak", voice + "+" + variant, self.rng.choice([140, 175, 210]),
                                 self.rng.randint(30, 75)))
        return speakers

    def held_out(self, label, text, speakers, subset="heldout"):
        for engine, voice, rate, pitch in speakers:
            for condition, noise, snr in HELD_OUT_CONDITIONS:
                noise = "eval-" + noise if noise else None
                gain = {"quiet": -24, "loud": 6}.get(condition, round(self.rng.uniform(-10, 0), 1))
                reverb = 50 if condition == "reverb" else 0
                band = "300-3400" if condition == "band" else None
                self.add(subset, label, engine, voice, text, rate, pitch, 0, 1.0, condition,
                         noise, snr, gain, reverb, band)

    def speaker_extension(self, spare_words):
        """Training renditions of the natural speakers the base plan held out, and held-out
        renditions (every condition, and out-of-vocabulary words) of those it trained on."""
        self.rng = random.Random(SEED + 3)
        for _, voice, per_word, _ in NATURAL_SPEAKERS:
            if per_word:
                for entry in self.vocabulary:
                    self.flite_train(model_name(entry), entry, per_word, [voice])
        speakers = []
        for engine, voice, _, held in NATURAL_SPEAKERS:
            if held:
                speakers += [(engine, voice, stretch, 0) for stretch in [0.85, 1.0, 1.2]]
        for entry in self.vocabulary:
            self.held_out(model_name(entry), entry, speakers)
        oov = iter(spare_words)
        for engine, voice, _, _ in NATURAL_SPEAKERS:
            for _ in range(SPEAKER_OOV_WORDS):
                condition, noise, snr = self.rng.choice(HELD_OUT_CONDITIONS)
                noise = "eval-" + noise if noise else None
                self.add("heldout", "oov_a", engine, voice, next(oov),
                         self.rng.choice([0.85, 1.0, 1.2]), 0, 0, 1.0, condition, noise, snr,
                         round(self.rng.uniform(-10, 0), 1), 50 if condition == "reverb" else 0,
                         "300-3400" if condition == "band" else None)

    def engine_rendition(self, engine, voice):
        """A random rate and pitch of `engine`'s own controls around its defaults."""
        if engine == "gnuspeech":
            return round(self.rng.uniform(0.8, 1.25), 2), round(self.rng.uniform(-7, 0), 1)
        pitch = "1.0" if voice in engines.FIXED_PITCH else round(self.rng.uniform(0.85, 1.2), 2)
        return round(self.rng.uniform(0.8, 1.3), 2), pitch

    def more_speakers(self, spare_words):
        """Training renditions of the slower engines' voices (GnuSpeech, Festival's voices of
        other languages speaking English), held-out renditions of a few of them, and the voices
        kept for measuring unseen speakers."""
        self.rng = random.Random(SEED + 4)
        oov = iter(spare_words)
        held = []
        for engine, (per_word, held_voices) in MORE_SPEAKERS.items():
            for voice in engines.ENGINES[engine].voices:
                self.engine_train(engine, voice, per_word)
                for _ in range(20):
                    rate, pitch = self.engine_rendition(engine, voice)
                    self.add("train", "oov_a", engine, voice, next(oov), rate, pitch,
                             self.rng.choice(MORE_CENTS), 1.0, *self.train_condition())
                if voice in held_voices:
                    held.append((engine, voice))
        e = engines.ENGINES[UNSEEN_ENGINE]
        held += [(UNSEEN_ENGINE, voice) for voice in e.voices]
        for engine, voice in held:
            d = engines.ENGINES[engine]
            subset = "unseen" if engine == UNSEEN_ENGINE else "heldout"
            speaker = [(engine, voice, d.default_rate, d.default_pitch)]
            for entry in self.vocabulary:
                self.held_out(model_name(entry), entry, speaker, subset)
            for _ in range(SPEAKER_OOV_WORDS // 2):
                condition, noise, snr = self.rng.choice(HELD_OUT_CONDITIONS)
                noise = "eval-" + noise if noise else None
                self.add(subset, "oov_a", engine, voice, next(oov), d.default_rate,
                         d.default_pitch, 0, 1.0, condition, noise, snr,
                         round(self.rng.uniform(-10, 0), 1), 50 if condition == "reverb" else 0,
                         "300-3400" if condition == "band" else None)

    def more_renditions(self, per_word):
        """More training renditions of every word in the voices of MORE_SPEAKERS, from a stream
        of their own and after every other file."""
        self.rng = random.Random(SEED + 6)
        for engine in MORE_SPEAKERS:
            for voice in engines.ENGINES[engine].voices:
                self.engine_train(engine, voice, per_word)

    def engine_train(self, engine, voice, per_word):
        """`per_word` training renditions of every word `voice` can say, in its engine's controls."""
        for entry in self.vocabulary:
            if not engines.usable(engine, voice, entry):
                continue
            for _ in range(per_word):
                rate, pitch = self.engine_rendition(engine, voice)
                self.add("train", model_name(entry), engine, voice, entry, rate, pitch,
                         self.rng.choice(MORE_CENTS), 1.0, *self.train_condition())

    def more_oov_voices(self):
        """Every Flite out-of-vocabulary training file of the base plan again in another Flite
        voice, with the same settings, background and seed; the voices come from a stream of
        their own and the files after all others, so every earlier file is unchanged."""
        rng = random.Random(SEED + 5)
        for job in list(self.jobs):
            j = job.split("\t")
            if j[0] == "train" and j[2] == "oov_a" and j[3] == "flite" and j[4] in TRAIN_FLITE:
                self.count += 1
                j[1] = os.path.join("wav", "train", "oov_a", "%06d.wav" % self.count)
                j[4] = rng.choice(MORE_OOV_FLITE)
                self.jobs.append("\t".join(j))

    def silence(self, subset, count):
        for _ in range(count):
            noise = self.rng.choice(NOISES + ["quiet", "quiet"])
            if subset in ("heldout", "background") and noise != "quiet":
                noise = "eval-" + noise
            level = self.rng.choice([-70, -60, -50, -45, -40, -35])
            length = round(self.rng.uniform(1.0, 3.0), 2)
            self.add(subset, "sil_d", "silence", noise, "-", length, level, 0, 1.0, "silence",
                     None, None, 0, 0, None)

    def plan(self):
        names = variants()
        train_variants = [v for v in names if v not in HELD_OUT_VARIANTS]
        for entry in self.vocabulary:
            label = model_name(entry)
            self.espeak_train(label, entry, train_variants, 600)
            self.flite_train(label, entry, 500)
        words = oov_words(self.vocabulary, self.rng)
        train_oov, held_oov = words[:3000], words[3000:3400]
        phrases = [" ".join(self.rng.sample(words[:3000], 2)) for _ in range(400)]
        for text in train_oov + phrases:
            if self.rng.random() < 0.7:
                self.espeak_train("oov_a", text, train_variants, 1)
            else:
                self.flite_train("oov_a", text, 1)
        self.silence("train", 1200)
        speakers = self.held_out_speakers()
        for entry in self.vocabulary:
            self.held_out(model_name(entry), entry, speakers)
        for text in held_oov:
            engine, voice, rate, pitch = self.rng.choice(speakers)
            condition, noise, snr = self.rng.choice(HELD_OUT_CONDITIONS)
            noise = "eval-" + noise if noise else None
            self.add("heldout", "oov_a", engine, voice, text, rate, pitch, 0, 1.0, condition,
                     noise, snr, round(self.rng.uniform(-10, 0), 1),
                     50 if condition == "reverb" else 0, "300-3400" if condition == "band" else None)
        self.silence("heldout", 200)
        self.speaker_extension(words[3400:])
        self.more_speakers(words[3400 + SPEAKER_OOV_WORDS * len(NATURAL_SPEAKERS):])
        # The held-out clips tune the penalties; these others only count what gets through.
        self.silence("background", 200)
        if self.wider:
            self.more_oov_voices()
        if self.more:
            self.more_renditions(self.more)
        with open(os.path.join(self.outdir, "jobs.txt"), "w") as f:
            f.write("\n".join(self.jobs) + "\n")
        # unseen.tsv and background.tsv are manifests of their own, so that no tool that
        # trains or tunes reads them.
        for subset in MANIFESTS:
            with open(os.path.join(self.outdir, subset + ".tsv"), "w") as f:
                f.write("# path\tlabel\tengine\tvoice\ttext\tcondition\tlead\ttrail\n")
                for job in self.jobs:
                    j = job.split("\t")
                    if j[0] == subset:
                        f.write("\t".join([j[1], j[2], j[3], j[4], j[5], j[10], j[16], j[17]])
                                + "\n")


def sox(args, stdin=None):
    # -R seeds sox's dither, so that rendering the corpus again gives the same files.
    return subprocess.run(["sox", "-R"] + args, input=stdin, capture_output=True, check=True).stdout


def read_raw(path):
    samples = array.array("h")
    with open(path, "rb") as f:
        samples.frombytes(f.read())
    return samples


def make_noise(outdir):
    """Sixty seconds of each background, 11025 Hz raw. The held-out set gets sources of its own
    ("eval-" names): other random noise, and babble of evaluation voices."""
    ndir = os.path.join(outdir, "noise")
    os.makedirs(ndir, exist_ok=True)
    # Two minutes of repeatable noise: the first for training, the second for the held-out set.
    for kind in ["white", "pink", "brown"]:
        both = sox(["-n"] + RAW + ["-", "synth", "120", kind + "noise", "vol", "0.3"])
        half = len(both) // 2
        with open(os.path.join(ndir, kind + ".raw"), "wb") as f:
            f.write(both[:half])
        with open(os.path.join(ndir, "eval-" + kind + ".raw"), "wb") as f:
            f.write(both[half:])
    make_hum(ndir)
    rng = random.Random(SEED + 1)
    words = oov_words([], rng)[:4000]
    train_voices = [("espeak", v) for v in ["en-us", "en-gb+f2", "en-gb-x-rp+m5", "en-029+f5",
                                            "en-us+m7", "en-gb-scotland+f1"]]
    eval_voices = [("flite", "kal"), ("flite", "slt"), ("flite", "kal16"),
                   ("espeak", "en-us+f4"), ("espeak", "en-gb+m3"), ("espeak", "en-us-nyc+Annie")]
    for name, voices in [("babble", train_voices), ("eval-babble", eval_voices)]:
        streams = []
        with tempfile.TemporaryDirectory() as tmp:
            for i, (engine, voice) in enumerate(voices):
                text = " ".join(rng.sample(words, 260))
                wav = os.path.join(tmp, "b%d.wav" % i)
                if engine == "espeak":
                    cmd = ["espeak-ng", "-v", voice, "-s", "190", "-g", "1", "-w", wav, text]
                else:
                    cmd = ["flite", "-voice", voice, "-t", text, "-o", wav]
                subprocess.run(cmd, check=True, capture_output=True)
                out = os.path.join(tmp, "b%d.raw" % i)
                sox([wav] + RAW + [out, "trim", "0", "60", "pad", "0", "60", "trim", "0", "60"])
                streams.append(out)
            merged = sox(["-m"] + [x for st in streams for x in RAW + [st]]
                         + RAW + ["-", "norm", "-12"])
            with open(os.path.join(ndir, name + ".raw"), "wb") as f:
                f.write(merged)


def make_hum(ndir):
    """Mains and machine hum over faint pink noise. Training hears six families of tones, ten
    seconds each; the held-out set has 60 Hz mains with its odd harmonics, which none has."""
    def hum(path, seconds, tones):
        synth = ["synth", str(seconds)] + [x for f in tones for x in ["sine", f]] + ["pinknoise"]
        sox(["-n"] + RAW + [path] + synth + ["remix", "1-%d" % (len(tones) + 1), "vol", "0.2"])
    families = [["50", "150", "250"], ["60", "120", "180", "240"], ["100", "200", "400"],
                ["50", "100", "350", "450"], ["120", "240", "360"], ["60", "420", "540"]]
    with tempfile.TemporaryDirectory() as tmp:
        parts = [os.path.join(tmp, "%d.raw" % i) for i in range(len(families))]
        for part, tones in zip(parts, families):
            hum(part, 10, tones)
        with open(os.path.join(ndir, "hum.raw"), "wb") as f:
            for part in parts:
                with open(part, "rb") as g:
                    f.write(g.read())
    hum(os.path.join(ndir, "eval-hum.raw"), 60, ["60", "180", "300"])


def rms(samples):
    if not samples:
        return 0.0
    return math.sqrt(sum(s * s for s in samples) / len(samples))


def active_rms(samples):
    """RMS of the loud part of an utterance (frames within 30 dB of the loudest)."""
    frame = 256
    levels = [rms(samples[i:i + frame]) for i in range(0, len(samples) - frame + 1, frame)]
    if not levels:
        return rms(samples)
    top = max(levels)
    loud = [x for x in levels if x > top * 0.03]
    return math.sqrt(sum(x * x for x in loud) / len(loud))


def trim_silence(samples):
    threshold = max(abs(s) for s in samples) * 0.02 if samples else 0
    start = 0
    while start < len(samples) and abs(samples[start]) <= threshold:
        start += 1
    end = len(samples)
    while end > start and abs(samples[end - 1]) <= threshold:
        end -= 1
    margin = int(0.03 * RATE)
    return samples[max(0, start - margin):min(len(samples), end + margin)]


_noise_cache = {}


def noise_source(outdir, kind):
    if kind not in _noise_cache:
        _noise_cache[kind] = read_raw(os.path.join(outdir, "noise", kind + ".raw"))
    return _noise_cache[kind]


def noise_segment(outdir, kind, length, rng):
    source = noise_source(outdir, kind)
    start = rng.randrange(0, len(source) - length - 1)
    return source[start:start + length]


def write_wav(path, samples):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    tmp = path + ".part"
    with wave.open(tmp, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(samples.tobytes())
    os.replace(tmp, path)


def clip(x):
    return -32768 if x < -32768 else 32767 if x > 32767 else int(x)


def equaliser_effects(eq):
    bass, treble, peak, peak_gain = eq.split(":")
    # Room for the boosts first, then the peak put back near full scale.
    return ["gain", "-24", "bass", bass, "300", "treble", treble, "3000", "equalizer", peak, "1q",
            peak_gain, "gain", "-n", "-1"]


def colour(samples, eq):
    """The samples through the tone colour `eq` ("-" for none)."""
    if eq == "-":
        return samples
    raw = sox(RAW + ["-"] + RAW + ["-"] + equaliser_effects(eq), stdin=samples.tobytes())
    out = array.array("h")
    out.frombytes(raw[: len(raw) // 2 * 2])
    return out


def synthesise(job, tmp):
    wav = os.path.join(tmp, "s.wav")
    engines.synthesise(job["engine"], job["voice"], job["text"], job["rate"], job["pitch"], wav,
                       tmp)
    effects = []
    if job["cents"] != "0":
        effects += ["pitch", job["cents"]]
    if job.get("eq", "-") != "-":
        effects += equaliser_effects(job["eq"])
    if job["reverb"] != "0":
        effects += ["reverb", job["reverb"]]
    if job["band"] != "-":
        low, high = job["band"].split("-")
        # Flite's kal and some Festival voices speak at 8 kHz: raise the rate first so that
        # band limits up to 5 kHz apply.
        if job["engine"] not in ("espeak", "flite") or job["voice"] == "kal":
            effects += ["rate", str(RATE)]
        effects += ["sinc", low + "-" + high]
    effects += ["rate", str(RATE)]
    raw = sox([wav] + RAW + ["-"] + effects)
    samples = array.array("h")
    samples.frombytes(raw[: len(raw) // 2 * 2])
    return samples


def render(line, outdir):
    keys = ["subset", "path", "label", "engine", "voice", "text", "rate", "pitch", "cents", "tempo",
            "condition", "noise", "snr", "gain", "reverb", "band", "lead", "trail", "seed", "eq"]
    job = dict(zip(keys, line.rstrip("\n").split("\t")))
    out = os.path.join(outdir, job["path"])
    if os.path.exists(out):
        return
    rng = random.Random(int(job["seed"]))
    if job["engine"] == "silence":
        length = int(float(job["rate"]) * RATE)
        level = 32768 * 10 ** (float(job["pitch"]) / 20)
        kind = job["voice"]
        if kind == "quiet":
            samples = array.array("h", (clip(rng.gauss(0, 1) * level * 0.3) for _ in range(length)))
        else:
            seg = colour(noise_segment(outdir, kind, length, rng), job.get("eq", "-"))
            scale = level / max(rms(seg), 1.0)
            samples = array.array("h", (clip(s * scale) for s in seg))
        write_wav(out, samples)
        return
    with tempfile.TemporaryDirectory(dir=os.path.join(outdir, "tmp")) as tmp:
        speech = trim_silence(synthesise(job, tmp))
    gain = 10 ** (float(job["gain"]) / 20)
    lead = int(float(job["lead"]) * RATE)
    trail = int(float(job["trail"]) * RATE)
    total = lead + len(speech) + trail
    level = active_rms(speech) * gain
    mixed = [0.0] * lead + [s * gain for s in speech] + [0.0] * trail
    # A microphone never gives digital silence: a faint floor is always there.
    floor = max(level * 10 ** (-rng.uniform(45, 60) / 20), 2.0)
    if job["noise"] != "-":
        seg = noise_segment(outdir, job["noise"], total, rng)
        scale = level * 10 ** (-float(job["snr"]) / 20) / max(rms(seg), 1.0)
        mixed = [m + s * scale for m, s in zip(mixed, seg)]
    mixed = [m + rng.gauss(0, floor) for m in mixed]
    write_wav(out, array.array("h", (clip(m) for m in mixed)))


def perturb(corpus, outdir, factors, conditions=None, tempo=False, engine_names=None):
    """Writes OUTDIR as CORPUS plus one speed-perturbed copy (resampled, so pitch, formants and
    tempo scale together, as a longer or shorter vocal tract would) of every training file of a
    voice other than espeak-ng's, which has variants enough; each voice's files take the factors
    in turn. With `tempo` only the tempo changes (sox's WSOLA `tempo -s`: the same voice
    speaking faster or slower). Only train.tsv grows: OUTDIR links to CORPUS's audio and copies
    its other manifests, so that held-out and unseen figures stay comparable. With OUTDIR the
    same as CORPUS the copies go into CORPUS itself. `engine_names` limits the copies to those
    engines. Copies already listed are replaced, never copied again."""
    in_place = os.path.realpath(outdir) == os.path.realpath(corpus)
    os.makedirs(os.path.join(outdir, "wav"), exist_ok=True)
    if not in_place:
        for name in MANIFESTS:
            link = os.path.join(outdir, "wav", name)
            if not os.path.lexists(link):
                os.symlink(os.path.abspath(os.path.join(corpus, "wav", name)), link)
        if not os.path.lexists(os.path.join(outdir, "noise")):
            os.symlink(os.path.abspath(os.path.join(corpus, "noise")),
                       os.path.join(outdir, "noise"))
        for manifest in [m + ".tsv" for m in MANIFESTS if m != "train"]:
            if not os.path.exists(os.path.join(corpus, manifest)):
                continue  # a corpus planned before background.tsv
            with open(os.path.join(corpus, manifest)) as f, \
                    open(os.path.join(outdir, manifest), "w") as o:
                o.write(f.read())
    with open(os.path.join(corpus, "train.tsv")) as f:
        rows = [line.rstrip("\n").split("\t") for line in f]
    rows = [row for row in rows if not row[0].startswith("wav/perturbed/")]
    copies, jobs, turn = [], [], {}
    for row in rows[1:]:
        if row[2] in ("espeak", "silence") or row[1] == "sil_d":
            continue
        # The turn counts every listed file of the voice, so that a copy's factor does not
        # depend on the conditions chosen (nor on a file that failed to render).
        speaker = row[2] + ":" + row[3]
        factor = factors[turn.get(speaker, 0) % len(factors)]
        turn[speaker] = turn.get(speaker, 0) + 1
        if conditions and row[5] not in conditions:
            continue
        if engine_names and row[2] not in engine_names:
            continue
        if not os.path.exists(os.path.join(corpus, row[0])):
            continue
        copy = list(row)
        copy[0] = row[0].replace("wav/train/", "wav/perturbed/", 1)
        copy[6] = "%.3f" % (float(row[6]) / factor)
        copy[7] = "%.3f" % (float(row[7]) / factor)
        jobs.append((os.path.join(corpus, row[0]), os.path.join(outdir, copy[0]), factor))
        copies.append(copy)

    def resample(job):
        source, out, factor = job
        if not os.path.exists(out):
            os.makedirs(os.path.dirname(out), exist_ok=True)
            # No dither at all: the copies are the same on every run.
            effect = ["tempo", "-s", str(factor)] if tempo else ["speed", str(factor)]
            subprocess.run(["sox", "-D", "-V1", source, out] + effect + ["rate", "-h", str(RATE)],
                           check=True)

    with concurrent.futures.ThreadPoolExecutor(int(os.environ.get("JOBS", os.cpu_count()))) as pool:
        list(pool.map(resample, jobs))
    with open(os.path.join(outdir, "train.tsv"), "w") as o:
        for row in rows + copies:
            o.write("\t".join(row) + "\n")
    sys.stderr.write("perturb: %d copies\n" % len(copies))


def main():
    if len(sys.argv) >= 3 and sys.argv[1] == "plan":
        args = sys.argv[2:]
        wider = "--wider" in args
        more = 0
        if "--more" in args:
            at = args.index("--more")
            if at + 1 >= len(args) or not args[at + 1].isdigit():
                sys.exit("corpus.py plan: --more takes a number of renditions")
            more = int(args[at + 1])
            del args[at:at + 2]
        args = [a for a in args if a != "--wider"]
        if len(args) != 2:
            sys.stderr.write(__doc__)
            sys.exit(2)
        Planner(args[0], read_vocabulary(args[1]), wider, more).plan()
    elif len(sys.argv) == 3 and sys.argv[1] == "noise":
        make_noise(sys.argv[2])
    elif len(sys.argv) == 3 and sys.argv[1] == "hum":
        make_hum(os.path.join(sys.argv[2], "noise"))
    elif len(sys.argv) >= 4 and sys.argv[1] == "perturb":
        args = sys.argv[2:]
        tempo, engine_names = False, None
        while args and args[0] in ("--tempo", "--engines"):
            if args[0] == "--tempo":
                tempo, args = True, args[1:]
            elif len(args) > 1:
                engine_names, args = args[1].split(","), args[2:]
            else:
                args = []
        if not 2 <= len(args) <= 4:
            sys.stderr.write(__doc__)
            sys.exit(2)
        factors = [float(f) for f in (args[2] if len(args) > 2 else "0.92,1.08").split(",")]
        conditions = args[3].split(",") if len(args) > 3 else None
        perturb(args[0], args[1], factors, conditions, tempo, engine_names)
    elif len(sys.argv) >= 3 and sys.argv[1] == "render":
        outdir = os.environ["CORPUS_DIR"]
        failed = 0
        for line in sys.argv[2:]:
            try:
                render(line, outdir)
            except (subprocess.CalledProcessError, ValueError, OSError) as e:
                failed += 1
                sys.stderr.write("render failed: %s: %s\n" % (line.split("\t")[1], e))
        sys.exit(1 if failed else 0)
    else:
        sys.stderr.write(__doc__)
        sys.exit(2)


if __name__ == "__main__":
    main()
