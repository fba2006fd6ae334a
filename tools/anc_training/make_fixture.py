"""Writes the held-out noisy-speech fixture of the engine's noise-cancellation test.

  /usr/bin/python3 make_fixture.py
tests/voice/data/anc_held_out_speech.wav: 3.5 s of the alsa-utils voice (its spoken channel names,
48 kHz, 0.2 s apart); anc_held_out_noise.wav: alsa-utils' Noise.wav repeated to the same length.
Both held out of training, both scaled to -26 dBFS RMS, 16-bit mono 48 kHz WAV. Read straight from
the package's files (no decoding, no random draws), so the same package gives the same bytes.
"""
import os
import wave

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.normpath(os.path.join(HERE, "..", "..", "tests", "voice", "data"))
SOUNDS = "/usr/share/sounds/alsa"
NAMES = ["Front_Center", "Front_Left", "Front_Right", "Rear_Center"]
RATE = 48000
LENGTH = int(3.5 * RATE)
LEVEL_DB = -26.0


def read_wav(path):
    with wave.open(path, "rb") as w:
        assert (w.getnchannels(), w.getsampwidth(), w.getframerate()) == (1, 2, RATE), path
        return np.frombuffer(w.readframes(w.getnframes()), "<i2").astype(np.float64) / 32768.0


def write_wav(path, x):
    x = x * 10 ** (LEVEL_DB / 20) / np.sqrt(np.mean(x ** 2))
    pcm = np.clip(np.round(x * 32768.0), -32768, 32767).astype("<i2")
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(pcm.tobytes())
    print(f"{os.path.relpath(path, HERE)}: {len(pcm)} samples, peak {np.max(np.abs(pcm)) / 32768:.3f}")


def main():
    gap = np.zeros(int(0.2 * RATE))
    speech = np.concatenate([np.concatenate([gap, read_wav(f"{SOUNDS}/{n}.wav")]) for n in NAMES])
    assert len(speech) >= LENGTH
    noise = read_wav(f"{SOUNDS}/Noise.wav")
    noise = np.tile(noise - np.mean(noise), LENGTH // len(noise) + 1)
    os.makedirs(OUT, exist_ok=True)
    write_wav(os.path.join(OUT, "anc_held_out_speech.wav"), speech[:LENGTH])
    write_wav(os.path.join(OUT, "anc_held_out_noise.wav"), noise[:LENGTH])


if __name__ == "__main__":
    main()
