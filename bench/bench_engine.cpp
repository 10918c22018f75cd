// One measurement of one transform per process, printed as one JSON line.
//
//     bench_engine --transform fsst|wsst --variant fused|plain|floor|empty --n N
//                  [--workers W] [--window L] [--voices V] [--threshold T]
//                  [--band-inverse FMIN FMAX] [--dump FILE]
//
// Variants:
//   fused  the library's fsst / wsst with Options::workers = W;
//   plain  the composition of the public stage functions that defines them (Stft::compute,
//          compute_phase_transform, synchrosqueeze; Cwt::compute, compute_wsst_phase_transform,
//          wsst_synchrosqueeze on the ascending frequencies), on one thread;
//   floor  the FFTs such a transform cannot avoid plus one write of its result: N real FFTs of L
//          and the R x N result for fsst, 2J complex FFTs of N and the J x N result for wsst,
//          with the library's plan cache and fftw_malloc'ed buffers, split over W threads;
//   empty  only the signal: the process's baseline memory.
// With --band-inverse, the band inverse of the result over [FMIN, FMAX] Hz is timed as well
// (fused and plain only). --dump writes the result's cells (column-major complex doubles) to
// FILE after the measurement, so that two builds or two variants can be compared bit for bit.
//
// Printed: CPU seconds (user + system, every thread), wall seconds, the peak resident set size
// before and after the measurement (VmHWM, else getrusage's ru_maxrss) and the result's bytes.
// A process holds one measurement so that the peak memory and page faults of one cannot hide
// in another's.
//
// Built with QUELM_BENCH_WITHOUT_OPTIONS the program calls fsst / wsst without an options
// record (and ignores --workers for them), so the same program measures a library that has none.
#include <quelm/quelm.hpp>
#include <quelm/fft.hpp>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr double sample_rate = 1000.0;
constexpr double two_pi = 6.283185307179586;

struct Arguments {
    std::string transform = "fsst";
    std::string variant = "fused";
    long n = 1L << 16;
    int workers = 1;
    long window = 256;
    int voices = 32;
    double threshold = 1e-6;
    bool band_inverse = false;
    double band_low = 0.0;
    double band_high = 0.0;
    std::string dump;  // where to write the result's bytes, for comparing builds
};

[[noreturn]] void usage(const char* problem) {
    std::fprintf(stderr,
                 "bench_engine: %s\nusage: bench_engine --transform fsst|wsst "
                 "--variant fused|plain|floor|empty --n N [--workers W] [--window L] "
                 "[--voices V] [--threshold T] [--band-inverse FMIN FMAX] [--dump FILE]\n",
                 problem);
    std::exit(2);
}

Arguments parse(int argc, char** argv) {
    Arguments a;
    for (int i = 1; i < argc; ++i) {
        const std::string key = argv[i];
        auto next = [&]() -> const char* {
            if (i + 1 >= argc) usage(("missing value after " + key).c_str());
            return argv[++i];
        };
        if (key == "--transform") a.transform = next();
        else if (key == "--variant") a.variant = next();
        else if (key == "--n") a.n = std::atol(next());
        else if (key == "--workers") a.workers = std::atoi(next());
        else if (key == "--window") a.window = std::atol(next());
        else if (key == "--voices") a.voices = std::atoi(next());
        else if (key == "--threshold") a.threshold = std::atof(next());
        else if (key == "--band-inverse") {
            a.band_inverse = true;
            a.band_low = std::atof(next());
            a.band_high = std::atof(next());
        } else if (key == "--dump") {
            a.dump = next();
        } else {
            usage(("unknown argument " + key).c_str());
        }
    }
    if (a.transform != "fsst" && a.transform != "wsst") usage("transform must be fsst or wsst");
    if (a.variant != "fused" && a.variant != "plain" && a.variant != "floor" &&
        a.variant != "empty") {
        usage("variant must be fused, plain, floor or empty");
    }
    if (a.n < 1 || a.workers < 1 || a.window < 2 || a.voices < 1) usage("sizes must be positive");
    return a;
}

// splitmix64 of the sample index, as a uniform double in [0, 1): noise that bench_engine.py can
// reproduce exactly with NumPy for the libraries it compares with.
double uniform(std::uint64_t index) {
    std::uint64_t z = (index + 1) * 0x9E3779B97F4A7C15ULL;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z ^= z >> 31;
    return static_cast<double>(z >> 11) * 0x1.0p-53;
}

// A linear chirp from 50 to 400 Hz, a 120 Hz tone and weak white noise: every cell of the
// transform is above the default threshold, as in a recording.
quelm::Vector test_signal(long n) {
    quelm::Vector x(n);
    const double duration = static_cast<double>(n) / sample_rate;
    for (long i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / sample_rate;
        x[i] = std::cos(two_pi * (50.0 * t + 175.0 * t * t / duration)) +
               0.5 * std::cos(two_pi * 120.0 * t) + 0.1 * (uniform(i) - 0.5);
    }
    return x;
}

