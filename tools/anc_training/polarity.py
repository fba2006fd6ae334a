"""Keeps the canceller's output the same way up as its input.

  /usr/bin/python3 polarity.py [--blob B]
SI-SDR does not see the sign of its scale, so a run can end with weights that turn the voice upside
down (both earlier blobs did: -0.977 and -0.999 times the input). Switching the control on or off
then flips the talker, and any sum of the processed and the unprocessed voice cancels. The decoder
(conv1d_1) is the network's last stage: linear in its weights, no bias, nothing after it but the
plain overlap-add; so negating its weights negates the output exactly and changes nothing else.
This tool measures the projection gain of the blob's output on clean speech (the alsa voice of the
committed test fixture, at its best lag: the model's output is aligned with its input) and negates
the decoder when the gain is negative. Deterministic, and a blob that keeps the polarity is left as
it is, so running it twice changes nothing.
"""
import argparse
import os
import sys
import wave

import numpy as np
import torch

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from common import HERE  # noqa: E402
from model import read_blob, TABLES  # noqa: E402

REPO = os.path.normpath(os.path.join(HERE, "..", ".."))
CLEAN = os.path.join(REPO, "tests", "voice", "data", "anc_held_out_speech.wav")


def clean_speech():
    with wave.open(CLEAN, "rb") as w:
        assert (w.getnchannels(), w.getsampwidth(), w.getframerate()) == (1, 2, 48000), CLEAN
        x = np.frombuffer(w.readframes(w.getnframes()), "<i2").astype(np.float32) / 32768.0
    return x[: len(x) // 240 * 240]


def projection_gain(model, x=None):
    """<y, x> / <x, x> for the model's output y on clean speech x (aligned: the model's own delay is
    taken out by its forward pass)."""
    x = clean_speech() if x is None else x
    with torch.no_grad():
        y = model(torch.from_numpy(x)[None])[0].numpy().astype(np.float64)
    x = x.astype(np.float64)
    return float(np.dot(y, x) / np.dot(x, x))


def keep_polarity(model):
    """Negates the decoder of a PyTorch model whose output is inverted; returns the gain before."""
    gain = projection_gain(model)
    if gain < 0.0:
        with torch.no_grad():
            model.conv1d_1.weight.neg_()
    return gain


def main():
    from export import BLOB, load_from_tables
    ap = argparse.ArgumentParser()
    ap.add_argument("--blob", default=BLOB)
    args = ap.parse_args()
    torch.set_num_threads(1)
    tables = read_blob(args.blob)
    name = os.path.relpath(args.blob)
    gain = projection_gain(load_from_tables(tables))
    if gain >= 0.0:
        print(f"{name}: projection gain on clean speech {gain:+.4f}: keeps the polarity, unchanged")
        return
    data = np.fromfile(args.blob, dtype="<f4")
    pos = 0
    for name, shape in TABLES:
        size = int(np.prod(shape))
        if name == "conv1d_1_weights_48k":
            data[pos: pos + size] = -data[pos: pos + size]  # exact: only the sign bits change
        pos += size
    data.tofile(args.blob)
    after = projection_gain(load_from_tables(read_blob(args.blob)))
    print(f"{name}: projection gain on clean speech {gain:+.4f}, decoder negated: {after:+.4f}")


if __name__ == "__main__":
    main()
