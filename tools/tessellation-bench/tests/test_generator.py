"""The scene generator run as users run it: the real script, real files, real exit statuses."""

import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
BENCH = os.path.dirname(HERE)
SCRIPT = os.path.join(BENCH, "generate_drawlist_world.py")
COMMITTED = os.path.join(BENCH, "drawlist_world.json")
sys.path.insert(0, BENCH)

from world.checker import TEXT_KINDS, CheckError, check_document, check_op  # noqa: E402
from world.recorder import text_width  # noqa: E402
from world.scenes import frame_ops, op_line  # noqa: E402


def run(args, script=SCRIPT):
    return subprocess.run([sys.executable, script] + args, capture_output=True, text=True,
                          env=dict(os.environ, PYTHONDONTWRITEBYTECODE="1"))


def sha256(path):
    with open(path, "rb") as fh:
        return hashlib.sha256(fh.read()).hexdigest()


def label_key(op):
    (kind, body), = op.items()
    return body["text"], body["font"]["size"], body.get("max_width")


class GeneratorTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.dir)

    def generate(self, *args):
        """Runs the script into a fresh file and returns the parsed scene, having checked that
        it is written as the committed scene is: one operation a line, in the recorder's form."""
        out = os.path.join(self.dir, "scene.json")
        result = run(["--out", out] + list(args))
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(out, encoding="utf-8") as fh:
            raw = fh.read()
        ops = json.loads(raw)
        self.assertIsInstance(ops, list)
        for i, op in enumerate(ops):
            check_op(op, "op %d" % i)
        self.assertEqual(raw, "[\n" + ",\n".join(op_line(op) for op in ops) + "\n]\n")
        return ops

    def test_default_writes_the_committed_scene_beside_the_script(self):
        # A copy of the generator, so that the run cannot touch the committed file.
        copy = os.path.join(self.dir, "bench")
        os.mkdir(copy)
        shutil.copy(SCRIPT, copy)
        shutil.copytree(os.path.join(BENCH, "world"), os.path.join(copy, "world"))
        result = run([], script=os.path.join(copy, "generate_drawlist_world.py"))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, "")
        self.assertEqual(sha256(os.path.join(copy, "drawlist_world.json")), sha256(COMMITTED))

    def test_out_and_a_single_repeat_write_the_committed_bytes_elsewhere(self):
        for args in ([], ["--repeat", "1"]):
            with self.subTest(args=args):
                out = os.path.join(self.dir, "elsewhere.json")
                result = run(["--out", out] + args)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(sha256(out), sha256(COMMITTED))

    def test_repeat_copies_each_text_operation_in_place_with_distinct_labels(self):
        frame = frame_ops()
        ops = self.generate("--repeat", "3")
        texts_in_frame = sum(1 for op in frame if next(iter(op)) in TEXT_KINDS)
        self.assertEqual(len(ops), len(frame) + 2 * texts_in_frame)
        it = iter(ops)
        for original in frame:
            self.assertEqual(next(it), original)
            (kind, body), = original.items()
            if kind not in TEXT_KINDS:
                continue
            for k in (1, 2):
                expected = {kind: dict(body, text="%s #%d" % (body["text"], k))}
                self.assertEqual(next(it), expected)
        self.assertIsNone(next(it, None))
        frame_labels = {label_key(op) for op in frame if next(iter(op)) in TEXT_KINDS}
        labels = {label_key(op) for op in ops if next(iter(op)) in TEXT_KINDS}
        self.assertEqual(len(labels), 3 * len(frame_labels))

    def test_distinct_labels(self):
        for args, kind in [([], "Text"), (["--wrapped"], "TextWrapped")]:
            with self.subTest(args=args):
                ops = self.generate("--distinct-labels", "1000", *args)
                self.assertEqual(len(ops), 1000)
                self.assertEqual({next(iter(op)) for op in ops}, {kind})
                bodies = [op[kind] for op in ops]
                texts = [b["text"] for b in bodies]
                self.assertEqual(len(set(texts)), 1000)
                for t in texts:
                    self.assertRegex(t, r"^[a-z]+ [0-9]+$")
                self.assertEqual({b["font"]["size"] for b in bodies}, {12.0})
                if kind == "TextWrapped":
                    widths = {b["max_width"] for b in bodies}
                    self.assertEqual(len(widths), 1)
                    width, = widths
                    # Some labels are wider than the wrap width and some are not.
                    wide = sum(1 for t in texts if text_width(t, 12.0) > width)
                    self.assertTrue(0 < wide < len(texts), wide)

    def test_distinct_labels_are_a_prefix_of_a_longer_run(self):
        # Deterministic, and N only says where to stop: benchmarks at several N share labels.
        short = self.generate("--distinct-labels", "50")
        longer = self.generate("--distinct-labels", "500")
        self.assertEqual(short, longer[:50])

    def test_no_labels_is_an_empty_array(self):
        self.assertEqual(self.generate("--distinct-labels", "0"), [])

    def test_bad_arguments_are_refused_with_a_message_and_nothing_written(self):
        out = os.path.join(self.dir, "never.json")
        for args, message in [
                (["--repeat", "0"], "0 is below 1"),
                (["--repeat", "two"], "'two' is not a whole number"),
                (["--distinct-labels", "-1"], "-1 is below 0"),
                (["--wrapped"], "--wrapped needs --distinct-labels"),
                (["--repeat", "2", "--distinct-labels", "5"], "not allowed with"),
                (["--frobnicate"], "unrecognized arguments")]:
            with self.subTest(args=args):
                result = run(["--out", out] + args)
                self.assertEqual(result.returncode, 2)
                self.assertIn(message, result.stderr)
                self.assertNotIn("Traceback", result.stderr)
                self.assertFalse(os.path.exists(out))

    def test_unwritable_output_is_a_message_and_status_1(self):
        # An empty path is not the default path: the committed scene must not be overwritten.
        for out, reason in [(os.path.join(self.dir, "missing", "scene.json"),
                             "No such file or directory"),
                            ("", "No such file or directory"),
                            ("/dev/full", "No space left on device")]:
            with self.subTest(out=out):
                result = run(["--out", out, "--distinct-labels", "100000"])
                self.assertEqual(result.returncode, 1)
                self.assertIn("cannot write %s: %s" % (out, reason), result.stderr)
                self.assertNotIn("Traceback", result.stderr)


