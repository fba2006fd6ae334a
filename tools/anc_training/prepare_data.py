"""Builds the training and held-out audio cache (work/) from Debian packages only.

Packages: asterisk-core-sounds-{en,es,fr,ru,it}-g722, pocketsphinx-testdata, codec2-examples,
alsa-utils, espeak-ng, flite, asterisk-moh-opsound-g722, openttd-opensfx, freedoom.
Held out (never used in training): the Italian prompt voice, espeak-ng's Italian voice with the
variants it gets here, the alsa-utils 48 kHz voice and Noise.wav, half of the openttd sound effects,
two music-on-hold tracks and one synthesised noise type (keyboard-like clicks; see noise.py).
Seeded: the same packages give the same cache.
"""
import glob
import os
import re
import struct
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from common import CUT, RATE, WORK, decode, decode_bytes, extend_band, lowpass, save_set, trim_silence  # noqa: E402

SEED = 1101
ESPEAK_CUT = 10500.0  # espeak-ng synthesises at 22.05 kHz: its own fricatives reach 11 kHz
WORKERS = 3

ESPEAK_TRAIN_LANGS = ["en", "en-us", "en-gb-scotland", "en-gb-x-rp", "de", "fr", "es", "nl", "sv", "pl", "pt",
                      "ru", "cs", "hu", "fi", "el", "tr", "da", "nb", "ro", "sk", "hr", "id", "vi"]
ESPEAK_HELD_LANG = "it"
ESPEAK_TRAIN_VARIANTS = ["", "m1", "m2", "m3", "m4", "m5", "m6", "m7", "f1", "f2", "f3", "f4", "klatt", "klatt2",
                         "klatt3", "adam", "david", "john", "linda", "paul", "rob", "robert", "steph", "max",
                         "michel", "quincy", "zac", "grandpa", "grandma", "croak", "whisper", "Andy", "Annie",
                         "belinda", "benjamin", "edward", "Mike", "travis", "victor", "shelby", "norbert"]
ESPEAK_HELD_VARIANTS = ["", "f5", "m8", "klatt4", "Alicia", "Lee"]


def sentences(rng, n):
    text = ""
    for p in sorted(glob.glob("/usr/share/common-licenses/*")):
        if os.path.isfile(p):
            with open(p, errors="ignore") as fh:
                text += fh.read() + "\n"
    parts = [re.sub(r"\s+", " ", s).strip() for s in re.split(r"[.;:!?]\s", text)]
    parts = [s for s in parts if 25 <= len(s) <= 220 and not re.search(r"[<>{}\[\]=/\\_#*@]", s)]
    return [parts[i] for i in rng.integers(0, len(parts), n)]


def espeak_clip(args):
    voice, rate, pitch, texts = args
    path = os.path.join(WORK, f"tmp_{voice}_{rate}_{pitch}.txt")
    with open(path, "w") as fh:
        fh.write(". ".join(texts) + ".\n")
    try:
        return trim_silence(decode(f"espeak-ng -v {voice} -s {rate} -p {pitch} -f {path} --stdout", shell=True))
    except subprocess.CalledProcessError:
        return np.zeros(0, np.float32)
    finally:
        os.remove(path)


def flite_clip(args):
    """flite writes to a file: given a pipe for its output it never ends."""
    voice, texts = args
    stem = os.path.join(WORK, f"tmp_flite_{voice}_{os.getpid()}_{id(texts)}")
    with open(stem + ".txt", "w") as fh:
        fh.write(". ".join(texts) + ".\n")
    try:
        subprocess.run(["flite", "-voice", voice, "-f", stem + ".txt", "-o", stem + ".wav"],
                       capture_output=True, check=True, timeout=600)
        return trim_silence(decode(stem + ".wav"))
    except (subprocess.CalledProcessError, subprocess.TimeoutExpired):
        return np.zeros(0, np.float32)
    finally:
        for ext in (".txt", ".wav"):
            if os.path.exists(stem + ext):
                os.remove(stem + ext)


def espeak_set(rng, langs, variants, count, per_call=12):
    """count invocations, each a random voice, rate and pitch reading per_call sentences."""
    jobs = []
    for _ in range(count):
        lang = langs[rng.integers(len(langs))]
        var = variants[rng.integers(len(variants))]
        voice = lang + ("+" + var if var else "")
        jobs.append((voice, int(rng.integers(110, 280)), int(rng.integers(15, 90)), sentences(rng, per_call)))
    with ThreadPoolExecutor(WORKERS) as ex:
        clips = list(ex.map(espeak_clip, jobs))
    return clips, [f"{j[0]} -s {j[1]} -p {j[2]}" for j in jobs]


def concat_decode(paths):
    """All files of one prompt set decoded by a single ffmpeg run (one process per file is slow)."""
    lst = os.path.join(WORK, "tmp_concat.txt")
    with open(lst, "w") as fh:
        for p in paths:
            fh.write(f"file '{p}'\n")
    try:
        return decode(f"ffmpeg -v error -f concat -safe 0 -i {lst} -f wav -", shell=True)
    finally:
        os.remove(lst)


