"""Band components of many recordings at once, on Dask's distributed scheduler.

For every recording (the audio files of a folder, or a few generated signals when no folder is
given) a worker computes the FSST or the WSST of each channel, rebuilds the band FMIN..FMAX Hz
with the band form of the inverse, and sends back only that band signal and a short summary: the
spectra stay in the worker that made them, one channel at a time.

    python examples/batch.py                                    # generated signals, local cluster
    python examples/batch.py recordings/ --band 300 3400 --transform wsst --voices 16
    python examples/batch.py recordings/ --scheduler tcp://10.0.0.5:8786   # a running cluster

By default the work runs on a LocalCluster of --workers processes (one thread each) on this
machine; with --scheduler it runs on the cluster whose scheduler listens there. The recordings
are read here and sent to the workers, so the workers need no access to the folder.

Writes one NAME.npz per recording into --out (the band signal of each channel as `band`, shape
(channels, samples), the `sample_rate`, and the summary) and summary.csv with one line per
channel, and prints the summaries:
  peak_hz        the row of the spectrum with the most energy inside the band (Hz);
  band_energy    sum(band**2) / sample_rate, the energy of the band signal (unit^2 * s);
  band_snr_db    10 log10(energy of the band signal / energy of the rest of the recording).

Recordings: any format libsndfile reads (WAV, FLAC, OGG/Vorbis, AIFF and more, through the
`soundfile` package), any number of channels; integer samples are scaled to [-1, 1).
"""

from __future__ import annotations

import argparse
import csv
import itertools
import math
import os
import sys
import uuid
from pathlib import Path

import numpy as np

import quelm

SUMMARY_FIELDS = ("peak_hz", "band_energy", "band_snr_db")


# --- Recordings ------------------------------------------------------------------------------


# The file name extensions of the formats libsndfile reads, beside the names it gives them.
AUDIO_SUFFIXES = {".aif", ".aifc", ".oga", ".opus", ".wave"}


def audio_suffixes() -> set[str]:
    import soundfile

    return AUDIO_SUFFIXES | {f".{name.lower()}" for name in soundfile.available_formats()}


def read_recording(path: str | os.PathLike) -> tuple[float, np.ndarray]:
    """The sample rate in Hz and the samples as float64, shape (channels, samples), of any file
    libsndfile reads (WAV, FLAC, OGG, AIFF, ...). Integer samples are scaled to [-1, 1) by
    libsndfile's one rule (16-bit: divided by 32768)."""
    import soundfile

    samples, rate = soundfile.read(str(path), dtype="float64", always_2d=True)
    return float(rate), np.ascontiguousarray(samples.T)


def folder_recordings(folder: str | os.PathLike):
    """(name, sample_rate, channels) of every recording of `folder` in a format libsndfile reads,
    by name, read one at a time. A file that cannot be read is reported and skipped."""
    import soundfile

    suffixes = audio_suffixes()
    for path in sorted(Path(folder).iterdir()):
        if path.suffix.lower() not in suffixes or not path.is_file():
            continue
        try:
            rate, channels = read_recording(path)
        except (OSError, ValueError, RuntimeError, soundfile.LibsndfileError) as error:
            print(f"skipping {path.name}: {error}", file=sys.stderr)
            continue
        yield path.stem, rate, channels


def generated_recordings(count: int = 6, sample_rate: float = 1000.0, seconds: float = 2.0,
                         seed: int = 0):
    """`count` short recordings: a tone between 170 and 230 Hz over a chirp that rises from about
    40 to 120 Hz, with a little noise; every third one is stereo (a second tone on the right)."""
    rng = np.random.default_rng(seed)
    n = int(round(seconds * sample_rate))
    t = np.arange(n) / sample_rate
    for index in range(count):
        tone_hz = rng.uniform(170.0, 230.0)
        low, high = rng.uniform(35.0, 50.0), rng.uniform(100.0, 125.0)
        chirp = np.cos(2 * np.pi * (low * t + 0.5 * (high - low) / seconds * t**2))
        left = rng.uniform(0.3, 1.0) * np.cos(2 * np.pi * tone_hz * t) + chirp
        channels = [left + 0.05 * rng.standard_normal(n)]
        if index % 3 == 2:
            right = 0.6 * np.cos(2 * np.pi * rng.uniform(170.0, 230.0) * t) + 0.8 * chirp
            channels.append(right + 0.05 * rng.standard_normal(n))
        yield f"generated-{index:02d}", sample_rate, np.array(channels)


