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


# The recorded speech here stops at 7-8 kHz, so every utterance is cut at CUT and gets a synthetic
# upper band; without one the network learns that everything above 8 kHz is noise and dulls real
# full-band talkers. Three recipes:
# - copies (the first training phase): the 3.6-7.2 kHz band shifted up by multiples of 3.6 kHz,
#   which move with the speech (envelope, onsets, fine structure), at fixed levels falling like the
#   long-term spectrum.
# - The tilted recipe (tried, not kept): the copies' levels follow each frame's tilt (a fair upper
#   band for a fricative, a weak one falling fast for a vowel), and fricative frames get noise shaped
#   like a sibilant: rising above the cut to a peak at 7.5-11 kHz, then falling, as a real /s/ does
#   (most of its energy there, little below 4 kHz). Over the training speech its 8-16 kHz band sits
#   within about 2 dB of where the long-term average speech spectrum puts it (2 dB below the
#   4-8 kHz band; measured: -0.2 dB).
CUT = 7200.0
SHIFT = 3600.0
BAND_COUNT = 4
TILT_RANGE_DB = (-25.0, 5.0)   # 3.6-7.2 kHz energy over 0.1-3.6 kHz: vowel .. fricative
FIRST_GAIN_DB = (-11.0, -8.0)  # first copy's level relative to the 3.6-7.2 kHz band, at those tilts
DECAY_DB = (7.0, 4.0)          # each further copy this much lower
FRICATIVE_TILT_DB = (-3.0, 5.0)   # sibilant noise fades in over this tilt
SIBILANT_PEAK_HZ = (7500.0, 11000.0)
SIBILANT_PEAK_DB = (-2.0, 6.0)    # peak density above the frame's 5-7 kHz density
SIBILANT_FALL_DB = (10.0, 20.0)   # per octave above the peak
ENV_FRAME, ENV_HOP = 1024, 256
# The copies recipe's levels: the same in every frame, and no sibilant noise.
FIXED_GAINS_DB = (-3.0, -7.0, -12.0, -18.0)
# The noise recipe (the second training phase, the committed weights): no copies at all. A network
# trained on copies learns that "an upper band that is an exact shifted copy of the band below is
# speech" and still removes a real voice's upper band (and the same voice given a noise band
# instead); noise that only follows each frame's level and tilt leaves it nothing to key on but the
# speech itself. Its fricatives get the peak of a real /s/,
# which holds most of its energy at 7-10 kHz, often 10-20 dB above its 5-6 kHz density.
FILL_BELOW_CUT = 1000.0             # the noise starts this far below the cut, over the source's roll-off
NOISE_SLOPE_DB = (-12.0, -5.0)      # per octave, vowel-like frames
NOISE_SIBILANT_PEAK_HZ = (7000.0, 10000.0)
NOISE_SIBILANT_PEAK_DB = (0.0, 18.0)   # peak density above the density just below the fill
NOISE_SIBILANT_FALL_DB = (12.0, 35.0)  # per octave above the peak


def fast_len(n):
    return 1 << max(6, int(np.ceil(np.log2(n))))


