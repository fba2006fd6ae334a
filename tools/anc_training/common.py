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
# moves with the speech (envelope, onsets, fine structure). The copies' levels follow each frame's
# tilt, as a real voice's do: a fricative (more energy above 3.6 kHz than below) gets an upper band
# almost as strong as its 3.6-7.2 kHz band, falling slowly; a vowel gets a weak one, falling fast.
# With fixed levels a real /s/, whose energy lies mostly above 7 kHz, looked like hiss to the network
# and was removed whole. The end points are set so that over the training speech the 8-16 kHz band
# sits about 2 dB below the 4-8 kHz band, as in the long-term average speech spectrum.
CUT = 7200.0
SHIFT = 3600.0
BAND_COUNT = 4
TILT_RANGE_DB = (-25.0, 5.0)   # 3.6-7.2 kHz energy over 0.1-3.6 kHz: vowel .. fricative
FIRST_GAIN_DB = (-11.0, -2.0)  # first copy's level relative to the 3.6-7.2 kHz band, at those tilts
DECAY_DB = (7.0, 3.0)          # each further copy this much lower
ENV_FRAME, ENV_HOP = 1024, 256
# The first recipe's levels, the same for every frame (prepare_data.py --fixed-band).
FIXED_GAINS_DB = (-3.0, -7.0, -12.0, -18.0)


def fast_len(n):
    return 1 << max(6, int(np.ceil(np.log2(n))))


def frame_tilt_db(x):
    """Per-hop 3.6-7.2 kHz over 0.1-3.6 kHz energy of x, in dB, and the hop centres in samples."""
    pad = np.concatenate([np.zeros(ENV_FRAME // 2), x, np.zeros(ENV_FRAME)])
    count = (len(pad) - ENV_FRAME) // ENV_HOP + 1
    idx = np.arange(ENV_FRAME)[None, :] + ENV_HOP * np.arange(count)[:, None]
    frames = pad[idx] * np.hanning(ENV_FRAME)
    power = np.abs(np.fft.rfft(frames, axis=1)) ** 2
    f = np.fft.rfftfreq(ENV_FRAME, 1.0 / RATE)
    low = power[:, (f >= 100.0) & (f < SHIFT)].sum(axis=1)
    band = power[:, (f >= SHIFT) & (f < CUT)].sum(axis=1)
    floor = 1e-9 * (low.max() + band.max() + 1e-20)
    return 10.0 * np.log10((band + floor) / (low + floor)), ENV_HOP * np.arange(count)


def band_gains_db(tilt_db, jitter_db, tilted=True):
    """The level of each copy, in dB relative to the 3.6-7.2 kHz band, for each hop."""
    if not tilted:
        return [np.full_like(tilt_db, g + jitter_db) for g in FIXED_GAINS_DB]
    t = np.clip((tilt_db - TILT_RANGE_DB[0]) / (TILT_RANGE_DB[1] - TILT_RANGE_DB[0]), 0.0, 1.0)
    first = FIRST_GAIN_DB[0] + t * (FIRST_GAIN_DB[1] - FIRST_GAIN_DB[0]) + jitter_db
    decay = DECAY_DB[0] + t * (DECAY_DB[1] - DECAY_DB[0])
    return [first - k * decay for k in range(BAND_COUNT)]


def extend_band(x, rng=None, tilted=True):
    """Cuts at CUT and adds the synthetic upper band (zero-padded to a power of two for speed)."""
    m = len(x)
    if m < 64:
        return x.astype(np.float32)
    x = x.astype(np.float64)
    n = fast_len(m)
    spectrum = np.fft.rfft(x, n)
    f = np.fft.rfftfreq(n, 1.0 / RATE)
    cut = taper(f, CUT, CUT - 500.0)
    low = np.fft.irfft(spectrum * cut, n)[:m]
    src = spectrum * taper(f, SHIFT - 300.0, SHIFT + 300.0) * cut
    tilt, centres = frame_tilt_db(low)
    jitter = 0.0 if rng is None else rng.uniform(-3.0, 3.0)
    # Smoothed over about 10 ms so that the gain does not flicker at the hop rate.
    kernel = np.hanning(5) / np.hanning(5).sum()
    out = low
    step = int(round(SHIFT * n / RATE))
    for k, g_db in enumerate(band_gains_db(tilt, jitter, tilted), start=1):
        s = k * step
        if s >= len(spectrum):
            break
        shifted = np.zeros_like(spectrum)
        shifted[s:] = src[: len(spectrum) - s]
        copy = np.fft.irfft(shifted, n)[:m]
        gain = np.convolve(10.0 ** (g_db / 20.0), kernel, mode="same")
        out = out + copy * np.interp(np.arange(m), centres, gain)
    return out.astype(np.float32)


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