def chunks(x, size=1 << 18):
    """A long decoded stream as clips of about 5.5 s (a power of two: fast transforms)."""
    return [x[i: i + size] for i in range(0, len(x), size) if len(x) - i > size // 4]


def decode_all(paths):
    def one(p):
        try:
            if p.endswith(".raw"):  # headerless 16 kHz 16-bit
                return trim_silence(decode(f"ffmpeg -v error -f s16le -ar 16000 -ac 1 -i {p} -f wav -", shell=True))
            return trim_silence(decode(p))
        except subprocess.CalledProcessError:
            return np.zeros(0, np.float32)
    with ThreadPoolExecutor(WORKERS) as ex:
        return list(ex.map(one, paths))


PROMPT_DIRS = {"en": "en_US_f_Allison", "es": "es_MX_f_Allison", "fr": "fr_CA_f_June", "ru": "ru_RU_f_IvrvoiceRU",
               "it": "it_IT_m_Carlo"}


def prompts(lang):
    root = f"/usr/share/asterisk/sounds/{PROMPT_DIRS[lang]}"
    return sorted(p for p in glob.glob(root + "/**/*.g722", recursive=True) if "/silence/" not in p)


def speech_prep(clips, rng, recipe, cut_hz=CUT):
    """Same level, cut at cut_hz, synthetic upper band added (see common.extend_band)."""
    out = []
    for c in clips:
        if len(c) < 4800:
            continue
        c = c - np.mean(c)
        y = extend_band(lowpass(c, cut_hz), rng, recipe, cut_hz)
        rms = np.sqrt(np.mean(y.astype(np.float64) ** 2)) + 1e-9
        out.append((y / rms * 0.1).astype(np.float32))
    return out


def wad_sounds(path):
    """The DMX sound lumps of a Doom WAD: 8-bit unsigned PCM, rate in the lump header."""
    with open(path, "rb") as fh:
        data = fh.read()
    _, count, diroff = struct.unpack_from("<4sii", data, 0)
    clips = []
    for i in range(count):
        off, size, name = struct.unpack_from("<ii8s", data, diroff + 16 * i)
        if not name.startswith(b"DS") or size < 32:
            continue
        fmt, rate, n = struct.unpack_from("<HHI", data, off)
        if fmt != 3 or n < 40 or 8 + n > size:
            continue
        pcm = (np.frombuffer(data, np.uint8, n - 32, off + 8 + 16).astype(np.float64) - 128.0) / 128.0
        clips.append(resample_fft(pcm - pcm.mean(), rate))
    return clips


def resample_fft(x, rate):
    """Band-limited resampling to 48 kHz by zero-padding the spectrum (whole clip at once)."""
    m = int(round(len(x) * RATE / rate))
    spectrum = np.fft.rfft(x)
    out = np.zeros(m // 2 + 1, complex)
    k = min(len(spectrum), len(out))
    out[:k] = spectrum[:k]
    return (np.fft.irfft(out, m) * (m / len(x))).astype(np.float32)


def riff_chunks(path):
    """The wav files stored one after another inside a sound catalogue (openttd-opensfx)."""
    with open(path, "rb") as fh:
        data = fh.read()
    clips, pos = [], 0
    while True:
        pos = data.find(b"RIFF", pos)
        if pos < 0:
            break
        size = struct.unpack_from("<I", data, pos + 4)[0]
        if data[pos + 8: pos + 12] == b"WAVE" and size < len(data):
            try:
                clips.append(decode_bytes(data[pos: pos + 8 + size]))
            except subprocess.CalledProcessError:
                pass
            pos += 8 + size
        else:
            pos += 4
    return clips


def main():
    os.makedirs(WORK, exist_ok=True)
    # Without flags: the first training phase's recipe (copies of the band below at one level in
    # every frame; no flite: that run gave it a pipe it never finished writing). --tilted-band:
    # copies whose levels follow each frame's tilt, sibilant noise in fricatives (tried, not kept).
    # --noise-band --native-espeak: the second phase's, which the committed weights come from: no
    # copies, noise that follows the frames, espeak-ng's output (22 kHz) cut at ESPEAK_CUT instead of
    # CUT (README.md). Both other recipes add flite.
    recipe = "tilted" if "--tilted-band" in sys.argv else "noise" if "--noise-band" in sys.argv else "copies"
    espeak_cut = ESPEAK_CUT if "--native-espeak" in sys.argv else CUT
    # Stages: speech (training and held-out speech), noise; held: the held-out speech alone, which
    # draws from its own seeds, so it comes out the same as in a full run (enough for evaluate.py
    # and the parity vectors, with the noise stage).
    stages = [a for a in sys.argv[1:] if not a.startswith("--")] or ["speech", "noise"]
    report = []
    if "speech" in stages:
        speech_stage(report, recipe, espeak_cut)
    elif "held" in stages:
        held_speech_stage(report, recipe, espeak_cut)
    if "noise" in stages:
        noise_stage(report)
    with open(os.path.join(WORK, "data_report_" + "_".join(stages) + ".txt"), "w") as fh:
        fh.write("\n".join(report) + "\n")
    print("\n".join(report))


def speech_stage(report, recipe, espeak_cut):
    rng = np.random.default_rng(SEED)

    # Speech, training: four prompt voices, audiobook clips, a 16 kHz codec2 file, espeak-ng, flite.
    recorded, names = [], []
    for lang in ["en", "es", "fr", "ru"]:
        recorded += chunks(concat_decode(prompts(lang)))
        names.append(PROMPT_DIRS[lang])
    small = sorted(glob.glob("/usr/share/pocketsphinx/test/data/**/*.wav", recursive=True))
    small += sorted(glob.glob("/usr/share/pocketsphinx/test/data/**/*.raw", recursive=True))
    small += ["/usr/share/codec2/raw/speech_orig_16k.wav"]
    recorded += decode_all(small)
    es_clips, es_voices = espeak_set(rng, ESPEAK_TRAIN_LANGS, ESPEAK_TRAIN_VARIANTS, 90)
    fl_jobs = [(v, sentences(rng, 12)) for v in ["kal", "slt", "rms", "awb", "kal16"] * 2]
    with ThreadPoolExecutor(WORKERS) as ex:
        fl_clips = list(ex.map(flite_clip, fl_jobs)) if recipe != "copies" else []
    # One rng, drawn in the same order as when these were a single list.
    speech_train = speech_prep(recorded, rng, recipe)
    speech_train += speech_prep([c for clip in es_clips for c in chunks(clip)], rng, recipe, espeak_cut)
    speech_train += speech_prep([c for clip in fl_clips for c in chunks(clip)], rng, recipe)
    secs = save_set("speech_train", speech_train, names + small + es_voices + [j[0] for j in fl_jobs])
    report.append(f"speech_train: {len(speech_train)} clips, {secs / 60:.1f} min "
                  f"(recorded {len(recorded)} clips, espeak {len(es_clips)} runs, flite {len(fl_clips)} runs)")
    held_speech_stage(report, recipe, espeak_cut)


def held_speech_stage(report, recipe, espeak_cut):
    # Speech, held out: the Italian prompt voice and espeak-ng Italian.
    held = chunks(concat_decode(prompts("it")))
    es_h, es_hv = espeak_set(np.random.default_rng(SEED + 1), [ESPEAK_HELD_LANG], ESPEAK_HELD_VARIANTS, 8)
    held_rng = np.random.default_rng(SEED + 2)
    speech_held = speech_prep(held, held_rng, recipe)
    speech_held += speech_prep([c for clip in es_h for c in chunks(clip)], held_rng, recipe, espeak_cut)
    secs = save_set("speech_held", speech_held, [PROMPT_DIRS["it"]] + es_hv)
    report.append(f"speech_held: {len(speech_held)} clips, {secs / 60:.1f} min")

    # The one real full-band voice (alsa-utils), kept as recorded: evaluation only.
    alsa = sorted(p for p in glob.glob("/usr/share/sounds/alsa/*.wav") if "Noise" not in p)
    secs = save_set("alsa_voice", [decode(p) for p in alsa], alsa)
    report.append(f"alsa_voice: {len(alsa)} clips, {secs:.1f} s")


def noise_stage(report):

    # Recorded noise: music on hold, game sound effects.
    moh = sorted(glob.glob("/usr/share/asterisk/moh/**/*.g722", recursive=True))
    moh_clips = decode_all(moh)
    sfx = []
    for p in sorted(glob.glob("/usr/share/games/openttd/baseset/**/*.cat", recursive=True)):
        sfx += riff_chunks(p)
    doom = []
    for p in sorted(glob.glob("/usr/share/games/doom/freedoom*.wad")):
        doom += wad_sounds(p)
    order = np.random.default_rng(SEED + 3).permutation(len(sfx))
    sfx_train = [sfx[i] for i in order[: len(sfx) // 2]]
    sfx_held = [sfx[i] for i in order[len(sfx) // 2:]]
    noise_train = moh_clips[2:] + sfx_train + doom
    noise_held = moh_clips[:2] + sfx_held
    secs = save_set("noise_train", [c - np.mean(c) for c in noise_train])
    report.append(f"noise_train: {len(noise_train)} clips, {secs / 60:.1f} min "
                  f"(moh {len(moh_clips) - 2}, openttd {len(sfx_train)}, freedoom {len(doom)})")
    secs = save_set("noise_held", [c - np.mean(c) for c in noise_held])
    report.append(f"noise_held: {len(noise_held)} clips, {secs / 60:.1f} min (moh 2, openttd {len(sfx_held)})")
    secs = save_set("alsa_noise", [decode("/usr/share/sounds/alsa/Noise.wav")])
    report.append(f"alsa_noise: {secs:.1f} s")


if __name__ == "__main__":
    main()
