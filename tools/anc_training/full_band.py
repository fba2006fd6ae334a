"""Where a blob keeps or removes the upper band of the one real full-band voice here.

  /usr/bin/python3 full_band.py [--blob B]
The alsa-utils voice at -26 dBFS as recorded, and cut at 7.2 kHz with each recipe's synthetic upper
band, through the canceller: output over input energy per band, dB. A network that keeps the
synthetic band but not the recorded one has learnt the recipe, not speech.
"""
import argparse
import os
import sys

import numpy as np
import torch

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from common import CUT, band_energy, extend_band, lowpass  # noqa: E402
from evaluate import Ours, joined_alsa  # noqa: E402
from export import BLOB  # noqa: E402
from mixer import ClipSet, rms  # noqa: E402

BANDS = [(100, 4000), (4000, 8000), (8000, 12000), (12000, 16000)]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--blob", default=BLOB)
    args = ap.parse_args()
    torch.set_num_threads(1)
    ours = Ours(args.blob)
    alsa = joined_alsa(ClipSet("alsa_voice"))
    cut = lowpass(alsa.astype(np.float32), CUT)
    inputs = {"as recorded": alsa,
              "cut at 7.2 kHz + copies": extend_band(cut, np.random.default_rng(1), "copies"),
              "cut at 7.2 kHz + noise band": extend_band(cut, np.random.default_rng(1), "noise")}
    print("| input | " + " | ".join(f"{lo / 1000:g}-{hi / 1000:g} kHz" for lo, hi in BANDS) + " |")
    print("|---|" + "---|" * len(BANDS))
    for name, x in inputs.items():
        x = (x / rms(x) * 10 ** (-26 / 20)).astype(np.float32)
        y = ours(x)
        cells = [f"{10 * np.log10(band_energy(y, lo, hi) / band_energy(x, lo, hi)):+.1f}" for lo, hi in BANDS]
        print(f"| {name} | " + " | ".join(cells) + " |")


if __name__ == "__main__":
    main()
