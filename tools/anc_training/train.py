"""Resumable, time-bounded training of the canceller.

  /usr/bin/python3 train.py --minutes 30          # runs 30 minutes, resumes from work/checkpoint.pt
  /usr/bin/python3 train.py --from-blob ...       # no checkpoint yet: start from the committed weights
Data parallel over --procs single-threaded processes (gloo all-reduce): on a loaded shared machine
one thread per process runs several times faster than one process with several OpenMP threads.
Checkpoint (model, optimiser, step, rng state, loss log) every --save-minutes and at the end.
Loss: negative SI-SDR on 2 s segments (its scale clamped at 0, so an inverted voice scores worst),
plus 0.3 per dB of level error (SI-SDR alone leaves the output level free) and 0.3 per dB of 8-16 kHz
level error; noise-only segments: output energy relative to the input's, floored at -30 dB.
"""
import argparse
import os
import pickle
import sys
import time

import numpy as np
import torch

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from common import RATE, WORK  # noqa: E402
from mixer import SYNTH_TRAIN, ClipSet, mixture  # noqa: E402
from model import Dtln  # noqa: E402
from polarity import keep_polarity  # noqa: E402

SEED = 2026
CKPT = os.path.join(WORK, "checkpoint.pt")
LOG = os.path.join(WORK, "loss_log.tsv")
UPPER_BAND_WEIGHT = 0.3  # per dB of 8-16 kHz level error


def si_sdr(est, ref, eps=1e-8):
    """SI-SDR with the scale clamped at 0: plain SI-SDR is the same for an output and its negation,
    and both earlier runs ended with weights that turned the voice upside down. An inverted output
    now has a zero target, the worst score there is."""
    alpha = (est * ref).sum(-1, keepdim=True) / ((ref * ref).sum(-1, keepdim=True) + eps)
    alpha = alpha.clamp(min=0.0)
    target = alpha * ref
    return 10 * torch.log10(((target * target).sum(-1) + eps) / (((est - target) ** 2).sum(-1) + eps))


def band_energy(x, low_hz, high_hz):
    spectrum = torch.fft.rfft(x)
    hz_per_bin = RATE / x.shape[-1]
    return (spectrum[..., int(low_hz / hz_per_bin):int(high_hz / hz_per_bin)].abs() ** 2).sum(-1) / x.shape[-1]


def loss_fn(est, ref, noisy, has_speech, upper_weight=UPPER_BAND_WEIGHT):
    e_est = (est * est).sum(-1)
    e_ref = (ref * ref).sum(-1)
    e_in = (noisy * noisy).sum(-1)
    speech = -si_sdr(est, ref) + 0.3 * torch.abs(10 * torch.log10((e_est + 1e-9) / (e_ref + 1e-9)))
    # The upper band holds little of a voice's energy, so SI-SDR alone lets the mask remove it;
    # matching its level keeps a full-band talker from sounding dull.
    floor = 1e-4 * e_ref + 1e-12
    upper = 10 * torch.log10((band_energy(est, 8000, 16000) + floor) / (band_energy(ref, 8000, 16000) + floor))
    speech = speech + upper_weight * torch.abs(upper)
    quiet = 10 * torch.log10((e_est + 1e-3 * e_in + 1e-12) / (e_in + 1e-12))
    return torch.where(has_speech, speech, quiet).mean()


def batch(rng, n_items, seconds, speech, noise):
    n = int(seconds * RATE) // 240 * 240
    xs, ss, hs = [], [], []
    for _ in range(n_items):
        x, s, h = mixture(rng, n, speech, noise, SYNTH_TRAIN)
        xs.append(x), ss.append(s), hs.append(h)
    return torch.from_numpy(np.stack(xs)), torch.from_numpy(np.stack(ss)), torch.tensor(hs)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--procs", type=int, default=3)
    ap.add_argument("--minutes", type=float, default=20.0)
    ap.add_argument("--save-minutes", type=float, default=4.0)
    ap.add_argument("--batch", type=int, default=24, help="per process")
    ap.add_argument("--seconds", type=float, default=2.0)
    ap.add_argument("--lr", type=float, default=1e-3)
    ap.add_argument("--upper-band-weight", type=float, default=UPPER_BAND_WEIGHT)
    ap.add_argument("--from-blob", action="store_true",
                    help="without a checkpoint, fine-tune the committed weights (fresh optimiser, step 0)")
    args = ap.parse_args()
    init = os.path.join(WORK, "ddp_init")
    if os.path.exists(init):
        os.remove(init)
    torch.multiprocessing.spawn(run, args=(args, init), nprocs=args.procs, join=True)