class CheckerTest(unittest.TestCase):
    """The frame check stops a generator change that would break what the experiment needs."""

    @classmethod
    def setUpClass(cls):
        cls.frame = frame_ops()

    def document(self, ops):
        return "[\n" + ",\n".join(op_line(op) for op in ops) + "\n]\n"

    def first_text(self, ops, text=None):
        for op in ops:
            (kind, body), = op.items()
            if kind == "Text" and (text is None or body["text"] == text):
                return body
        raise AssertionError("no such text")

    def test_the_frame_passes(self):
        stats = check_document(self.document(self.frame))
        self.assertEqual(stats["ops"], len(self.frame))

    def test_faults_are_caught(self):
        def swap_fields(ops):
            body = self.first_text(ops)
            items = list(body.items())
            body.clear()
            body.update([items[1], items[0]] + items[2:])

        def second_empty_text(ops):
            self.first_text(ops)["text"] = ""

        def built_in_text(ops):
            self.first_text(ops)["text"] = "office affinity"

        def bad_colour(ops):
            self.first_text(ops)["color"] = [0, 0, 256, 255]

        def unit_family(ops):
            self.first_text(ops)["font"]["family"] = {"Proportional": 1}

        for fault, message in [(swap_fields, "fields"), (second_empty_text, "empty texts"),
                               (built_in_text, "built-in rows"), (bad_colour, "not a colour"),
                               (unit_family, "bad FontFamily")]:
            with self.subTest(fault=fault.__name__):
                ops = json.loads(json.dumps(self.frame))
                fault(ops)
                with self.assertRaisesRegex(CheckError, re.escape(message)):
                    check_document(self.document(ops))


if __name__ == "__main__":
    unittest.main()
