#!/usr/bin/env python3
"""Writes drawlist_world.json, one recorded frame of the Atlas world-map dashboard, or a larger
scene derived from it for benchmarks.

  generate_drawlist_world.py                     the frame, beside this script
  generate_drawlist_world.py --repeat K          the frame, each text operation K times in all
  generate_drawlist_world.py --distinct-labels N [--wrapped]
                                                 N distinct one-word labels, nothing else
  --out PATH                                     write there instead

Output depends only on the arguments: fixed seed, no clock, no environment. Standard library
only; the frame is built by the `world` package beside this script.
"""

import argparse
import os
import sys

from world.checker import CheckError
from world.scenes import distinct_label_lines, frame_document, frame_ops, op_line, \
    repeat_texts, write_lines

OUT_NAME = "drawlist_world.json"


def count(text, least):
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError("%r is not a whole number" % text)
    if value < least:
        raise argparse.ArgumentTypeError("%d is below %d" % (value, least))
    return value


def parse_args(argv):
    parser = argparse.ArgumentParser(
        description="Writes the recorded world-map frame, or a larger scene made from it.")
    parser.add_argument("--out", metavar="PATH",
                        help="where to write (default: %s beside this script)" % OUT_NAME)
    mode = parser.add_mutually_exclusive_group()
    mode.add_argument("--repeat", metavar="K", type=lambda t: count(t, 1),
                      help="repeat every text operation K times in all; copy k gets \" #k\"")
    mode.add_argument("--distinct-labels", metavar="N", type=lambda t: count(t, 0),
                      help="a scene of N distinct labels such as \"alpha 123\" at size 12")
    parser.add_argument("--wrapped", action="store_true",
                        help="with --distinct-labels: wrapped labels, some of them too wide")
    args = parser.parse_args(argv)
    if args.wrapped and args.distinct_labels is None:
        parser.error("--wrapped needs --distinct-labels")
    return args


def main(argv=None):
    args = parse_args(argv)
    out = args.out
    if out is None:
        out = os.path.join(os.path.dirname(os.path.abspath(__file__)), OUT_NAME)
    name = os.path.basename(out)
    lines = data = None
    if args.distinct_labels is not None:
        lines = distinct_label_lines(args.distinct_labels, args.wrapped)
    else:
        ops = frame_ops()
        # Checked before the file is opened, so a failed check leaves the committed scene as is;
        # checked whole even when only its repeated form is written.
        try:
            data, stats = frame_document(ops)
        except (CheckError, ValueError) as e:
            sys.exit("drawlist check failed: %s" % e)
        if args.repeat is not None:
            lines = (op_line(op) for op in repeat_texts(ops, args.repeat))
    try:
        with open(out, "wb") as fh:
            if lines is None:
                fh.write(data)
            else:
                n, size = write_lines(fh, lines)
    except OSError as e:
        sys.exit("%s: cannot write %s: %s" % (os.path.basename(sys.argv[0]), out,
                                               e.strerror or e))
    # The summary goes to standard error, so that --out /dev/stdout gives just the scene.
    if args.repeat is None and args.distinct_labels is None:
        print("%s: %d operations, %d text operations, %d distinct labels (%d wrapped), %d bytes" %
              (name, stats["ops"], stats["text_ops"], stats["distinct_labels"],
               stats["wrapped_labels"], len(data)), file=sys.stderr)
        print("  " + ", ".join("%s %d" % kv for kv in stats["counts"].items()), file=sys.stderr)
    else:
        print("%s: %d operations, %d bytes" % (name, n, size), file=sys.stderr)


if __name__ == "__main__":
    main()