def frame_power(x):
    """Power spectra of Hann-windowed frames of x centred every ENV_HOP samples."""
    pad = np.concatenate([np.zeros(ENV_FRAME // 2), x, np.zeros(ENV_FRAME)])
    count = (len(pad) - ENV_FRAME) // ENV_HOP + 1
    idx = np.arange(ENV_FRAME)[None, :] + ENV_HOP * np.arange(count)[:, None]
    return np.abs(np.fft.rfft(pad[idx] * np.hanning(ENV_FRAME), axis=1)) ** 2


def frame_tilt_db(power):
    """Per-frame 3.6-7.2 kHz over 0.1-3.6 kHz energy, in dB."""
    f = np.fft.rfftfreq(ENV_FRAME, 1.0 / RATE)
    low = power[:, (f >= 100.0) & (f < SHIFT)].sum(axis=1)
    band = power[:, (f >= SHIFT) & (f < CUT)].sum(axis=1)
    floor = 1e-9 * (low.max() + band.max() + 1e-20)
    return 10.0 * np.log10((band + floor) / (low + floor))


def ramp(v, lo, hi):
    return np.clip((v - lo) / (hi - lo), 0.0, 1.0)


def band_gains_db(tilt_db, jitter_db):
    """The tilted recipe's level of each copy, in dB relative to the 3.6-7.2 kHz band, per frame."""
    t = ramp(tilt_db, *TILT_RANGE_DB)
    first = FIRST_GAIN_DB[0] + t * (FIRST_GAIN_DB[1] - FIRST_GAIN_DB[0]) + jitter_db
    decay = DECAY_DB[0] + t * (DECAY_DB[1] - DECAY_DB[0])
    return [first - k * decay for k in range(BAND_COUNT)]


def smooth_frames(v):
    """About 10 ms of smoothing, so that levels do not flicker at the hop rate."""
    kernel = np.hanning(5) / np.hanning(5).sum()
    return np.convolve(np.pad(v, 2, mode="edge"), kernel, mode="valid")


def sibilant_noise(m, power, tilt_db, rng):
    """Noise shaped like a sibilant in fricative frames (weighted overlap-add of random spectra)."""
    f = np.fft.rfftfreq(ENV_FRAME, 1.0 / RATE)
    peak = rng.uniform(*SIBILANT_PEAK_HZ)
    height = rng.uniform(*SIBILANT_PEAK_DB)
    fall = rng.uniform(*SIBILANT_FALL_DB)
    shape_db = np.where(f < peak, height * (f - CUT) / (peak - CUT), height - fall * np.log2(np.maximum(f, 1.0) / peak))
    shape = 10.0 ** (shape_db / 10.0) * taper(f, CUT - 300.0, CUT + 300.0)
    density = power[:, (f >= 5000.0) & (f < 7000.0)].mean(axis=1)
    weight = smooth_frames(ramp(tilt_db, *FRICATIVE_TILT_DB))
    target = (weight * density)[:, None] * shape[None, :]
    return random_overlap_add(target, m, (CUT, 16000.0), rng)


def random_overlap_add(target, m, band, rng):
    """m samples of noise with target's power per frame and bin (random spectra, Hann-weighted
    overlap-add), scaled so that their energy in band matches target's: random spectra are not the
    transform of any signal."""
    f = np.fft.rfftfreq(ENV_FRAME, 1.0 / RATE)
    spectra = (rng.standard_normal(target.shape) + 1j * rng.standard_normal(target.shape)) * np.sqrt(target / 2.0)
    count = len(spectra)
    win = np.hanning(ENV_FRAME)
    frames = np.fft.irfft(spectra, ENV_FRAME, axis=1) * win
    total = ENV_HOP * (count - 1) + ENV_FRAME
    out, norm = np.zeros(total), np.zeros(total)
    for i in range(ENV_FRAME // ENV_HOP):  # frames i, i+4, ... lie end to end
        group = frames[i:: ENV_FRAME // ENV_HOP]
        span = slice(ENV_HOP * i, ENV_HOP * i + group.size)
        out[span] += group.ravel()
        norm[span] += np.tile(win * win, len(group))
    y = (out / np.maximum(norm, 1e-3))[ENV_FRAME // 2: ENV_FRAME // 2 + m]
    sel = (f >= band[0]) & (f < band[1])
    got = frame_power(y)[:, sel].sum()
    want = target[:, sel].sum()
    return y * np.sqrt(want / got) if got > 0.0 else y


def smooth_bins(power, width=5):
    """Moving average across frequency (each frame), so a top-up is not driven by single bins."""
    pad = np.pad(power, ((0, 0), (width // 2, width // 2)), mode="edge")
    c = np.concatenate([np.zeros((len(pad), 1)), np.cumsum(pad, axis=1)], axis=1)
    return (c[:, width:] - c[:, :-width]) / width


def noise_band(m, power, tilt_db, rng, cut_hz):
    """Noise that follows the speech frame by frame, from FILL_BELOW_CUT under the cut upwards.

    Its density starts at the frame's own density just below the fill (so neither the cut nor the
    source's roll-off leaves a dip: the noise tops up what the frame lacks there), falls gently in
    vowel-like frames and, in fricative frames, rises to a sibilant peak and falls steeply above it.
    """
    f = np.fft.rfftfreq(ENV_FRAME, 1.0 / RATE)
    lo = cut_hz - FILL_BELOW_CUT
    ref = power[:, (f >= lo - 1000.0) & (f < lo)].mean(axis=1)
    slope = rng.uniform(*NOISE_SLOPE_DB)
    peak = rng.uniform(*NOISE_SIBILANT_PEAK_HZ)
    height = rng.uniform(*NOISE_SIBILANT_PEAK_DB)
    fall = rng.uniform(*NOISE_SIBILANT_FALL_DB)
    jitter = rng.uniform(-3.0, 3.0)
    octaves = np.log2(np.maximum(f, lo) / lo)
    vowel_db = slope * octaves
    if peak > lo + 500.0:
        rise = height * np.clip((f - lo) / (peak - lo), 0.0, 1.0)
        sibilant_db = np.where(f < peak, rise, height - fall * np.log2(np.maximum(f, peak) / peak))
    else:  # the source already holds the peak (a voice cut higher up): only the fall is missing
        sibilant_db = -fall * octaves
    w = smooth_frames(ramp(tilt_db, *FRICATIVE_TILT_DB))[:, None]
    shape_db = (1.0 - w) * vowel_db[None, :] + w * sibilant_db[None, :] + jitter
    want = ref[:, None] * 10.0 ** (shape_db / 10.0) * taper(f, lo - 200.0, lo + 200.0)[None, :]
    want[:, f >= 20000.0] = 0.0
    target = np.maximum(want - smooth_bins(power), 0.0)
    return random_overlap_add(target, m, (lo, 16000.0), rng)


RECIPES = ("copies", "tilted", "noise")


def extend_band(x, rng=None, recipe="copies", cut_hz=CUT):
    """Cuts at cut_hz and adds the synthetic upper band (zero-padded to a power of two for speed)."""
    assert recipe in RECIPES
    m = len(x)
    if m < 64:
        return x.astype(np.float32)
    rng = rng if rng is not None else np.random.default_rng(0)
    x = x.astype(np.float64)
    n = fast_len(m)
    spectrum = np.fft.rfft(x, n)
    f = np.fft.rfftfreq(n, 1.0 / RATE)
    cut = taper(f, cut_hz, cut_hz - 500.0)
    low = np.fft.irfft(spectrum * cut, n)[:m]
    if recipe == "noise":
        power = frame_power(low)
        return (low + noise_band(m, power, frame_tilt_db(power), rng, cut_hz)).astype(np.float32)
    src = spectrum * taper(f, SHIFT - 300.0, SHIFT + 300.0) * cut
    jitter = rng.uniform(-3.0, 3.0)
    if recipe == "tilted":
        power = frame_power(low)
        tilt = frame_tilt_db(power)
        at = np.arange(m)
        centres = ENV_HOP * np.arange(len(tilt))
        gains = [np.interp(at, centres, smooth_frames(10.0 ** (g / 20.0))) for g in band_gains_db(tilt, jitter)]
    else:
        gains = [10.0 ** ((g + jitter) / 20.0) for g in FIXED_GAINS_DB]
    out = low
    step = int(round(SHIFT * n / RATE))
    for k, gain in enumerate(gains, start=1):
        s = k * step
        if s >= len(spectrum):
            break
        shifted = np.zeros_like(spectrum)
        shifted[s:] = src[: len(spectrum) - s]
        out = out + np.fft.irfft(shifted, n)[:m] * gain
    if recipe == "tilted":
        out = out + sibilant_noise(m, power, tilt, rng)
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