struct Usage {
    double cpu;
    double wall;
    long max_rss_kib;
};

// The peak resident set of this program's own memory, in KiB. getrusage's ru_maxrss survives
// exec: a child started by a large process (a Python driver forks itself first) reports at least
// the parent's size, so Linux's per-image high-water mark VmHWM is read where it exists.
long peak_rss_kib(const rusage& r) {
    if (std::FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        long kib = -1;
        while (std::fgets(line, sizeof line, status) != nullptr) {
            if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
        }
        std::fclose(status);
        if (kib >= 0) return kib;
    }
    return r.ru_maxrss;
}

Usage now() {
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    const double cpu = static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
                       1e-6 * static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec);
    const double wall = std::chrono::duration<double>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    return {cpu, wall, peak_rss_kib(r)};
}

// Splits [0, count) into `workers` contiguous ranges, one thread each (the caller runs the last).
template <typename Task>
void split(long count, int workers, const Task& task) {
    std::vector<std::thread> threads;
    const long per = (count + workers - 1) / workers;
    for (int w = 0; w + 1 < workers; ++w) {
        const long begin = std::min(count, w * per);
        const long end = std::min(count, begin + per);
        threads.emplace_back([&task, begin, end] { task(begin, end); });
    }
    task(std::min(count, (workers - 1) * per), count);
    for (std::thread& t : threads) t.join();
}

// N real FFTs of L, each written into its column of the R x N result.
quelm::ComplexMatrix fourier_floor(const quelm::Vector& x, long length, int workers) {
    const long rows = length / 2 + 1;
    const long n = x.size();
    quelm::ComplexMatrix result(rows, n);
    quelm::FftwBuffer<double> probe_frame(length);
    quelm::FftwBuffer<fftw_complex> probe_bins(rows);
    const quelm::FftwPlan plan = quelm::FftwManager::instance().get_r2c_plan(
        static_cast<int>(length), probe_frame.data(), probe_bins.data());
    split(n, workers, [&](long begin, long end) {
        quelm::FftwBuffer<double> frame(length);
        quelm::FftwBuffer<fftw_complex> bins(rows);
        const long half = length / 2;
        for (long t = begin; t < end; ++t) {
            // The frame's samples as they are, without a window: the floor counts the FFT only.
            for (long m = 0; m < length; ++m) {
                const long s = t - half + m;
                frame[m] = (s >= 0 && s < n) ? x[s] : 0.0;
            }
            fftw_execute_dft_r2c(plan.get(), frame.data(), bins.data());
            std::memcpy(static_cast<void*>(result.col(t).data()), bins.data(),
                        sizeof(fftw_complex) * rows);
        }
    });
    return result;
}

// 2J complex inverse FFTs of N and one write of the J x N result.
quelm::ComplexMatrix wavelet_floor(const quelm::Vector& x, int voices, int workers) {
    const long n = x.size();
    const quelm::Cwt cwt(quelm::WaveletType::Morlet, voices);
    const long scales = quelm::compute_cwt_scales(n, sample_rate, voices, cwt.omega0()).size();
    quelm::ComplexMatrix result(scales, n);
    quelm::FftwBuffer<fftw_complex> probe_in(n);
    quelm::FftwBuffer<fftw_complex> probe_out(n);
    const quelm::FftwPlan plan = quelm::FftwManager::instance().get_dft_plan(
        static_cast<int>(n), probe_in.data(), probe_out.data(), FFTW_BACKWARD);
    // The result written once, by column blocks per thread (its pages first touched there).
    split(n, workers, [&](long begin, long end) {
        result.middleCols(begin, end - begin).setZero();
    });
    split(scales, workers, [&](long begin, long end) {
        quelm::FftwBuffer<fftw_complex> product(n);
        quelm::FftwBuffer<fftw_complex> row(n);
        for (long i = 0; i < n; ++i) {
            product[i][0] = x[i];
            product[i][1] = 0.0;
        }
        for (long j = begin; j < end; ++j) {
            fftw_execute_dft(plan.get(), product.data(), row.data());
            fftw_execute_dft(plan.get(), product.data(), row.data());
        }
    });
    return result;
}

struct Outcome {
    quelm::ComplexMatrix spectrum;
    quelm::Vector frequencies;
};

Outcome run_fsst(const Arguments& a, const quelm::Vector& x, const quelm::Vector& window) {
    if (a.variant == "fused") {
#ifdef QUELM_BENCH_WITHOUT_OPTIONS
        quelm::FsstResult r = quelm::fsst(x, sample_rate, window, a.threshold);
#else
        quelm::Options options;
        options.workers = a.workers;
        quelm::FsstResult r = quelm::fsst(x, sample_rate, window, a.threshold, options);
#endif
        return {std::move(r.spectrum), std::move(r.frequencies)};
    }
    if (a.variant == "plain") {
        const quelm::Stft stft(window, 0);
        const quelm::StftResult s = stft.compute(x, sample_rate);
        const quelm::RealMatrix estimate =
            quelm::compute_phase_transform(s, sample_rate, a.threshold);
        return {quelm::synchrosqueeze(s.spectrum, estimate, s.frequencies, a.threshold,
                                      sample_rate / 2),
                s.frequencies};
    }
    return {fourier_floor(x, a.window, a.workers), {}};
}

