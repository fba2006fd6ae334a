"""Evaluates the exported blob on held-out material, beside RNNoise.

  /usr/bin/python3 evaluate.py [--rnnoise work/librnnoise.so] [--blob B] [--out work/eval.txt] [--quick]
Held out: the alsa-utils 48 kHz voice (real full band) mixed with Noise.wav and with held-out
recorded noises, and held-out speech (Italian prompt voice, espeak-ng Italian) mixed with held-out
recorded noises and the held-out synthesised noise type, at -5, 0, 5, 10 and 20 dB SNR.
RNNoise (build_rnnoise.sh builds the library) is called through ctypes at 48 kHz in 480-sample
frames, samples scaled to 16-bit range; its output is compared at the lag that best matches clean
input, measured at the start on the alsa voice (480 samples: one frame). --quick: one draw per
alsa set and two items per held-out speech set, a check of the set-up rather than figures to quote.
"""
import argparse
import ctypes
import os
import sys

import numpy as np
import torch

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from common import RATE, band_energy  # noqa: E402
from export import BLOB, load_blob_model  # noqa: E402
from mixer import SYNTH_HELD, ClipSet, recorded_noise, rms, synth_noise  # noqa: E402

SNRS = [-5, 0, 5, 10, 20]


def si_sdr(est, ref):
    """SI-SDR with the scale clamped at 0: an inverted output (which plain SI-SDR scores as if it
    were the right way up) has a zero target and scores below -150 dB."""
    est, ref = est.astype(np.float64), ref.astype(np.float64)
    a = max(np.dot(est, ref) / (np.dot(ref, ref) + 1e-20), 0.0)
    t = a * ref
    return 10 * np.log10((np.dot(t, t) + 1e-20) / (np.dot(est - t, est - t) + 1e-20))


class Ours:
    def __init__(self, blob):
        self.m = load_blob_model(blob)

    def __call__(self, x):
        n = len(x) // 240 * 240
        with torch.no_grad():
            y = self.m(torch.from_numpy(x[:n].astype(np.float32))[None])[0].numpy()
        return np.concatenate([y, np.zeros(len(x) - n, np.float32)])


class Rnnoise:
    MAX_LAG = 1440

    def __init__(self, path):
        self.lag = 0
        self.lib = ctypes.CDLL(path)
        self.lib.rnnoise_create.restype = ctypes.c_void_p
        self.lib.rnnoise_create.argtypes = [ctypes.c_void_p]
        self.lib.rnnoise_destroy.argtypes = [ctypes.c_void_p]
        self.lib.rnnoise_process_frame.restype = ctypes.c_float
        self.lib.rnnoise_process_frame.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_float),
                                                   ctypes.POINTER(ctypes.c_float)]

    def raw(self, x):
        st = self.lib.rnnoise_create(None)
        n = len(x) // 480 * 480
        out = np.zeros(n + 480, np.float32)
        buf_in = np.zeros(480, np.float32)
        buf_out = np.zeros(480, np.float32)
        pin = buf_in.ctypes.data_as(ctypes.POINTER(ctypes.c_float))
        pout = buf_out.ctypes.data_as(ctypes.POINTER(ctypes.c_float))
        xx = np.concatenate([x[:n], np.zeros(480, np.float32)])
        for i in range(0, n + 480, 480):
            buf_in[:] = xx[i: i + 480] * 32768.0
            self.lib.rnnoise_process_frame(st, pout, pin)
            out[i: i + 480] = buf_out / 32768.0
        self.lib.rnnoise_destroy(st)
        return out

    def measure_lag(self, clean):
        """The delay of its output behind clean input: the lag of the best SI-SDR."""
        y = self.raw(clean)
        n = len(clean) - self.MAX_LAG
        scores = [si_sdr(y[lag: lag + n], clean[:n]) for lag in range(self.MAX_LAG + 1)]
        self.lag = int(np.argmax(scores))
        return self.lag, scores[self.lag]

    def __call__(self, x):
        y = self.raw(x)[self.lag: self.lag + len(x)]
        return np.concatenate([y, np.zeros(len(x) - len(y), np.float32)])


def joined_alsa(clips):
    """The alsa-utils clips joined into one 48 kHz recording with short pauses."""
    gap = np.zeros(int(0.3 * RATE))
    return np.concatenate([np.concatenate([gap, clips.clip(i)]) for i in range(len(clips.index))] + [gap])


def speech_items(rng, clips, n_items, seconds=4.0):
    items = []
    for _ in range(n_items):
        n = int(seconds * RATE)
        s = np.zeros(n)
        pos = int(0.2 * RATE)
        while pos < n:
            c = clips.random(rng)
            m = min(len(c), n - pos)
            s[pos: pos + m] = c[:m]
            pos += m + int(0.3 * RATE)
        items.append(s)
    return items