def run(rank, args, init):
    import torch.distributed as dist
    torch.set_num_threads(1)
    torch.backends.mkldnn.enabled = False
    dist.init_process_group("gloo", init_method="file://" + init, rank=rank, world_size=args.procs)
    torch.manual_seed(SEED)

    speech = ClipSet("speech_train")
    noise = ClipSet("noise_train")
    model = Dtln()
    opt = torch.optim.Adam(model.parameters(), lr=args.lr)
    step, elapsed = 0, 0.0
    rngs = [np.random.default_rng(SEED + 1000 * r) for r in range(args.procs)]
    if os.path.exists(CKPT):
        ck = torch.load(CKPT)
        model.load_state_dict(ck["model"])
        opt.load_state_dict(ck["opt"])
        step, elapsed = ck["step"], ck.get("elapsed", 0.0)
        saved = pickle.loads(ck["rng"])
        rngs[: len(saved)] = saved[: args.procs]
        # A checkpoint of a run with plain SI-SDR may invert the voice, which the clamped loss
        # scores worst: turn it the right way up (decoder and its momentum), the same on every rank.
        if keep_polarity(model) < 0.0:
            opt.state[model.conv1d_1.weight]["exp_avg"].neg_()
            if rank == 0:
                print("checkpoint inverted the voice: decoder negated", flush=True)
        if rank == 0:
            print(f"resumed at step {step}", flush=True)
    elif args.from_blob:
        from export import load_blob_model
        model.load_state_dict(load_blob_model().state_dict())
        if rank == 0:
            print("starting from the committed blob", flush=True)
    rng = rngs[rank]
    ddp = torch.nn.parallel.DistributedDataParallel(model)
    for g in opt.param_groups:
        g["lr"] = args.lr

    # Fixed validation batch (training distribution, its own seed) to follow progress.
    if rank == 0:
        vx, vs, vh = batch(np.random.default_rng(7), 24, args.seconds, speech, noise)

    def validate():
        model.eval()
        with torch.no_grad():
            est = model(vx)
            l = loss_fn(est, vs, vx, vh, args.upper_band_weight).item()
            imp = (si_sdr(est, vs) - si_sdr(vx, vs))[vh & (vx != vs).any(-1)].mean().item()
        model.train()
        return l, imp

    def save():
        states = [None] * args.procs
        dist.all_gather_object(states, pickle.dumps(rng))
        if rank != 0:
            return
        tmp = CKPT + ".tmp"
        torch.save({"model": model.state_dict(), "opt": opt.state_dict(), "step": step,
                    "elapsed": elapsed + time.time() - start, "rng": pickle.dumps([pickle.loads(s) for s in states]),
                    "torch_rng": torch.get_rng_state()}, tmp)
        os.replace(tmp, CKPT)

    def log(line):
        if rank == 0:
            with open(LOG, "a") as fh:
                fh.write(line)

    def checkpoint(acc, cnt):
        if rank == 0:
            vl, vi = validate()
            log(f"{step}\t{elapsed + time.time() - start:.0f}\t{acc / max(cnt, 1):.3f}\t{vl:.3f}\t{vi:.2f}\n")
            print(f"step {step} val loss {vl:.3f} val improvement {vi:.2f} dB", flush=True)
        save()

    if rank == 0 and not os.path.exists(LOG):
        with open(LOG, "w") as fh:
            fh.write("step\twall_s\ttrain_loss\tval_loss\tval_sisdr_improvement_db\n")
    start = time.time()
    last_save = start
    acc, cnt = 0.0, 0
    while True:
        go = torch.tensor([1.0 if time.time() - start < args.minutes * 60 else 0.0])
        dist.all_reduce(go, op=dist.ReduceOp.MIN)
        if go.item() == 0:
            break
        x, s, h = batch(rng, args.batch, args.seconds, speech, noise)
        est = ddp(x)
        loss = loss_fn(est, s, x, h, args.upper_band_weight)
        opt.zero_grad()
        loss.backward()
        torch.nn.utils.clip_grad_norm_(model.parameters(), 3.0)
        opt.step()
        step += 1
        acc += loss.item()
        cnt += 1
        if rank == 0 and step % 5 == 0:
            print(f"step {step} loss {acc / cnt:.3f} {time.time() - start:.0f}s", flush=True)
        due = torch.tensor([1.0 if time.time() - last_save > args.save_minutes * 60 else 0.0])
        dist.all_reduce(due, op=dist.ReduceOp.MAX)
        if due.item() > 0:
            checkpoint(acc, cnt)
            acc, cnt = 0.0, 0
            last_save = time.time()
    checkpoint(acc, cnt)
    dist.destroy_process_group()


if __name__ == "__main__":
    main()