# --- The work of one recording, on a worker ----------------------------------------------------


def summarize(signal: np.ndarray, band_signal: np.ndarray, spectrum: np.ndarray,
              frequencies: np.ndarray, band: tuple[float, float], sample_rate: float) -> dict:
    """Peak frequency inside the band, energy of the band signal and its ratio to the rest."""
    rows = np.flatnonzero((frequencies >= band[0]) & (frequencies <= band[1]))
    if rows.size:
        row_energy = np.linalg.norm(spectrum[rows], axis=1) ** 2
        peak_hz = float(frequencies[rows[np.argmax(row_energy)]])
    else:
        peak_hz = math.nan
    kept = float(np.dot(band_signal, band_signal))
    rest = signal - band_signal
    rest_energy = float(np.dot(rest, rest))
    with np.errstate(divide="ignore"):
        snr_db = float(10.0 * np.log10(np.float64(kept) / rest_energy))
    return {"peak_hz": peak_hz, "band_energy": kept / sample_rate, "band_snr_db": snr_db}


def band_component(signal: np.ndarray, sample_rate: float, transform: str,
                   band: tuple[float, float], window_length: int, voices: int):
    """The band signal of one channel and its summary; the spectrum is dropped on return."""
    if transform == "fsst":
        result = quelm.fsst(signal, sample_rate, quelm.windows.hann(window_length))
    elif transform == "wsst":
        result = quelm.wsst(signal, sample_rate, "amor", voices)
    else:
        raise ValueError(f"unknown transform {transform!r}; use 'fsst' or 'wsst'")
    band_signal = result.band(band)  # the result knows its window or wavelet
    return band_signal, summarize(signal, band_signal, result.spectrum, result.frequencies, band,
                                  sample_rate)


def process_recording(name: str, sample_rate: float, channels: np.ndarray, transform: str,
                      band: tuple[float, float], window_length: int, voices: int) -> dict:
    """The task: every channel's band signal (channels x samples) and summaries, nothing more."""
    bands, summaries = [], []
    for signal in np.atleast_2d(channels):
        band_signal, summary = band_component(signal, sample_rate, transform, band,
                                              window_length, voices)
        bands.append(band_signal)
        summaries.append(summary)
    return {"name": name, "sample_rate": sample_rate, "band": np.array(bands),
            "summary": summaries}


# --- Running many ------------------------------------------------------------------------------


def run_batch(client, recordings, *, transform: str = "fsst",
              band: tuple[float, float] = (150.0, 250.0), window_length: int = 256,
              voices: int = 32, in_flight: int | None = None):
    """Runs `process_recording` for every (name, sample_rate, channels) of `recordings` on the
    client's cluster and yields the results as they complete. At most `in_flight` recordings
    (by default twice the cluster's threads) are out at once, so a long folder is read as the
    work goes and the results are handled one by one.

    Run as a script, this file's functions travel to the workers by value; imported as a module,
    the workers must be able to import it too (for example after client.upload_file(path))."""
    from dask.distributed import as_completed

    if in_flight is None:
        threads = sum(w["nthreads"] for w in client.scheduler_info()["workers"].values())
        in_flight = max(2, 2 * threads)
    source = iter(recordings)

    def submit(recording):
        name, sample_rate, channels = recording
        data = client.scatter(np.asarray(channels, dtype=np.float64), hash=False)
        return client.submit(process_recording, name, float(sample_rate), data, transform,
                             tuple(band), window_length, voices,
                             key=f"band-{name}-{uuid.uuid4().hex}")

    pending = as_completed([submit(r) for r in itertools.islice(source, in_flight)])
    for future in pending:
        result = future.result()
        future.release()
        yield result
        following = next(source, None)
        if following is not None:
            pending.add(submit(following))


