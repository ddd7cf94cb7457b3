#!/usr/bin/python3
"""img2sound's default layout, checked with a PNG and WAV reader and numpy of
its own, sharing nothing with the project. For 2, 10 and 30 s, default
options:

- a flat grey picture has the same power in every octave from 20 Hz up
  (within 1.5 dB) and no tenth of an octave 3 dB below their median, in the
  whole sound's power spectrum (as a constant-Q view shows it);
- in spectrogram's default view (its own grey picture, spectrogram --raw
  --palette grey: black 120 dB below white), the lowest octave has no dark
  rows (none more than 5 dB below the octave's median: no gaps, no
  banding), and the grain (each row's standard deviation along time, median
  over the rows) stays under 3 dB (the layout of a row per pixel row all the
  way down showed 3.7 to 4 dB there);
- 1-pixel white lines on black, from the top octave down to the lowest,
  each read at its brightest view row near its height: within 6 dB of each
  other.

  view_picture_test.py IMG2SOUND SPECTROGRAM
"""
import os, subprocess, sys, tempfile, zlib
try:
    import numpy as np
except ImportError:
    print('numpy is missing (python3-numpy): skipped')
    sys.exit(77)

LOW, RANGE_DB, VIEW_ROWS = 20.0, 120.0, 400


def grey_png(path):
    """An 8-bit grey or RGB, non-interlaced PNG's first channel, 0 ... 255."""
    data = open(path, 'rb').read()
    assert data[:8] == b'\x89PNG\r\n\x1a\n', path
    pos, idat = 8, b''
    while pos < len(data):
        n, kind = int.from_bytes(data[pos:pos + 4], 'big'), data[pos + 4:pos + 8]
        body = data[pos + 8:pos + 8 + n]
        if kind == b'IHDR':
            w, h = int.from_bytes(body[:4], 'big'), int.from_bytes(body[4:8], 'big')
            assert body[8] == 8 and body[9] in (0, 2) and body[12] == 0, '8-bit grey or RGB, not interlaced'
            ch = 1 if body[9] == 0 else 3
        elif kind == b'IDAT':
            idat += body
        pos += 12 + n
    raw = np.frombuffer(zlib.decompress(idat), np.uint8).reshape(h, w * ch + 1)
    out = np.zeros((h, w * ch), np.int64)
    prev = np.zeros(w * ch, np.int64)
    for y in range(h):
        kind, line = raw[y, 0], raw[y, 1:].astype(np.int64)
        if kind == 0: cur = line
        elif kind == 1: cur = (np.cumsum(line.reshape(w, ch), axis=0) & 255).ravel()
        elif kind == 2: cur = (line + prev) & 255
        else:
            cur = np.zeros(w * ch, np.int64)
            for x in range(w * ch):
                a = cur[x - ch] if x >= ch else 0
                b, c = prev[x], prev[x - ch] if x >= ch else 0
                if kind == 3: p = (a + b) // 2
                else:
                    pa, pb, pc = abs(b - c), abs(a - c), abs(a + b - 2 * c)
                    p = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                cur[x] = (line[x] + p) & 255
        out[y], prev = cur, cur
    return out.reshape(h, w, ch)[:, :, 0].astype(np.float64)


def write_pgm(path, pixels):
    h, w = pixels.shape
    with open(path, 'wb') as f:
        f.write(b'P5\n%d %d\n255\n' % (w, h) + pixels.astype(np.uint8).tobytes())


def wav_samples(path):
    """A 16-bit PCM WAV's samples (the first channel), -1 ... 1."""
    data = open(path, 'rb').read()
    assert data[:4] == b'RIFF' and data[8:12] == b'WAVE', path
    pos, channels, bits = 12, 1, 16
    while pos + 8 <= len(data):
        kind, n = data[pos:pos + 4], int.from_bytes(data[pos + 4:pos + 8], 'little')
        body = data[pos + 8:pos + 8 + n]
        if kind == b'fmt ':
            channels, bits = int.from_bytes(body[2:4], 'little'), int.from_bytes(body[14:16], 'little')
        elif kind == b'data':
            assert bits == 16, 'a 16-bit WAV'
            return np.frombuffer(body[:n - n % 2], '<i2').reshape(-1, channels)[:, 0] / 32768.0
        pos += 8 + n + (n & 1)
    raise AssertionError('no data chunk in ' + path)


