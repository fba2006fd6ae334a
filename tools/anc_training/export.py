"""Writes the weight blob and the parity vectors from the training checkpoint.

  /usr/bin/python3 export.py [--checkpoint work/checkpoint_N.pt] [--parity]
  /usr/bin/python3 export.py --parity-only     # the parity vectors of the committed blob, no export
Blob: data/halvorn_anc_weights.bin, the twenty tables in the engine's order, float32 little-endian,
input-major, the decoder negated when the checkpoint inverts clean speech (polarity.py).
Parity: tests/voice/data/anc_parity_input.f32 (3 s of held-out noisy speech, 48 kHz mono float32) and
anc_parity_expected.f32: the engine's output stream for that input fed in blocks of 480 (so the
processed input delayed by 480 samples, the first 240 samples zero), from the committed blob.
"""
import argparse
import os
import sys

import numpy as np
import torch

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from common import HERE, RATE, WORK  # noqa: E402
from mixer import ClipSet, recorded_noise, rms  # noqa: E402
from model import Dtln, engine_stream, read_blob, write_blob  # noqa: E402
from polarity import keep_polarity  # noqa: E402

REPO = os.path.normpath(os.path.join(HERE, "..", ".."))
BLOB = os.path.join(REPO, "data", "halvorn_anc_weights.bin")
PARITY_DIR = os.path.join(REPO, "tests", "voice", "data")
CKPT = os.path.join(WORK, "checkpoint.pt")


def load_from_tables(t):
    """The inverse of the export: a PyTorch model running the blob's weights."""
    m = Dtln()
    sd = m.state_dict()
    for prefix in ["lstm", "lstm_1", "lstm_2", "lstm_3"]:
        sd[prefix + ".weight_ih_l0"] = torch.from_numpy(t[prefix + "_weights_48k"].T.copy())
        sd[prefix + ".weight_hh_l0"] = torch.from_numpy(t[prefix + "_recurrent_weights_48k"].T.copy())
        sd[prefix + ".bias_ih_l0"] = torch.from_numpy(t[prefix + "_bias_48k"].copy())
        sd[prefix + ".bias_hh_l0"] = torch.zeros(512)
    for name, key in [("dense", "dense"), ("dense_1", "dense_1")]:
        sd[key + ".weight"] = torch.from_numpy(t[name + "_weights_48k"].T.copy())
        sd[key + ".bias"] = torch.from_numpy(t[name + "_bias_48k"].copy())
    sd["conv1d.weight"] = torch.from_numpy(t["conv1d_weights_48k"].T.copy())
    sd["conv1d_1.weight"] = torch.from_numpy(t["conv1d_1_weights_48k"].T.copy())
    sd["norm.gamma"] = torch.from_numpy(t["instant_layer_normalization_gamma_weights_48k"].copy())
    sd["norm.beta"] = torch.from_numpy(t["instant_layer_normalization_beta_weights_48k"].copy())
    m.load_state_dict(sd)
    m.eval()
    return m


def load_blob_model(path=BLOB):
    return load_from_tables(read_blob(path))


def parity_input():
    """3 s: a held-out Italian prompt with held-out recorded noise at 5 dB SNR, about -26 dBFS."""
    rng = np.random.default_rng(4102)
    speech, noise = ClipSet("speech_held"), ClipSet("noise_held")
    n = 3 * RATE
    s = np.zeros(n)
    pos = 0
    while pos < n:
        c = speech.random(rng)
        m = min(len(c), n - pos)
        s[pos: pos + m] = c[:m]
        pos += m + 4800
    v = recorded_noise(rng, noise, n)
    x = s + v * rms(s) / rms(v) * 10 ** (-5 / 20)
    x *= 0.05 / rms(x)
    return x.astype(np.float32)


def write_parity():
    torch.set_num_threads(1)
    x = parity_input()
    blob_model = load_blob_model()
    y = engine_stream(blob_model, x)
    os.makedirs(PARITY_DIR, exist_ok=True)
    x.astype("<f4").tofile(os.path.join(PARITY_DIR, "anc_parity_input.f32"))
    y.astype("<f4").tofile(os.path.join(PARITY_DIR, "anc_parity_expected.f32"))
    import reference
    k = 48000  # the literal statement is slow: first second only
    ref = reference.Anc(read_blob(BLOB)).run(x[:k])
    err = np.max(np.abs(ref - y[:k]))
    print(f"parity: {len(x)} samples, output peak {np.max(np.abs(y)):.4f}, max |torch - numpy statement "
          f"of the engine| over the first second = {err:.3g} ({err / np.max(np.abs(y)):.2g} of peak)")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--parity", action="store_true")
    ap.add_argument("--parity-only", action="store_true", help="no export: parity vectors of the committed blob")
    ap.add_argument("--checkpoint", default=CKPT, help="a kept copy instead of the latest checkpoint")
    ap.add_argument("--blob", default=BLOB, help="write a candidate elsewhere (no parity then)")
    args = ap.parse_args()
    if args.parity_only:
        write_parity()
        return
    model = Dtln()
    ck = torch.load(args.checkpoint)
    model.load_state_dict(ck["model"])
    model.eval()
    # SI-SDR alone does not see the sign: a checkpoint may turn the voice upside down.
    gain = keep_polarity(model)
    if gain < 0.0:
        print(f"projection gain on clean speech {gain:+.4f}: decoder negated")
    count = write_blob(model, args.blob)
    print(f"step {ck['step']}: wrote {count} floats ({os.path.getsize(args.blob)} bytes)")
    if args.parity and args.blob == BLOB:
        write_parity()


if __name__ == "__main__":
    main()