Outcome run_wsst(const Arguments& a, const quelm::Vector& x) {
    if (a.variant == "fused") {
#ifdef QUELM_BENCH_WITHOUT_OPTIONS
        quelm::WsstResult r =
            quelm::wsst(x, sample_rate, quelm::WaveletType::Morlet, a.voices, a.threshold);
#else
        quelm::Options options;
        options.workers = a.workers;
        quelm::WsstResult r = quelm::wsst(x, sample_rate, quelm::WaveletType::Morlet, a.voices,
                                          a.threshold, options);
#endif
        return {std::move(r.spectrum), std::move(r.frequencies)};
    }
    if (a.variant == "plain") {
        const quelm::Cwt cwt(quelm::WaveletType::Morlet, a.voices);
        const quelm::CwtResult c = cwt.compute(x, sample_rate);
        const quelm::RealMatrix estimate =
            quelm::compute_wsst_phase_transform(c, sample_rate, a.threshold);
        const quelm::Vector ascending = c.frequencies.reverse();
        return {quelm::wsst_synchrosqueeze(c.coefficients, estimate, ascending, a.threshold),
                ascending};
    }
    return {wavelet_floor(x, a.voices, a.workers), {}};
}

}  // namespace

int main(int argc, char** argv) {
    const Arguments a = parse(argc, argv);
    const quelm::Vector x = test_signal(a.n);
    const quelm::Vector window = quelm::windows::hann(a.window);

    const Usage before = now();
    Outcome outcome;
    try {
        if (a.variant != "empty") {
            outcome = (a.transform == "fsst") ? run_fsst(a, x, window) : run_wsst(a, x);
        }
    } catch (const std::exception& e) {
        std::printf("{\"error\": \"%s\"}\n", e.what());
        return 1;
    }
    const Usage after = now();

    double inverse_cpu = -1.0, inverse_wall = -1.0, inverse_energy = 0.0;
    if (a.band_inverse && outcome.frequencies.size() > 0) {
        const Usage start = now();
        const std::pair<double, double> band{a.band_low, a.band_high};
        const quelm::Vector part =
            (a.transform == "fsst")
                ? quelm::ifsst(outcome.spectrum, window, outcome.frequencies, band)
                : quelm::iwsst(outcome.spectrum, outcome.frequencies, band);
        const Usage end = now();
        inverse_cpu = end.cpu - start.cpu;
        inverse_wall = end.wall - start.wall;
        inverse_energy = part.squaredNorm() / static_cast<double>(std::max<long>(1, part.size()));
    }
    const Usage last = now();

    // A checksum, so that the result is used and fused and plain runs can be compared.
    double checksum = 0.0;
    if (outcome.frequencies.size() > 0) {
        for (Eigen::Index t = 0; t < outcome.spectrum.cols(); t += 97) {
            checksum += outcome.spectrum.col(t).cwiseAbs().sum();
        }
    }
    if (!a.dump.empty()) {
        std::FILE* out = std::fopen(a.dump.c_str(), "wb");
        if (out == nullptr) usage(("cannot write " + a.dump).c_str());
        std::fwrite(outcome.spectrum.data(), sizeof(std::complex<double>),
                    static_cast<std::size_t>(outcome.spectrum.size()), out);
        std::fclose(out);
    }
    const double result_bytes = static_cast<double>(outcome.spectrum.size()) * 16.0;
    std::printf(
        "{\"transform\": \"%s\", \"variant\": \"%s\", \"n\": %ld, \"workers\": %d, "
        "\"window\": %ld, \"voices\": %d, \"rows\": %ld, \"cpu_s\": %.6f, \"wall_s\": %.6f, "
        "\"rss_before_bytes\": %.0f, \"rss_peak_bytes\": %.0f, \"result_bytes\": %.0f, "
        "\"inverse_cpu_s\": %.6f, \"inverse_wall_s\": %.6f, \"inverse_mean_square\": %.9g, "
        "\"checksum\": %.9g}\n",
        a.transform.c_str(), a.variant.c_str(), a.n, a.workers, a.window, a.voices,
        static_cast<long>(outcome.spectrum.rows()), after.cpu - before.cpu,
        after.wall - before.wall, 1024.0 * static_cast<double>(before.max_rss_kib),
        1024.0 * static_cast<double>(last.max_rss_kib), result_bytes, inverse_cpu,
        inverse_wall, inverse_energy, checksum);
    return 0;
}
