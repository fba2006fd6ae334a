"""Mixtures drawn afresh for every batch: speech with pauses, synthesised and recorded noise."""
import numpy as np

from common import RATE, load_set

SYNTH_TRAIN = ["white", "pink", "brown", "coloured", "band", "hum", "fan"]
SYNTH_HELD = ["clicks"]


def coloured(rng, n, slope_db_oct):
    """Gaussian noise with a power slope in dB per octave (0 white, -3 pink, -6 brown)."""
    spectrum = np.fft.rfft(rng.standard_normal(n))
    f = np.fft.rfftfreq(n, 1.0 / RATE)
    f[0] = f[1]
    spectrum *= (f / 1000.0) ** (slope_db_oct / (20.0 * np.log10(2.0)))
    spectrum[0] = 0
    return np.fft.irfft(spectrum, n)


def synth_noise(rng, n, kind):
    t = np.arange(n) / RATE
    if kind == "white":
        x = rng.standard_normal(n)
    elif kind == "pink":
        x = coloured(rng, n, -3.0)
    elif kind == "brown":
        x = coloured(rng, n, -6.0)
    elif kind == "coloured":
        x = coloured(rng, n, rng.uniform(-7.0, 3.0))
    elif kind == "band":
        spectrum = np.fft.rfft(rng.standard_normal(n))
        f = np.fft.rfftfreq(n, 1.0 / RATE)
        lo = np.exp(rng.uniform(np.log(50), np.log(12000)))
        hi = lo * np.exp(rng.uniform(np.log(1.3), np.log(8)))
        spectrum *= ((f >= lo) & (f <= hi))
        x = np.fft.irfft(spectrum, n)
    elif kind == "hum":
        f0 = (50.0 if rng.random() < 0.5 else 60.0) * rng.uniform(0.995, 1.005)
        x = np.zeros(n)
        for k in range(1, int(rng.integers(4, 40))):
            if k * f0 > 20000:
                break
            x += rng.uniform(0, 1) / k ** rng.uniform(0.3, 1.5) * np.sin(2 * np.pi * k * f0 * t + rng.uniform(0, 6.3))
        x += 0.05 * np.std(x) * rng.standard_normal(n)
        if rng.random() < 0.5:  # buzz: clipped hum
            x = np.clip(x, -0.5 * np.max(np.abs(x)), 0.5 * np.max(np.abs(x)))
    elif kind == "fan":
        x = coloured(rng, n, rng.uniform(-6.0, -1.0))
        for _ in range(int(rng.integers(1, 6))):
            f = rng.uniform(80, 4000)
            fm = 1 + 0.002 * np.sin(2 * np.pi * rng.uniform(0.1, 1) * t)
            x += rng.uniform(0.05, 0.6) * np.std(x) * np.sqrt(2) * np.sin(2 * np.pi * f * t * fm + rng.uniform(0, 6.3))
        x *= 1 + 0.2 * np.sin(2 * np.pi * rng.uniform(0.2, 3) * t)
    elif kind == "clicks":
        x = 0.01 * coloured(rng, n, -3.0)
        pos = 0
        while True:
            pos += int(rng.exponential(RATE * rng.uniform(0.05, 0.25)))
            if pos >= n:
                break
            m = int(RATE * rng.uniform(0.003, 0.03))
            burst = rng.standard_normal(m) * np.exp(-np.arange(m) / (m / 5.0))
            if rng.random() < 0.5:
                burst = np.diff(burst, prepend=0.0)
            end = min(n, pos + m)
            x[pos:end] += rng.uniform(0.3, 1.0) * burst[: end - pos]
    else:
        raise ValueError(kind)
    return x


def rms(x):
    return float(np.sqrt(np.mean(np.square(x, dtype=np.float64)) + 1e-20))


class ClipSet:
    def __init__(self, name):
        self.audio, self.index = load_set(name)

    def clip(self, i):
        o, l = self.index[i]
        return np.asarray(self.audio[o: o + l], dtype=np.float64)

    def random(self, rng):
        return self.clip(int(rng.integers(len(self.index))))


def fill_speech(rng, speech, n, pauses=True):
    out = np.zeros(n)
    pos = int(rng.uniform(0, 0.6) * RATE) if (pauses and rng.random() < 0.3) else 0
    first = True
    while pos < n:
        c = speech.random(rng)
        if first:
            c = c[int(rng.integers(0, max(1, len(c) - RATE))):]
            first = False
        m = min(len(c), n - pos)
        out[pos: pos + m] = c[:m] * 10 ** (rng.uniform(-4, 4) / 20)
        pos += m + (int(rng.uniform(0.05, 0.8) * RATE) if pauses else 0)
    return out


def recorded_noise(rng, noise, n):
    c = noise.random(rng)
    if len(c) >= n:
        s = int(rng.integers(0, len(c) - n + 1))
        return c[s: s + n].copy()
    out = np.zeros(n)  # short sound effects: events at random times
    pos = int(rng.uniform(0, 0.5) * RATE)
    while pos < n:
        m = min(len(c), n - pos)
        out[pos: pos + m] += c[:m] * 10 ** (rng.uniform(-6, 0) / 20)
        pos += m + int(rng.uniform(0.0, 0.7) * RATE)
        c = noise.random(rng)
    return out


def noise_sample(rng, n, noise, speech, synth_kinds, babble=True):
    r = rng.random()
    if r < 0.38:
        x = synth_noise(rng, n, synth_kinds[int(rng.integers(len(synth_kinds)))])
    elif r < 0.55 and babble:
        x = sum(fill_speech(rng, speech, n) for _ in range(int(rng.integers(3, 8))))
    else:
        x = recorded_noise(rng, noise, n)
    if rng.random() < 0.3:
        extra = synth_noise(rng, n, synth_kinds[int(rng.integers(len(synth_kinds)))])
        x = x + extra * rms(x) / rms(extra) * 10 ** (rng.uniform(-20, -5) / 20)
    return x


def mixture(rng, n, speech, noise, synth_kinds, snr_range=(-5.0, 25.0), level_range=(-45.0, -5.0),
            p_clean=0.1, p_noise_only=0.05):
    """Returns (noisy, clean, has_speech), float32, the mixture's RMS in level_range dBFS."""
    kind = rng.random()
    s = fill_speech(rng, speech, n)
    if kind < p_noise_only:
        s[:] = 0
        x = noise_sample(rng, n, noise, speech, synth_kinds)
    elif kind < p_noise_only + p_clean:
        x = s.copy()
    else:
        v = noise_sample(rng, n, noise, speech, synth_kinds)
        snr = rng.uniform(*snr_range)
        x = s + v * rms(s) / rms(v) * 10 ** (-snr / 20)
    g = 10 ** (rng.uniform(*level_range) / 20) / rms(x)
    peak = np.max(np.abs(x)) * g
    if peak > 0.99:
        g *= 0.99 / peak
    return (x * g).astype(np.float32), (s * g).astype(np.float32), kind >= p_noise_only
