#!/usr/bin/env python3
"""The engine table: which voices may be trained on, the respellings every synthesiser is given,
and that every voice of every engine says a word (with real synthesisers; exits 77 when one is
missing)."""

import os
import random
import shutil
import sys
import tempfile
import unittest
import wave

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
import corpus  # noqa: E402
import engines  # noqa: E402


class Training(unittest.TestCase):
    def test_festival_english_voices_are_for_measurement_only(self):
        self.assertFalse(engines.trainable("festival-en"))
        self.assertFalse(engines.trainable("no-such-engine"))
        for engine in ["espeak", "flite", "gnuspeech", "festival", "silence"]:
            self.assertTrue(engines.trainable(engine), engine)

    def test_planner_keeps_a_measurement_voice_out_of_training_and_tuning(self):
        with tempfile.TemporaryDirectory() as out:
            planner = corpus.Planner(out, ["yes"])
            args = ["YES", "festival-en", "kal_diphone", "yes", "1.0", "0", 0, 1.0, "clean",
                    None, None, 0, 0, None]
            planner.add("unseen", *args)
            self.assertEqual(len(planner.jobs), 1)
            # The held-out set tunes the penalties, so it is refused there too.
            for subset in ["train", "heldout"]:
                with self.assertRaises(ValueError):
                    planner.add(subset, *args)
            self.assertEqual(len(planner.jobs), 1)


