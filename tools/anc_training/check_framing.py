"""Checks model.py against the plain numpy statement of the engine (reference.py) and the blob layout.

  /usr/bin/python3 check_framing.py [weights.bin]
Without a blob it uses a randomly initialised model (with non-trivial norm parameters).
"""
import os
import sys

import numpy as np
import torch

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import reference  # noqa: E402
from model import Dtln, engine_stream, read_blob, write_blob  # noqa: E402


def main():
    torch.manual_seed(3)
    model = Dtln()
    with torch.no_grad():
        model.norm.gamma.uniform_(0.5, 1.5)
        model.norm.beta.uniform_(-0.2, 0.2)
        for p in model.parameters():  # bigger weights: make the masks and states move
            p.mul_(2.0)
    path = "/tmp/anc_check.bin" if len(sys.argv) < 2 else sys.argv[1]
    if len(sys.argv) < 2:
        write_blob(model, path)
    tables = read_blob(path)
    if len(sys.argv) >= 2:
        from export import load_from_tables
        model = load_from_tables(tables)
    rng = np.random.default_rng(5)
    n = 480 * 12
    t = np.arange(n) / 48000
    x = (0.3 * np.sin(2 * np.pi * 440 * t) * (1 + np.sin(2 * np.pi * 3 * t)) + 0.05 * rng.standard_normal(n))
    x[480 * 5: 480 * 6] = 0  # an all-zero stretch: rows skipped, states advance
    x = x.astype(np.float32)
    ref = reference.Anc(tables).run(x)
    ours = engine_stream(model, x)
    err = np.max(np.abs(ref - ours))
    print(f"max |torch - numpy reference| = {err:.3g}, peak {np.max(np.abs(ref)):.3g}")
    print("first 240 zero:", np.all(ours[:240] == 0) , np.max(np.abs(ref[:240])))
    # Aligned forward equals the stream delayed by 480.
    with torch.no_grad():
        al = model(torch.from_numpy(x)[None])[0].numpy()
    e2 = np.max(np.abs(al[: n - 480] - ours[480:]))
    print(f"max |forward(x)[t] - stream[t + 480]| = {e2:.3g}")
    ok = err <= 1e-4 * np.max(np.abs(ref)) and e2 <= 1e-5 * np.max(np.abs(ref))
    print("OK" if ok else "MISMATCH")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
