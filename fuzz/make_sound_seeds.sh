#!/usr/bin/env bash
# Makes the seed corpora of the sound targets with sox and ffmpeg:
#   wave_reader/  small WAVE files (PCM, MS ADPCM, a list chunk before "fmt ")
#   acm_<format>/ the harness's 6-byte header (channels, rate, block size, extra bytes, chunk
#                 size; see acm_fuzz_harness.h) followed by coded data of that format.
# Usage: fuzz/make_sound_seeds.sh (from the repository root); rewrites fuzz/corpus/*.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p corpus/wave_reader corpus/acm_ms_adpcm corpus/acm_ima_adpcm corpus/acm_gsm corpus/acm_mp3
sox -n -r 8000 -c 1 -b 8 -e unsigned-integer corpus/wave_reader/pcm8_mono.wav synth 0.01 sine 440
sox -n -r 11025 -c 2 -b 16 corpus/wave_reader/pcm16_stereo.wav synth 0.005 sine 440
sox -n -r 8000 -c 1 -e ms-adpcm corpus/wave_reader/ms_adpcm.wav synth 0.05 sine 440
sox -n -r 8000 -c 1 "$work/tone.wav" synth 0.3 sine 440 sine 700
sox -n -r 22050 -c 2 "$work/tone22.wav" synth 0.3 sine 440 sine 700
sox "$work/tone22.wav" -e ms-adpcm "$work/ms.wav"
ffmpeg -v error -y -i "$work/tone22.wav" -c:a adpcm_ima_wav "$work/ima.wav"
sox "$work/tone.wav" -e gsm-full-rate "$work/gsm.wav"
ffmpeg -v error -y -i "$work/tone22.wav" -c:a libmp3lame -b:a 32k -f wav "$work/mp3.wav"
python3 - "$work" <<'PY'
import struct, sys
work = sys.argv[1]
rates = [8000, 11025, 16000, 22050, 32000, 44100, 48000]

def chunks(path):
    data = open(path, "rb").read()
    at, found = 12, {}
    while at + 8 <= len(data):
        ident, size = data[at:at + 4], struct.unpack_from("<I", data, at + 4)[0]
        found[ident] = data[at + 8:at + 8 + size]
        at += 8 + size
    return found

def seed(source, target, chunk):
    found = chunks(source)
    fmt, data = found[b"fmt "], found[b"data"][:2048]
    tag, channels, rate, _, align = struct.unpack_from("<HHIIH", fmt)
    extra = fmt[18:18 + 63] if len(fmt) > 18 else b""
    first = (channels - 1) | (rates.index(rate) << 1) | (0x10 if tag == 0x31 else 0)
    header = bytes([first, align & 0xFF, align >> 8, len(extra), (chunk - 1) & 0xFF, (chunk - 1) >> 8])
    open(target, "wb").write(header + extra + data)

seed(f"{work}/ms.wav", "corpus/acm_ms_adpcm/tone22_stereo", 1000)
seed(f"{work}/ima.wav", "corpus/acm_ima_adpcm/tone22_stereo", 700)
seed(f"{work}/gsm.wav", "corpus/acm_gsm/tone8", 200)
seed(f"{work}/mp3.wav", "corpus/acm_mp3/tone22_stereo", 333)
PY
# A list chunk before "fmt ", as some editors write it.
python3 - <<'PY'
data = open("corpus/wave_reader/pcm8_mono.wav", "rb").read()
listed = data[:12] + b"LIST\x04\x00\x00\x00INFO" + data[12:]
open("corpus/wave_reader/list_before_fmt.wav", "wb").write(listed)
PY
