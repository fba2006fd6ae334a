"""Shared helpers of the noise-canceller training tools: decoding, band shaping, file layout."""
import os
import subprocess

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
WORK = os.environ.get("ANC_WORK", os.path.join(HERE, "work"))  # ignored cache: decoded audio, checkpoints, logs
RATE = 48000


def decode(path_or_cmd, shell=False):
    """Decodes any file ffmpeg reads (G.722, wav, ogg...) to 48 kHz mono float32."""
    if shell:
        cmd = path_or_cmd + " | ffmpeg -v error -i - -ac 1 -ar 48000 -f f32le -"
        raw = subprocess.run(cmd, shell=True, capture_output=True, check=True).stdout
    else:
        cmd = ["ffmpeg", "-v", "error", "-i", path_or_cmd, "-ac", "1", "-ar", "48000", "-f", "f32le", "-"]
        raw = subprocess.run(cmd, capture_output=True, check=True).stdout
    return np.frombuffer(raw, dtype="<f4").astype(np.float32)


def decode_bytes(data):
    """Decodes an in-memory file (e.g. a wav inside a sound catalogue) to 48 kHz mono float32."""
    cmd = ["ffmpeg", "-v", "error", "-i", "-", "-ac", "1", "-ar", "48000", "-f", "f32le", "-"]
    raw = subprocess.run(cmd, input=data, capture_output=True, check=True).stdout
    return np.frombuffer(raw, dtype="<f4").astype(np.float32)


def taper(freqs, lo, hi):
    """0 below lo, raised-cosine to 1 at hi (hi > lo), or the reverse when hi < lo."""
    if hi > lo:
        t = np.clip((freqs - lo) / (hi - lo), 0.0, 1.0)
    else:
        t = np.clip((lo - freqs) / (lo - hi), 0.0, 1.0)
    return 0.5 - 0.5 * np.cos(np.pi * t)


# The recorded speech here stops at 7-8 kHz. Every utterance is cut at CUT and gets an upper band
# made of copies of its 3.6-7.2 kHz band shifted up by multiples of 3.6 kHz, so that the upper band
# the network sees with speech moves with the speech (envelope, onsets, fricatives) and falls off
# roughly like the long-term speech spectrum. Without it the network learns that everything above
# 8 kHz is noise and dulls real full-band talkers.
CUT = 7200.0
SHIFT = 3600.0
BAND_GAINS_DB = (-3.0, -7.0, -12.0, -18.0)


def fast_len(n):
    return 1 << max(6, int(np.ceil(np.log2(n))))


def extend_band(x, rng=None):
    """Cuts at CUT and adds the synthetic upper band (zero-padded to a power of two for speed)."""
    m = len(x)
    if m < 64:
        return x.astype(np.float32)
    n = fast_len(m)
    spectrum = np.fft.rfft(x.astype(np.float64), n)
    f = np.fft.rfftfreq(n, 1.0 / RATE)
    low = spectrum * taper(f, CUT, CUT - 500.0)
    src = spectrum * taper(f, SHIFT - 300.0, SHIFT + 300.0) * taper(f, CUT, CUT - 500.0)
    out = low.copy()
    step = int(round(SHIFT * n / RATE))
    jitter = 0.0 if rng is None else rng.uniform(-3.0, 3.0)
    for k, g in enumerate(BAND_GAINS_DB, start=1):
        s = k * step
        if s >= len(spectrum):
            break
        gain = 10.0 ** ((g + jitter) / 20.0)
        out[s:] += gain * src[: len(spectrum) - s]
    y = np.fft.irfft(out, n)[:m]
    return y.astype(np.float32)


def lowpass(x, cut):
    m = len(x)
    n = fast_len(m)
    spectrum = np.fft.rfft(x.astype(np.float64), n)
    f = np.fft.rfftfreq(n, 1.0 / RATE)
    return np.fft.irfft(spectrum * taper(f, cut, cut - 400.0), n)[:m].astype(np.float32)


def band_energy(x, lo, hi):
    spectrum = np.fft.rfft(x.astype(np.float64))
    f = np.fft.rfftfreq(len(x), 1.0 / RATE)
    sel = (f >= lo) & (f < hi)
    return float(np.sum(np.abs(spectrum[sel]) ** 2))


def trim_silence(x, thresh_db=-50.0, pad=2400):
    if len(x) == 0:
        return x
    peak = np.max(np.abs(x)) + 1e-12
    idx = np.nonzero(np.abs(x) > peak * 10 ** (thresh_db / 20))[0]
    if len(idx) == 0:
        return x[:0]
    return x[max(0, idx[0] - pad): idx[-1] + pad]


def save_set(name, clips, meta=None):
    """Stores clips as one float32 array plus offsets, for fast random access while training."""
    os.makedirs(WORK, exist_ok=True)
    clips = [c.astype(np.float32) for c in clips if len(c) > 4800]
    lengths = np.array([len(c) for c in clips], dtype=np.int64)
    offsets = np.concatenate([[0], np.cumsum(lengths)[:-1]]).astype(np.int64)
    np.save(os.path.join(WORK, name + "_audio.npy"), np.concatenate(clips) if clips else np.zeros(0, np.float32))
    np.save(os.path.join(WORK, name + "_index.npy"), np.stack([offsets, lengths], axis=1))
    if meta is not None:
        with open(os.path.join(WORK, name + "_meta.txt"), "w") as fh:
            fh.write("\n".join(meta) + "\n")
    return float(lengths.sum()) / RATE


def load_set(name):
    audio = np.load(os.path.join(WORK, name + "_audio.npy"), mmap_mode="r")
    index = np.load(os.path.join(WORK, name + "_index.npy"))
    return audio, index
