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
                 default_rate, default_pitch, overrides=None):
        self.name = name
        self.voices = voices
        self.allowed_for_training = allowed_for_training
        self.render = synthesise
        self.rate = rate
        self.pitch = pitch
        self.default_rate = default_rate
        self.default_pitch = default_pitch
        # Respellings: {"*": {word: text}, voice: {word: text}}; a voice's own entry wins.
        self.overrides = overrides or {}

    def respell(self, voice, text):
        """The text the synthesiser is given for `text`: a whole entry or its single words may be
        respelled where the engine mispronounces them."""
        own = self.overrides.get(voice, {})
        common = self.overrides.get("*", {})
        for table in (own, common):
            if text in table:
                return table[text]
        return " ".join(own.get(w, common.get(w, w)) for w in text.split(" "))

    def synthesise(self, voice, text, rate, pitch, wav, tmp):
        self.render(voice, self.respell(voice, text), str(rate), str(pitch), wav, tmp)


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


def espeak_voices():
    return ["en-029", "en-gb", "en-gb-scotland", "en-gb-x-gbclan", "en-gb-x-gbcwmd", "en-gb-x-rp",
            "en-us", "en-us-nyc"]


ENGINES = {
    "espeak": Engine(
        "espeak", espeak_voices(), True, espeak,
        rate="words per minute (80-450)", pitch="espeak-ng pitch, 0-99",
        default_rate="175", default_pitch="50"),
    "flite": Engine(
        "flite", ["awb", "rms", "kal", "kal16", "slt"], True, flite,
        rate="duration stretch (1.0 = the voice's own)", pitch="mean F0 in Hz (0 = the voice's own)",
        default_rate="1.0", default_pitch="0",
        # Its lexicon has only the past tense of "read"; a command is the present.
        overrides={"*": {"read": "reed"}}),
    "gnuspeech": Engine(
        "gnuspeech", ["male", "female", "large_child", "small_child", "baby"], True, gnuspeech,
        rate="tempo (1.0 = normal, higher is faster)",
        pitch="pitch offset in semitones (-4.0 = the default)",
        default_rate="1.0", default_pitch="-4.0"),
}


def trainable(engine):
    """Whether files of `engine` may be trained or tuned on; "silence" is background only."""
    return engine == "silence" or (engine in ENGINES and ENGINES[engine].allowed_for_training)


def synthesise(engine, voice, text, rate, pitch, wav, tmp):
    if engine not in ENGINES:
        raise ValueError("unknown speech engine %r" % engine)
    ENGINES[engine].synthesise(voice, text, rate, pitch, wav, tmp)
