"""A plain numpy re-statement of the engine's inference, read from the weight blob.

Used only to check that model.py frames, transforms and carries state the way the engine does:
row accumulation over input-major rows, polar mask on the magnitude, Hermitian fill, inverse FFT
scaled 1/512 with all 512 samples passed on, instant normalisation with eps 1e-7, block_shift framing.
"""
import numpy as np

f32 = np.float32


def sigmoid(v):
    return (f32(1) / (f32(1) + np.exp(-v.astype(f32)))).astype(f32)


def rows(x, w, out):
    for k in range(len(x)):
        if x[k] != 0 or np.isnan(x[k]):
            out += x[k] * w[k]
    return out


class Lstm:
    def __init__(self, bias, kernel, recurrent):
        self.b, self.k, self.r = bias, kernel, recurrent
        self.u = recurrent.shape[0]
        self.h = np.zeros(self.u, f32)
        self.c = np.zeros(self.u, f32)

    def __call__(self, x):
        u = self.u
        xw = rows(x, self.k, np.zeros(4 * u, f32))
        hu = rows(self.h, self.r, np.zeros(4 * u, f32))
        z = (xw + hu) + self.b
        i, f = sigmoid(z[:u]), sigmoid(z[u:2 * u])
        g, o = np.tanh(z[2 * u:3 * u]).astype(f32), sigmoid(z[3 * u:])
        self.c = self.c * f + g * i
        self.h = (o * np.tanh(self.c)).astype(f32)
        return self.h.copy()


class Model:
    def __init__(self, t):
        self.t = t
        self.l0 = Lstm(t["lstm_bias_48k"], t["lstm_weights_48k"], t["lstm_recurrent_weights_48k"])
        self.l1 = Lstm(t["lstm_1_bias_48k"], t["lstm_1_weights_48k"], t["lstm_1_recurrent_weights_48k"])
        self.l2 = Lstm(t["lstm_2_bias_48k"], t["lstm_2_weights_48k"], t["lstm_2_recurrent_weights_48k"])
        self.l3 = Lstm(t["lstm_3_bias_48k"], t["lstm_3_weights_48k"], t["lstm_3_recurrent_weights_48k"])

    def __call__(self, x):
        t = self.t
        buf = np.zeros(512, f32)
        buf[:480] = x
        spectrum = np.fft.fft(buf.astype(np.float64)).astype(np.complex64)
        mag = np.abs(spectrum[:257]).astype(f32)
        ph = np.arctan2(spectrum[:257].imag, spectrum[:257].real).astype(f32)
        h = self.l1(self.l0(mag))
        mask = sigmoid(rows(h, t["dense_weights_48k"], t["dense_bias_48k"].copy()))
        mag = mag * mask
        full = np.zeros(512, np.complex64)
        full[:257] = mag * np.cos(ph) + 1j * (mag * np.sin(ph))
        full[257:] = np.conj(full[255:0:-1])
        td = np.fft.ifft(full.astype(np.complex128)).real.astype(f32)
        enc = rows(td, t["conv1d_weights_48k"], np.zeros(256, f32))
        mean = f32(np.mean(enc, dtype=f32))
        c = enc - mean
        sd = np.sqrt(np.mean(c * c, dtype=f32) + f32(1e-7)).astype(f32)
        nrm = c / sd * t["instant_layer_normalization_gamma_weights_48k"] + t["instant_layer_normalization_beta_weights_48k"]
        h = self.l3(self.l2(nrm.astype(f32)))
        m2 = sigmoid(rows(h, t["dense_1_weights_48k"], t["dense_1_bias_48k"].copy()))
        enc = enc * m2
        return rows(enc, t["conv1d_1_weights_48k"], np.zeros(480, f32))


class Anc:
    """block_shift framing: previous frame P, middle frame M, overlap tail; 480 in, 480 out."""

    def __init__(self, tables):
        self.m = Model(tables)
        self.prev = np.zeros(480, f32)
        self.tail = np.zeros(240, f32)

    def block_shift(self, x):
        mid = np.concatenate([self.prev[240:], x[:240]])
        p = self.m(self.prev)
        mm = self.m(mid)
        out = np.concatenate([p[:240] + self.tail, p[240:] + mm[:240]])
        self.prev = x.astype(f32).copy()
        self.tail = mm[240:].copy()
        return out

    def run(self, x):
        n = len(x) // 480 * 480
        return np.concatenate([self.block_shift(x[i:i + 480]) for i in range(0, n, 480)])
