"""The two-stage canceller in PyTorch, computing what the engine's inference computes.

Per 480-sample frame x (no analysis window):
  stage 1: X = unscaled 512-point FFT of x zero-padded, mask on |X| (257 bins) from two LSTMs and a
           sigmoid dense layer, phase kept; t = inverse FFT scaled by 1/512, all 512 samples.
  stage 2: encoding = t·W (512 -> 256, no bias), instant layer normalisation (eps 1e-7), two LSTMs,
           sigmoid dense mask on the encoding, decoder 256 -> 480 (no bias).
Frames at a hop of 240 are summed without a window. The stream starts with a zero previous frame,
so the engine's output is this model's output delayed by 480 samples. LSTM gates: input, forget,
cell candidate, output (PyTorch's own order); the exported bias is b_ih + b_hh.
"""
import numpy as np
import torch
import torch.nn as nn

FRAME = 480
HOP = 240
NFFT = 512
BINS = 257
UNITS = 128
ENC = 256
DELAY = 480

# Export order and shapes (input-major), as the engine reads the blob.
TABLES = [
    ("lstm_weights_48k", (257, 512)), ("lstm_recurrent_weights_48k", (128, 512)), ("lstm_bias_48k", (512,)),
    ("lstm_1_weights_48k", (128, 512)), ("lstm_1_recurrent_weights_48k", (128, 512)), ("lstm_1_bias_48k", (512,)),
    ("dense_weights_48k", (128, 257)), ("dense_bias_48k", (257,)),
    ("conv1d_weights_48k", (512, 256)),
    ("instant_layer_normalization_gamma_weights_48k", (256,)),
    ("instant_layer_normalization_beta_weights_48k", (256,)),
    ("lstm_2_weights_48k", (256, 512)), ("lstm_2_recurrent_weights_48k", (128, 512)), ("lstm_2_bias_48k", (512,)),
    ("lstm_3_weights_48k", (128, 512)), ("lstm_3_recurrent_weights_48k", (128, 512)), ("lstm_3_bias_48k", (512,)),
    ("dense_1_weights_48k", (128, 256)), ("dense_1_bias_48k", (256,)),
    ("conv1d_1_weights_48k", (256, 480)),
]


class InstantNorm(nn.Module):
    def __init__(self, n=ENC):
        super().__init__()
        self.gamma = nn.Parameter(torch.ones(n))
        self.beta = nn.Parameter(torch.zeros(n))

    def forward(self, x):
        mean = x.mean(dim=-1, keepdim=True)
        t = x - mean
        var = (t * t).mean(dim=-1, keepdim=True)
        return t / torch.sqrt(var + 1e-7) * self.gamma + self.beta


class Dtln(nn.Module):
    def __init__(self):
        super().__init__()
        self.lstm = nn.LSTM(BINS, UNITS, batch_first=True)
        self.lstm_1 = nn.LSTM(UNITS, UNITS, batch_first=True)
        self.dense = nn.Linear(UNITS, BINS)
        self.conv1d = nn.Linear(NFFT, ENC, bias=False)
        self.norm = InstantNorm()
        self.lstm_2 = nn.LSTM(ENC, UNITS, batch_first=True)
        self.lstm_3 = nn.LSTM(UNITS, UNITS, batch_first=True)
        self.dense_1 = nn.Linear(UNITS, ENC)
        self.conv1d_1 = nn.Linear(ENC, FRAME, bias=False)

    def frames_forward(self, frames, state=None):
        """frames: [B, T, 480] -> [B, T, 480]; state: the four LSTM (h, c) pairs or None (zero)."""
        st = state or [None] * 4
        spectrum = torch.fft.rfft(frames, n=NFFT)  # unscaled, 257 bins
        mag = spectrum.abs()
        h, s0 = self.lstm(mag, st[0])
        h, s1 = self.lstm_1(h, st[1])
        mask = torch.sigmoid(self.dense(h))
        t = torch.fft.irfft(spectrum * mask, n=NFFT)  # scaled by 1/512, 512 samples
        enc = self.conv1d(t)
        h, s2 = self.lstm_2(self.norm(enc), st[2])
        h, s3 = self.lstm_3(h, st[3])
        enc = enc * torch.sigmoid(self.dense_1(h))
        return self.conv1d_1(enc), [s0, s1, s2, s3]

    def forward(self, x):
        """x: [B, L] (L a multiple of 240) -> [B, L], the enhanced signal aligned with x.

        Starts like the engine's stream: a zero previous frame, then frames at every 240 samples.
        """
        b, n = x.shape
        xp = torch.nn.functional.pad(x, (DELAY, HOP))
        frames = xp.unfold(1, FRAME, HOP)  # [B, T, 480]
        y, _ = self.frames_forward(frames)
        return overlap_add(y)[:, DELAY: DELAY + n]