def save(result: dict, out: Path) -> None:
    summary = {key: np.array([s[key] for s in result["summary"]]) for key in SUMMARY_FIELDS}
    np.savez(out / f"{result['name']}.npz", band=result["band"],
             sample_rate=result["sample_rate"], **summary)


def parse_args(argv=None) -> argparse.Namespace:
    parser = argparse.ArgumentParser(
        description="Band components and summaries of many recordings, computed on a Dask "
        "cluster (FSST or WSST, then the band form of the inverse).")
    parser.add_argument("folder", nargs="?",
                        help="folder of recordings, any format libsndfile reads "
                        "(default: generated short signals)")
    parser.add_argument("--transform", choices=("fsst", "wsst"), default="fsst",
                        help="the transform (default fsst)")
    parser.add_argument("--band", nargs=2, type=float, metavar=("FMIN", "FMAX"),
                        default=(150.0, 250.0), help="band to keep, in Hz (default 150 250)")
    parser.add_argument("--window-length", type=int, default=256,
                        help="Hann window length in samples, for fsst (default 256)")
    parser.add_argument("--voices", type=int, default=32,
                        help="voices per octave, for wsst (default 32)")
    parser.add_argument("--workers", type=int, default=min(4, os.cpu_count() or 1),
                        help="worker processes of the local cluster (default: up to 4)")
    parser.add_argument("--scheduler", metavar="ADDRESS",
                        help="address of a running Dask scheduler, e.g. tcp://host:8786 "
                        "(default: start a local cluster)")
    parser.add_argument("--out", type=Path, default=Path("out/batch"),
                        help="folder for NAME.npz and summary.csv (default out/batch)")
    args = parser.parse_args(argv)
    fmin, fmax = args.band
    if not (0.0 <= fmin <= fmax):
        parser.error("--band needs 0 <= FMIN <= FMAX")
    if args.window_length < 2:
        parser.error("--window-length needs at least 2 samples")
    if args.voices < 1:
        parser.error("--voices needs at least 1")
    if args.workers < 1:
        parser.error("--workers needs at least 1")
    if args.folder is not None and not Path(args.folder).is_dir():
        parser.error(f"{args.folder} is not a folder")
    return args


def main(argv=None) -> int:
    args = parse_args(argv)
    from dask.distributed import Client, LocalCluster

    recordings = (folder_recordings(args.folder) if args.folder is not None
                  else generated_recordings())
    args.out.mkdir(parents=True, exist_ok=True)
    if args.scheduler:
        cluster, client = None, Client(args.scheduler)
    else:
        cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                               host="127.0.0.1", dashboard_address=None)
        client = Client(cluster)
    rows = []
    try:
        print(f"{args.transform} on {client.scheduler.address}, band {args.band[0]:g} to "
              f"{args.band[1]:g} Hz")
        print(f"{'recording':<24} {'ch':>2} {'peak Hz':>9} {'energy':>10} {'SNR dB':>8}")
        for result in run_batch(client, recordings, transform=args.transform,
                                band=tuple(args.band), window_length=args.window_length,
                                voices=args.voices):
            save(result, args.out)
            for channel, summary in enumerate(result["summary"]):
                rows.append({"name": result["name"], "channel": channel,
                             "samples": result["band"].shape[1],
                             "sample_rate": result["sample_rate"], **summary})
                print(f"{result['name']:<24} {channel:>2} {summary['peak_hz']:>9.2f} "
                      f"{summary['band_energy']:>10.4g} {summary['band_snr_db']:>8.2f}")
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
    rows.sort(key=lambda row: (row["name"], row["channel"]))
    with open(args.out / "summary.csv", "w", newline="") as file:
        writer = csv.DictWriter(file, fieldnames=["name", "channel", "samples", "sample_rate",
                                                  *SUMMARY_FIELDS])
        writer.writeheader()
        writer.writerows(rows)
    print(f"{len(rows)} channels; band signals and summary.csv in {args.out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