class Plan(unittest.TestCase):
    def test_measurement_voices_reach_only_their_own_manifest(self):
        with tempfile.TemporaryDirectory() as out:
            corpus.Planner(out, ["yes", "reply all"]).plan()
            engines_of = {}
            for subset in ["train", "heldout", "unseen"]:
                with open(os.path.join(out, subset + ".tsv")) as f:
                    engines_of[subset] = {line.split("\t")[2] for line in f
                                          if not line.startswith("#")}
            self.assertEqual(engines_of["unseen"], {"festival-en"})
            for subset in ["train", "heldout"]:
                self.assertNotIn("festival-en", engines_of[subset])
            # Every natural speaker is both trained on and held out, for leave-one-out.
            self.assertTrue({"flite", "gnuspeech", "festival"} <= engines_of["train"])
            self.assertTrue({"flite", "gnuspeech", "festival"} <= engines_of["heldout"])

    def test_background_clips_counted_are_not_those_that_tune(self):
        with tempfile.TemporaryDirectory() as out:
            planner = corpus.Planner(out, ["yes"])
            planner.plan()
            rows = {}
            for subset in ["heldout", "background"]:
                with open(os.path.join(out, subset + ".tsv")) as f:
                    rows[subset] = [line.split("\t") for line in f if not line.startswith("#")]
        counted = rows["background"]
        self.assertEqual(len(counted), 200)
        self.assertEqual({r[1] for r in counted}, {"sil_d"})
        tuning = {r[0] for r in rows["heldout"] if r[1] == "sil_d"}
        self.assertEqual(len(tuning), 200)
        self.assertFalse(tuning & {r[0] for r in counted})
        # The noise recordings of the held-out set, never training's, and every kind of them.
        kinds = {r[3] for r in counted}
        self.assertEqual(kinds, {"quiet"} | {"eval-" + n for n in corpus.NOISES})
        jobs = {j.split("\t")[1]: j.split("\t") for j in planner.jobs}
        self.assertEqual(len({jobs[r[0]][18] for r in counted}), 200)

    def test_more_renditions_of_the_slower_engines_come_after_every_other_file(self):
        with tempfile.TemporaryDirectory() as out:
            base = corpus.Planner(out, ["yes", "reply all"])
            base.plan()
            more = corpus.Planner(out, ["yes", "reply all"], more=3)
            more.plan()
        self.assertEqual(more.jobs[:len(base.jobs)], base.jobs)
        extra = [j.split("\t") for j in more.jobs[len(base.jobs):]]
        self.assertTrue(extra)
        self.assertEqual({j[0] for j in extra}, {"train"})
        self.assertEqual({j[3] for j in extra}, set(corpus.MORE_SPEAKERS))
        self.assertEqual({j[2] for j in extra}, {"YES", "REPLY_ALL"})
        per_voice = {}
        for j in extra:
            per_voice[(j[3], j[4], j[2])] = per_voice.get((j[3], j[4], j[2]), 0) + 1
        # Three a word and voice, less the draws buried under noise that the plan drops.
        self.assertLessEqual(max(per_voice.values()), 3)

    def test_flite_out_of_vocabulary_words_again_in_other_flite_voices(self):
        with tempfile.TemporaryDirectory() as out:
            planner = corpus.Planner(out, ["yes", "reply all"], wider=True)
            planner.plan()
            jobs = [job.split("\t") for job in planner.jobs]
            before = corpus.Planner(out, ["yes", "reply all"])
            before.plan()
        base = [j for j in jobs if j[0] == "train" and j[2] == "oov_a" and j[3] == "flite"
                and j[4] in corpus.TRAIN_FLITE]
        extra = jobs[len(before.jobs):]
        # Every earlier file is as it was, so a corpus rendered before only gains files.
        self.assertEqual(planner.jobs[:len(before.jobs)], before.jobs)
        self.assertEqual(len(extra), len(base))
        self.assertGreater(len(extra), 500)
        last = max(int(os.path.basename(j[1])[:-4]) for j in jobs[:len(before.jobs)])
        for b, e in zip(base, extra):
            self.assertGreater(int(os.path.basename(e[1])[:-4]), last)
            self.assertTrue(e[1].startswith("wav/train/oov_a/"), e[1])
            self.assertIn(e[4], ["slt", "kal", "kal16"])
            self.assertEqual(b[:1] + b[2:4] + b[5:], e[:1] + e[2:4] + e[5:])
        voices = [e[4] for e in extra]
        # Half for each speaker (kal and kal16 are one).
        self.assertAlmostEqual(voices.count("slt") / len(voices), 0.5, delta=0.05)
        self.assertGreater(min(voices.count("kal"), voices.count("kal16")), len(voices) // 6)


class Speakers(unittest.TestCase):
    def test_one_recorded_person_is_one_speaker(self):
        self.assertEqual(engines.speaker("flite", "kal16"), engines.speaker("festival-en",
                                                                             "kal_diphone"))
        self.assertEqual(engines.speaker("flite", "slt"),
                         engines.speaker("festival-en", "cmu_us_slt_arctic_hts"))
        self.assertEqual(engines.speaker("espeak", "en-gb+m3"), engines.speaker("espeak", "en-gb"))
        self.assertNotEqual(engines.speaker("flite", "awb"), engines.speaker("flite", "rms"))

    def test_measurement_voices_are_apart_from_training_voices(self):
        training, measuring = engines.voices(True), engines.voices(False)
        self.assertIn(("festival", "czech_krb"), training)
        self.assertEqual(sorted(measuring), [("festival-en", v)
                                             for v in sorted(engines.FESTIVAL_ENGLISH_VOICES)])
        self.assertFalse(set(training) & set(measuring))


class Respelling(unittest.TestCase):
    def test_respellings(self):
        cases = [
            ("flite", "slt", "read", "reed"),
            ("flite", "awb", "reply all", "reply all"),
            ("festival-en", "kal_diphone", "read", "reed"),
            ("espeak", "en-us", "read", "read"),
            ("espeak", "en-gb-scotland+f2", "reply all", "[[rI2pl'aI2]] all"),
            ("espeak", "en-gb-scotland", "delete", "[[dI2l'i:t]]"),
        ]
        for engine, voice, text, said in cases:
            self.assertEqual(engines.ENGINES[engine].respell(voice, text), said,
                             (engine, voice, text))

    def test_a_voice_entry_wins_and_words_are_respelled_inside_entries(self):
        e = engines.Engine("x", ["a", "b"], True, None, "", "", "1", "0", ["1"], (1, 2), (0, 1),
                           overrides={"*": {"read": "reed", "all": "awl"},
                                      "a": {"read": "read", "reply all": "replyall"}})
        self.assertEqual(e.respell("a", "read"), "read")
        self.assertEqual(e.respell("b", "read"), "reed")
        self.assertEqual(e.respell("a", "reply all"), "replyall")
        self.assertEqual(e.respell("b", "reply all"), "reply awl")


class Settings(unittest.TestCase):
    def test_drawn_settings_are_within_range_and_repeatable(self):
        for name, e in engines.ENGINES.items():
            for voice in e.voices:
                with self.subTest(engine=name, voice=voice):
                    a = [e.draw_settings(voice, random.Random(5)) for _ in range(2)]
                    self.assertEqual(a[0], a[1])
                    rate, pitch = a[0]
                    self.assertTrue(e.rate_range[0] <= float(rate) <= e.rate_range[1])
                    if voice in e.fixed_pitch:
                        self.assertEqual(pitch, e.default_pitch)
                    else:
                        self.assertTrue(e.pitch_range[0] <= float(pitch) <= e.pitch_range[1])


class EveryVoiceSpeaks(unittest.TestCase):
    def test_every_voice_says_a_word(self):
        for tool in ["espeak-ng", "flite", "festival", "node"]:
            if not shutil.which(tool):
                self.skipTest("%s is not installed" % tool)
        if not os.path.isdir(os.path.join(HERE, "..", "node_modules", "@echogarden")):
            self.skipTest("the npm synthesisers are not installed")
        with tempfile.TemporaryDirectory() as tmp:
            for name, e in engines.ENGINES.items():
                for voice in e.voices:
                    with self.subTest(engine=name, voice=voice):
                        wav = os.path.join(tmp, "%s-%s.wav" % (name, voice))
                        # At the ends of the ranges a planner draws from.
                        rate = str(e.rate_range[1])
                        pitch = (e.default_pitch if voice in e.fixed_pitch
                                 else str(e.pitch_range[0]))
                        e.synthesise(voice, "general help", rate, pitch, wav, tmp)
                        with wave.open(wav) as w:
                            seconds = w.getnframes() / w.getframerate()
                        self.assertGreater(seconds, 0.3)
                        self.assertLess(seconds, 5.0)


if __name__ == "__main__":
    unittest.main()