def noise_for(rng, kind, n, held, alsa_noise):
    if kind == "Noise.wav":
        c = alsa_noise.clip(0)
        return np.tile(c, n // len(c) + 1)[:n]
    if kind == "held-out recorded":
        return recorded_noise(rng, held, n)
    return synth_noise(rng, n, kind)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rnnoise", default="")
    ap.add_argument("--blob", default=BLOB, help="a candidate blob instead of the committed one")
    ap.add_argument("--out", default="")
    ap.add_argument("--quick", action="store_true", help="fewer items: checks the set-up")
    args = ap.parse_args()
    torch.set_num_threads(1)
    rng = np.random.default_rng(11)
    ours = Ours(args.blob)
    rnn = Rnnoise(args.rnnoise) if args.rnnoise else None
    held_speech, held_noise = ClipSet("speech_held"), ClipSet("noise_held")
    alsa_v, alsa_n = ClipSet("alsa_voice"), ClipSet("alsa_noise")
    lines = []

    def say(s):
        print(s, flush=True)
        lines.append(s)

    alsa = joined_alsa(alsa_v)
    alsa = alsa / rms(alsa) * 10 ** (-26 / 20)
    if rnn:
        lag, score = rnn.measure_lag(alsa.astype(np.float32))
        say(f"RNNoise lag on the clean alsa voice: {lag} samples (SI-SDR {score:.1f} dB there)")
        say("")
    alsa_reps = 1 if args.quick else 3
    sets = [("alsa voice + Noise.wav", [alsa], "Noise.wav"),
            ("alsa voice + held-out recorded", [alsa], "held-out recorded"),
            ("held-out speech + held-out recorded", speech_items(rng, held_speech, 2 if args.quick else 8),
             "held-out recorded"),
            ("held-out speech + clicks (held-out type)", speech_items(rng, held_speech, 2 if args.quick else 6),
             SYNTH_HELD[0])]
    say("SI-SDR improvement in dB (mean over items), ours | RNNoise; input SI-SDR in brackets")
    say("| set | " + " | ".join(f"{s} dB" for s in SNRS) + " |")
    say("|---|" + "---|" * len(SNRS))
    totals = {s: ([], []) for s in SNRS}
    for name, items, kind in sets:
        cells = []
        for snr in SNRS:
            imp_o, imp_r, sin = [], [], []
            reps = alsa_reps if len(items) == 1 else 1
            for s in items:
                for _ in range(reps):
                    v = noise_for(rng, kind, len(s), held_noise, alsa_n)
                    x = s + v * rms(s) / rms(v) * 10 ** (-snr / 20)
                    g = 10 ** (rng.uniform(-35, -15) / 20) / rms(x)
                    x, sc = (x * g).astype(np.float32), (s * g).astype(np.float32)
                    base = si_sdr(x, sc)
                    sin.append(base)
                    imp_o.append(si_sdr(ours(x), sc) - base)
                    if rnn:
                        imp_r.append(si_sdr(rnn(x), sc) - base)
            totals[snr][0].extend(imp_o)
            totals[snr][1].extend(imp_r)
            r = f"{np.mean(imp_r):+.2f}" if rnn else "n/a"
            cells.append(f"{np.mean(imp_o):+.2f} \\| {r} ({np.mean(sin):.1f})")
        say(f"| {name} | " + " | ".join(cells) + " |")
    cells = []
    for snr in SNRS:
        r = f"{np.mean(totals[snr][1]):+.2f}" if rnn else "n/a"
        cells.append(f"{np.mean(totals[snr][0]):+.2f} \\| {r}")
    say("| all held-out items | " + " | ".join(cells) + " |")

    say("")
    say("Transparency: SI-SDR of the output of clean input against the (delayed) input, dB")
    say("| input | level | ours | RNNoise |")
    say("|---|---|---|---|")
    clean_sets = [("alsa voice", [alsa]),
                  ("held-out speech", speech_items(rng, held_speech, 2 if args.quick else 6))]
    for name, items in clean_sets:
        for lvl in [-45, -25, -5]:
            o, r = [], []
            for s in items:
                x = (s / rms(s) * 10 ** (lvl / 20)).astype(np.float32)
                x = x / max(1.0, np.max(np.abs(x)) / 0.99)
                o.append(si_sdr(ours(x), x))
                if rnn:
                    r.append(si_sdr(rnn(x), x))
            say(f"| {name} | {lvl} dBFS | {np.mean(o):.1f} | {np.mean(r):.1f} |" if rnn else
                f"| {name} | {lvl} dBFS | {np.mean(o):.1f} | n/a |")

    say("")
    say("Full band: 8-16 kHz energy of the alsa voice through the canceller relative to its input, dB")
    for lvl in [-35, -26, -15]:
        x = (alsa / rms(alsa) * 10 ** (lvl / 20)).astype(np.float32)
        y = ours(x)
        hb = 10 * np.log10(band_energy(y, 8000, 16000) / band_energy(x, 8000, 16000))
        lb = 10 * np.log10(band_energy(y, 100, 8000) / band_energy(x, 100, 8000))
        rr = ""
        if rnn:
            yr = rnn(x)
            rr = f", RNNoise {10 * np.log10(band_energy(yr, 8000, 16000) / band_energy(x, 8000, 16000)):+.2f} dB"
        say(f"- input {lvl} dBFS: 8-16 kHz {hb:+.2f} dB (0.1-8 kHz {lb:+.2f} dB){rr}")
    if args.out:
        with open(args.out, "w") as fh:
            fh.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