def overlap_add(y):
    """[B, T, 480] at hop 240 -> [B, (T + 1) * 240], plain summation."""
    b, t, _ = y.shape
    first = y[:, :, :HOP].reshape(b, t * HOP)
    second = y[:, :, HOP:].reshape(b, t * HOP)
    out = torch.zeros(b, (t + 1) * HOP, dtype=y.dtype, device=y.device)
    out[:, : t * HOP] += first
    out[:, HOP:] += second
    return out


def engine_stream(model, x):
    """The engine's output for the input stream x fed in 480-sample blocks (delay included)."""
    with torch.no_grad():
        n = len(x)
        xt = torch.from_numpy(np.asarray(x, np.float32))[None]
        xp = torch.nn.functional.pad(xt, (DELAY, 0))
        # Frames the engine has run after n input samples: starts 0, 240, ... up to n - 240 (padded).
        frames = xp[:, : n + DELAY].unfold(1, FRAME, HOP)
        y, _ = model.frames_forward(frames)
        return overlap_add(y)[0, :n].numpy()


def export_tables(model):
    sd = {k: v.detach().cpu().numpy().astype(np.float64) for k, v in model.state_dict().items()}
    out = {}
    for prefix in ["lstm", "lstm_1", "lstm_2", "lstm_3"]:
        out[prefix + "_weights_48k"] = sd[prefix + ".weight_ih_l0"].T
        out[prefix + "_recurrent_weights_48k"] = sd[prefix + ".weight_hh_l0"].T
        out[prefix + "_bias_48k"] = sd[prefix + ".bias_ih_l0"] + sd[prefix + ".bias_hh_l0"]
    out["dense_weights_48k"] = sd["dense.weight"].T
    out["dense_bias_48k"] = sd["dense.bias"]
    out["dense_1_weights_48k"] = sd["dense_1.weight"].T
    out["dense_1_bias_48k"] = sd["dense_1.bias"]
    out["conv1d_weights_48k"] = sd["conv1d.weight"].T
    out["conv1d_1_weights_48k"] = sd["conv1d_1.weight"].T
    out["instant_layer_normalization_gamma_weights_48k"] = sd["norm.gamma"]
    out["instant_layer_normalization_beta_weights_48k"] = sd["norm.beta"]
    tables = []
    for name, shape in TABLES:
        a = np.ascontiguousarray(out[name], dtype="<f4")
        assert a.shape == shape, (name, a.shape, shape)
        tables.append((name, a))
    return tables


def write_blob(model, path):
    tables = export_tables(model)
    with open(path, "wb") as fh:
        for _, a in tables:
            fh.write(a.tobytes())
    return sum(a.size for _, a in tables)


def read_blob(path):
    data = np.fromfile(path, dtype="<f4")
    tables, pos = {}, 0
    for name, shape in TABLES:
        size = int(np.prod(shape))
        tables[name] = data[pos: pos + size].reshape(shape)
        pos += size
    assert pos == data.size, (pos, data.size)
    return tables