def band_levels(wav, rate, edges_list):
    """The whole sound's power in each band between consecutive edges (dB),
    for each list of edges, from one spectrum."""
    power = np.abs(np.fft.rfft(wav_samples(wav))) ** 2
    hz = np.arange(len(power)) * rate / (2 * (len(power) - 1))
    return [np.array([10 * np.log10(power[(hz >= a) & (hz < b)].sum() + 1e-30) for a, b in zip(edges[:-1], edges[1:])])
            for edges in edges_list]


def view_of(img2sound, spectrogram, picture, duration, tmp):
    """The sound img2sound makes of the picture (kept as PICTURE.wav) and
    spectrogram's grey picture of it, in dB."""
    wav, png = os.path.splitext(picture)[0] + '.wav', os.path.join(tmp, 's.png')
    subprocess.run([img2sound, picture, wav, '--duration', str(duration)], check=True)
    subprocess.run([spectrogram, wav, png, '--raw', '--palette', 'grey'], check=True, capture_output=True)
    grey = grey_png(png)
    db = np.where(grey > 0, (grey / 255 - 1) * RANGE_DB, -RANGE_DB)
    cols = db.shape[1]
    return db[:, cols // 20:cols - cols // 20]  # away from the fades at the ends


def main():
    img2sound, spectrogram = sys.argv[1], sys.argv[2]
    high = 0.99 * 44100 / 2
    freq = high * (LOW / high) ** ((np.arange(VIEW_ROWS) + 0.5) / VIEW_ROWS)  # each view row's centre
    octaves = int(np.log2(high / LOW))
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        flat, lines = os.path.join(tmp, 'flat.pgm'), os.path.join(tmp, 'lines.pgm')
        write_pgm(flat, np.full((60, 100), 180))
        # 1-pixel lines on a 400-row picture: from 13.6 kHz down to 21.6 Hz
        # (row 395, in the lowest octave).
        line_rows = [20, 100, 200, 280, 340, 370, 385, 395]
        picture = np.zeros((400, 100))
        picture[line_rows] = 255
        write_pgm(lines, picture)
        for duration in (2, 10, 30):
            view = view_of(img2sound, spectrogram, flat, duration, tmp)
            octave_db, tenth_db = band_levels(os.path.splitext(flat)[0] + '.wav', 44100,
                                              [LOW * 2.0 ** np.arange(octaves + 1),
                                               LOW * 2.0 ** (np.arange(10 * octaves + 1) / 10)])
            spread = octave_db.max() - octave_db.min()
            weakest = np.median(tenth_db) - tenth_db.min()
            level = 10 * np.log10(np.mean(10 ** (view / 10), axis=1))
            grain = np.median(view.std(axis=1))
            lowest = level[freq < 2 * LOW]
            dark = np.median(lowest) - lowest.min()
            print(f'{duration} s flat: octaves (bottom up) ' + ' '.join(f'{m - np.median(octave_db):+.1f}' for m in octave_db) +
                  f'; spread {spread:.2f} dB, weakest tenth of an octave {weakest:.2f} dB below their median;'
                  f' in the view: darkest row of the lowest octave {dark:.2f} dB below its median, grain {grain:.2f} dB')
            if spread > 1.5: failures.append(f'{duration} s: octaves spread {spread:.2f} dB')
            if weakest > 3: failures.append(f'{duration} s: a tenth of an octave {weakest:.2f} dB low')
            if dark > 5: failures.append(f'{duration} s: a row of the lowest octave {dark:.2f} dB dark')
            if grain > 3: failures.append(f'{duration} s: grain {grain:.2f} dB')

            view = view_of(img2sound, spectrogram, lines, duration, tmp)
            level = 10 * np.log10(np.mean(10 ** (view / 10), axis=1))
            got = []
            for y in line_rows:  # the picture's rows span the view's: the same heights
                got.append(level[max(y - 3, 0):y + 4].max())
            got = np.array(got)
            print(f'{duration} s lines (row: dB against the median) ' +
                  ' '.join(f'{y}:{g - np.median(got):+.1f}' for y, g in zip(line_rows, got)))
            if got.max() - got.min() > 6: failures.append(f'{duration} s: lines spread {got.max() - got.min():.2f} dB')
    for f in failures: print('FAIL', f)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
