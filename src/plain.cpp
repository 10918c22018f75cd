/*
 * Computes short-time Fourier and continuous wavelet transforms of a signal, or of one run of
 * columns of them, in double or float. A plan's constructor builds an immutable state holding the
 * settings, the frequency rows kept and the FFT material; an execute call reaches that state's
 * whole() or part(), which lay out the samples and hand them to stft_columns or cwt_columns. Those
 * two check memory, set the axes, return early when there is nothing to compute, and otherwise
 * share the work among threads that write disjoint cells. The free functions at the end of each
 * half build a plan for a single call and execute it.
 */
#include "quelm/plain.hpp"

#include "common.hpp"
#include "fft_execution.hpp"
#include "frames.hpp"
#include "kernels.hpp"
#include "parallel.hpp"
#include "part_layout.hpp"
#include "quelm/fft.hpp"
#include "quelm/fsst.hpp"
#include "quelm/parts.hpp"
#include "quelm/plans.hpp"
#include "plan_common.hpp"
#include "rebuild.hpp"
#include "wavelet_rows.hpp"

#include <algorithm>
#include <complex>
#include <stdexcept>
#include <string>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace quelm {

namespace {

// What an STFT plan fixes for every signal.
template <typename T>
struct StftSetup {
    // Members initialise in the order they are declared, and later ones read earlier ones:
    // frequencies needs fft_size and sample_rate, and band needs frequencies. Reordering the
    // fields would make these read uninitialised values.
    StftSetup(const Stft& transform, double sample_rate_, const Options& options,
              Padding padding_)
        : fft_size(transform.fft_size()),
          hop(options.hop),
          padding(padding_),
          sample_rate(sample_rate_),
          frequencies(detail::bin_frequencies(fft_size, sample_rate)),
          band(detail::rows_in_band(frequencies, options.freqrange)),
          taper(transform.window().template cast<T>()) {
        // With no row in the band the FFT plan stays empty; stft_columns returns on zero rows
        // before it would execute it.
        if (band.kept == 0) return;
        // The probe buffers live only while the plan is made. The workers later execute it on
        // buffers of their own, which FFTW allows only when they match the planned ones in
        // alignment, so both places must keep using the same buffer types.
        detail::ZeroedFrame<T> probe_frame(fft_size);
        FftwBuffer<FftwComplex<T>> probe_bins(fft_size / 2 + 1);
        plan = detail::frame_plan(fft_size, probe_frame.data(), probe_bins.data());
    }
    long fft_size;
    std::int64_t hop;
    Padding padding;
    double sample_rate;
    Vector frequencies;  // the whole axis
    // The run of bins kept: `first` is an index into the whole axis and `kept` the number of rows
    // in the result.
    detail::RowBand band;
    VectorOf<T> taper;
    BasicFftwPlan<T> plan;
};

// Columns first_column .. first_column + columns - 1 of the STFT of a signal of `count` samples,
// read from `signal`, whose first sample sits at `origin`; into the caller's array when `into`
// is given.
template <typename T>
StftSpectrumOf<T> stft_columns(const StftSetup<T>& setup,
                               const Eigen::Ref<const VectorOf<T>>& signal, std::int64_t origin,
                               long count, long first_column, long columns, int threads,
                               const Destination<T>* into) {
    const long fft_size = setup.fft_size;
    const Eigen::Index first = setup.band.first;
    const Eigen::Index rows = setup.band.kept;
    // Checked before the destination is made, so a result that cannot be held is refused before
    // its allocation is attempted.
    detail::require_result_memory<T>(static_cast<double>(rows), columns, into != nullptr);
    StftSpectrumOf<T> result;
    ComplexMatrixOutOf<T> target = detail::destination(result.spectrum, rows, columns, into);
    // The axes are set ahead of the early return, so an empty result still carries them. The
    // column count passed is that of the whole signal, even for a part, so a part's times equal
    // those of the same columns in the whole transform.
    detail::set_axes(result, setup.frequencies, setup.band, detail::column_count(count, setup.hop),
                     setup.hop, setup.sample_rate, first_column, columns);
    if (rows == 0 || columns == 0) return result;

    const long bins_count = fft_size / 2 + 1;
    // Cancellation is polled once per block, so the block length bounds the work done between
    // polls; the floor of 1 keeps the division below valid when a single frame is already a large
    // piece of work.
    const long block = std::max<long>(detail::columns_per_poll(8 * fft_size), 1);
    // Rounds up: 10 columns in blocks of 4 make 3 blocks, and the last one ends at column 10
    // rather than 12 through the min() in the loop.
    const long blocks = (columns + block - 1) / block;
    detail::WorkerPool pool(static_cast<int>(std::min<long>(threads, blocks)));
    ProgressMeter progress(blocks);
    // Each block has its own frame and bins and writes only its own columns of `target`; the setup
    // is only read. That is why no lock is needed.
    detail::parallel_for(pool, blocks, [&](std::int64_t b) {
        detail::poll_cancellation();
        detail::ZeroedFrame<T> frame(fft_size);
        FftwBuffer<FftwComplex<T>> bins(bins_count);
        const long end = std::min(columns, static_cast<long>(b + 1) * block);
        for (long j = static_cast<long>(b) * block; j < end; ++j) {
            // The frame's position is taken in the whole signal and then shifted to index
            // `signal`. With hop 4, first_column 10, j 2 and origin 30 it is 12 * 4 - 30 = 18. The
            // product is widened to 64 bits first because long may have only 32.
            detail::lay_frames(signal,
                               static_cast<std::int64_t>(first_column + j) * setup.hop - origin,
                               fft_size, setup.padding, setup.taper, frame.data());
            detail::execute(setup.plan, frame.data(), bins.data());
            // The FFT gives all fft_size / 2 + 1 bins, but only the band's run is copied, so bin
            // `first` lands in row 0.
            detail::copy_bins(bins.data() + first, rows, target.col(j).data());
        }
        progress.add(1);
    });
    progress.report(true);
    return result;
}

}  // namespace

template <typename T>
struct detail::StftState : detail::PlanSettings {
    // The check runs inside the base's initialiser, so a bad sample rate or option throws before
    // the window is taken over or an FFT is planned. From then on `options` and `sample_rate` are
    // the base's members, and `setup` must come before `frequencies` and `weights`, which read its
    // band.
    StftState(double sample_rate_, const Vector& window, const Options& options_)
        : PlanSettings(
              [&] {
                  detail::require_valid_sample_rate(sample_rate_);
                  check_forward_options(options_);
              },
              sample_rate_, options_),
          transform(window, static_cast<long>(options.fft_size)),
          setup(transform, sample_rate, options,
                detail::resolve_padding(options, detail::fourier_default_padding)),
          frequencies(setup.frequencies.segment(setup.band.first, setup.band.kept)),
          weights(detail::ifsst_band_weights(window, {setup.fft_size, 0}, setup.band)),
          halo(fourier_halo(window.size())) {}
    Stft transform;
    StftSetup<T> setup;
    Vector frequencies;  // the rows returned
    // One weight per returned row, in the same order as `frequencies`; the inverse refuses a
    // spectrum whose row count differs from this size.
    Vector weights;      // of the rows returned in the inverse
    Halo halo;

    // The samples start at the signal's own index 0, so the origin is 0 and the columns run from 0
    // to the full count.
    StftSpectrumOf<T> whole(const Eigen::Ref<const VectorOf<T>>& signal,
                            const Destination<T>* into) const {
        const long count = static_cast<long>(signal.size());
        return stft_columns<T>(setup, signal, 0, count, 0,
                               detail::column_count(count, options.hop), workers, into);
    }
    // `narrow` holds just a stretch of the signal. The layout reports in `begin` which
    // whole-signal index its first sample has, and stft_columns subtracts it from each frame's
    // position; the total length is passed as the count so that the axes are the whole
    // transform's.
    StftSpectrumOf<T> part(const Eigen::Ref<const VectorOf<T>>& narrow, const SignalPart& where,
                           const Destination<T>* into) const {
        const detail::FramedPart<T> local = detail::fourier_plan_part<T>(
            narrow, where, setup.padding, transform.window().size(), options.hop);
        return stft_columns<T>(setup, local.samples, local.begin,
                               static_cast<long>(where.total_length),
                               static_cast<long>(where.first_column),
                               static_cast<long>(where.columns), workers, into);
    }
};

// The state is const once built, so executions read it without changing it.
template <typename T>
StftPlan<T>::StftPlan(double sample_rate, const Vector& window, const Options& options)
    : detail::InvertiblePlanCalls<T, StftSpectrumOf<T>, detail::StftState<T>>(
          std::make_shared<const detail::StftState<T>>(sample_rate, window, options)) {}

// `this->` is required: state_ belongs to a base that depends on T, where an unqualified name
// would not be looked up.
template <typename T>
long StftPlan<T>::fft_size() const noexcept { return this->state_->setup.fft_size; }

// The bodies of these base templates are in plan_common.hpp and need the complete state type, so
// they are instantiated here, after StftState, for both precisions.
template class detail::PlanCalls<double, StftSpectrumOf<double>, detail::StftState<double>>;
template class detail::PlanCalls<float, StftSpectrumOf<float>, detail::StftState<float>>;
template class detail::InvertiblePlanCalls<double, StftSpectrumOf<double>,
                                           detail::StftState<double>>;
template class detail::InvertiblePlanCalls<float, StftSpectrumOf<float>,
                                           detail::StftState<float>>;
template class StftPlan<double>;
template class StftPlan<float>;

// The plan, FFT planning included, is made anew on each call; for many signals with the same
// settings, keep one StftPlan. Being no template, this overload also takes arguments that merely
// convert to Vector, from which T could not be deduced.
StftSpectrum stft(const Vector& signal, double sample_rate, const Vector& window,
                  const Options& options) {
    return StftPlan<double>(sample_rate, window, options).execute(signal);
}

template <typename T>
StftSpectrumOf<T> stft(const VectorOf<T>& signal, double sample_rate, const Vector& window,
                       const Options& options) {
    return StftPlan<T>(sample_rate, window, options).execute(signal);
}

template StftSpectrumOf<double> stft<double>(const VectorOf<double>&, double, const Vector&,
                                             const Options&);
template StftSpectrumOf<float> stft<float>(const VectorOf<float>&, double, const Vector&,
                                           const Options&);

// The cells go to the array that `into` provides, while the returned result still brings the
// frequencies and times.
StftSpectrum stft(const Vector& signal, double sample_rate, const Vector& window,
                  const Options& options, const Destination<double>& into) {
    return StftPlan<double>(sample_rate, window, options).execute(signal, into);
}

StftSpectrumF stft(const VectorF& signal, double sample_rate, const Vector& window,
                   const Options& options, const Destination<float>& into) {
    return StftPlan<float>(sample_rate, window, options).execute(signal, into);
}

StftSpectrum stft(const Vector& samples, const SignalPart& part, double sample_rate,
                  const Vector& window, const Options& options) {
    return StftPlan<double>(sample_rate, window, options).execute(samples, part);
}

StftSpectrum stft(const Vector& samples, const SignalPart& part, double sample_rate,
                  const Vector& window, const Options& options, const Destination<double>& into) {
    return StftPlan<double>(sample_rate, window, options).execute(samples, part, into);
}

StftSpectrumF stft(const VectorF& samples, const SignalPart& part, double sample_rate,
                   const Vector& window, const Options& options, const Destination<float>& into) {
    return StftPlan<float>(sample_rate, window, options).execute(samples, part, into);
}

namespace {

// What a CWT plan fixes for every signal of its length: the grid (ascending frequencies: the
// default grid's scales reversed), the rows returned, and the wavelet's rows on the whole
// signal's transform length.
template <typename T>
struct CwtSetup {
    // The grid is reversed so that frequencies ascend, the order in which the band is sought. The
    // reversed view is copied into `scales` within the same expression, before the temporary grid
    // it refers to is destroyed. As in StftSetup, the fields' declaration order is the order of
    // these computations.
    CwtSetup(double sample_rate_, const Cwt& transform, std::int64_t count_,
             const Options& options)
        : sample_rate(sample_rate_),
          wavelet(transform.wavelet()),
          omega0(transform.omega0()),
          count(count_),
          hop(options.hop),
          padding(detail::resolve_padding(options, detail::wavelet_default_padding)),
          scales(compute_cwt_scales(detail::wavelet_grid_length(count, options), sample_rate,
                                    transform.num_voices(), omega0)
                     .reverse()),
          frequencies(scales_to_frequencies(scales, sample_rate, omega0)),
          band(detail::rows_in_band(frequencies, options.freqrange)) {
        // Leaves whole_rows empty. cwt_columns dereferences it only after its test for zero rows
        // or columns, so an empty signal must go on giving zero columns.
        if (count == 0 || band.kept == 0) return;
        whole_rows.emplace(wavelet, omega0, detail::padded_wavelet_length(count, padding),
                           1.0 / sample_rate);
    }
    double sample_rate;
    Wavelet wavelet;
    double omega0;
    std::int64_t count;
    std::int64_t hop;
    Padding padding;
    Vector scales;       // samples, descending (ascending frequencies)
    Vector frequencies;  // Hz, ascending: the whole axis
    detail::RowBand band;
    std::optional<detail::ScaleRows<T>> whole_rows;
};

// Columns first_column .. first_column + columns - 1 of the CWT of the setup's signal, from the
// transform samples make_samples() gives (called once the checks have passed), whose entry
// offset is the first column's sample.
template <typename T, typename MakeSamples>
CwtSpectrumOf<T> cwt_columns(const CwtSetup<T>& setup, const MakeSamples& make_samples,
                             long first_column, long columns, int threads,
                             const Destination<T>* into) {
    const Eigen::Index first = setup.band.first;
    const Eigen::Index rows = setup.band.kept;
    // The result counts unless it lies in the caller's array; the axes always.
    detail::require_result_memory<T>(static_cast<double>(rows), columns, into != nullptr);
    CwtSpectrumOf<T> result;
    ComplexMatrixOutOf<T> target = detail::destination(result.coefficients, rows, columns, into);
    result.scales = setup.scales.segment(first, rows);
    detail::set_axes(result, setup.frequencies, setup.band,
                     detail::column_count(setup.count, setup.hop), setup.hop, setup.sample_rate,
                     first_column, columns);
    if (rows == 0 || columns == 0) return result;

    // Padding waits until here so that a refused or empty result costs no layout work.
    const detail::PaddedSignal<T> padded = make_samples();
    const long length = static_cast<long>(padded.samples.size());
    // One forward transform serves all the scales; the workers share this spectrum and only read
    // it.
    const ComplexVectorOf<T> spectrum =
        detail::real_signal_spectrum(padded.samples.data(), length);
    // A part laid out on its own transform length has its own rows.
    std::optional<detail::ScaleRows<T>> own_rows;
    // The rows depend on the transform length, so the plan's own are reused only when the lengths
    // agree, which a part may also happen to meet. Otherwise a set is built for this call; it
    // outlives the workers because it is local to the function.
    if (setup.whole_rows->length() != length) {
        own_rows.emplace(setup.wavelet, setup.omega0, length, 1.0 / setup.sample_rate);
    }
    const detail::ScaleRows<T>& scale_rows = own_rows ? *own_rows : *setup.whole_rows;
    // FFTW does not normalise, so a forward and a backward transform together multiply by the
    // length; for 1024 samples the coefficients would come out 1024 times too large without this
    // factor.
    const T reciprocal = static_cast<T>(1.0 / static_cast<double>(length));
    // Blocks of scales, each scale's row transformed into its own buffer; the block is then
    // written to the column-major result a column at a time (a contiguous run of the block's
    // rows, long enough to fill whole cache lines), reading the buffers in step. Each worker
    // takes every tasks-th block and keeps its buffers from one block to the next.
    constexpr Eigen::Index scales_per_block = 32;
    // For 70 rows there are 3 blocks, of 32, 32 and 6 scales. With 2 threads, task 0 takes blocks
    // 0 and 2 and task 1 takes block 1.
    const Eigen::Index blocks = (rows + scales_per_block - 1) / scales_per_block;
    const Eigen::Index tasks = std::min<Eigen::Index>(threads, blocks);
    detail::WorkerPool pool(static_cast<int>(tasks));
    ProgressMeter progress(blocks);
    detail::parallel_for(pool, tasks, [&](std::int64_t task) {
        FftwBuffer<FftwComplex<T>> product(length);
        // Grows on demand to at most 32 buffers of the full transform length per worker. That is
        // the main working memory: in float, a length of 1048576 needs 256 MiB for each worker
        // that fills a block.
        std::vector<std::unique_ptr<FftwBuffer<FftwComplex<T>>>> block_rows;
        for (Eigen::Index b = task; b < blocks; b += tasks) {
            const Eigen::Index start = b * scales_per_block;
            const Eigen::Index height = std::min(scales_per_block, rows - start);
            for (Eigen::Index r = 0; r < height; ++r) {
                detail::poll_cancellation();
                if (r == static_cast<Eigen::Index>(block_rows.size())) {
                    block_rows.push_back(std::make_unique<FftwBuffer<FftwComplex<T>>>(length));
                }
                // The scale is indexed on the whole axis and the output on the kept rows. With
                // first 5, start 32 and r 3, scale 40 is computed and ends in result row 35.
                scale_rows.compute(spectrum, setup.scales[first + start + r], product.data(),
                                   block_rows[r]->data(), nullptr);
            }
            const FftwComplex<T>* from[scales_per_block];
            for (Eigen::Index r = 0; r < height; ++r) {
                // Skips the leading padding, so that index 0 of each pointer is the first
                // requested column's sample.
                from[r] = block_rows[r]->data() + padded.offset;
            }
            const long step = static_cast<long>(setup.hop);
            // A local copy: the stores below may not alias it, so it stays in a register.
            const T scale = reciprocal;
            // The run a later column takes lies one column length on, too far for the hardware
            // to guess: ask for its lines ahead.
            constexpr long ahead = 16;
            const long run_bytes = static_cast<long>(height * sizeof(std::complex<T>));
            for (long j = 0; j < columns; ++j) {
                // Tasks write to the same columns but to different rows, so they do not overlap.
                // The pointer walk relies on a column's rows being contiguous.
                std::complex<T>* column = target.col(j).data() + start;
                if (j + ahead < columns) {
                    const char* later =
                        reinterpret_cast<const char*>(target.col(j + ahead).data() + start);
                    // This `b` counts bytes and hides the block index of the outer loop.
                    for (long b = 0; b < run_bytes; b += 64) detail::prefetch_for_write(later + b);
                    // A run need not start on a 64-byte boundary. 512 bytes starting 16 bytes into
                    // a line touch 9 lines, but the loop above asks for 8; the last byte brings in
                    // the ninth.
                    detail::prefetch_for_write(later + run_bytes - 1);
                }
                // first_column is not added, because the offset in `from` already accounts for it.
                const long i = j * step;
                for (Eigen::Index r = 0; r < height; ++r) {
                    column[r] = {from[r][i][0] * scale, from[r][i][1] * scale};
                }
            }
            progress.add(1);
        }
    });
    progress.report(true);
    return result;
}

}  // namespace

template <typename T>
struct detail::CwtState : detail::PlanSettings {
    // Arguments are checked first, as in StftState. A negative length is then refused while
    // `setup` is being initialised, before a grid is computed from it and before the halo uses it.
    CwtState(double sample_rate_, const Wavelet& wavelet, int num_voices, std::int64_t length,
             const Options& options_)
        : PlanSettings(
              [&] {
                  detail::require_valid_sample_rate(sample_rate_);
                  check_forward_options(options_);
              },
              sample_rate_, options_),
          transform(wavelet, num_voices),
          setup(sample_rate, transform, detail::checked_length(length), options),
          frequencies(setup.frequencies.segment(setup.band.first, setup.band.kept)),
          scales(setup.scales.segment(setup.band.first, setup.band.kept)),
          halo(wavelet_halo(length, sample_rate, wavelet, num_voices, options)) {}
    Cwt transform;
    CwtSetup<T> setup;
    Vector frequencies;  // the rows returned
    Vector scales;
    Halo halo;

    // `samples` is a call that refers to `signal` rather than copying it, so it must run while the
    // caller's signal is alive; cwt_columns invokes it before returning. A signal of the wrong
    // length is refused on the line that creates it, ahead of the memory check.
    CwtSpectrumOf<T> whole(const Eigen::Ref<const VectorOf<T>>& signal,
                           const Destination<T>* into) const {
        const auto samples = detail::wavelet_plan_whole<T>(signal, setup.padding, setup.count);
        return cwt_columns<T>(setup, samples, 0,
                              static_cast<long>(detail::column_count(setup.count, options.hop)),
                              workers, into);
    }
    // The halo found at construction tells the layout how much signal before the columns to use.
    // The result may have a transform length of its own, in which case cwt_columns builds the
    // wavelet rows for it.
    CwtSpectrumOf<T> part(const Eigen::Ref<const VectorOf<T>>& narrow, const SignalPart& where,
                          const Destination<T>* into) const {
        const auto local = detail::wavelet_plan_part<T>(narrow, where, setup.padding, options.hop,
                                                        halo.before, setup.count);
        return cwt_columns<T>(setup, local, static_cast<long>(where.first_column),
                              static_cast<long>(where.columns), workers, into);
    }
};

// Unlike an StftPlan, this one is tied to a signal length, since the scale grid and the padded
// transform length both follow from it.
template <typename T>
CwtPlan<T>::CwtPlan(double sample_rate, const Wavelet& wavelet, int num_voices,
                    std::int64_t length, const Options& options)
    : detail::PlanCalls<T, CwtSpectrumOf<T>, detail::CwtState<T>>(
          std::make_shared<const detail::CwtState<T>>(sample_rate, wavelet, num_voices, length,
                                                      options)) {}

// Refers to the plan's state instead of copying; entry k belongs to the same row as entry k of
// frequencies().
template <typename T>
const Vector& CwtPlan<T>::scales() const noexcept { return this->state_->scales; }
template <typename T>
std::int64_t CwtPlan<T>::length() const noexcept { return this->state_->setup.count; }

// There is no InvertiblePlanCalls here: CwtState holds no row weights, which the inverse would
// need.
template class detail::PlanCalls<double, CwtSpectrumOf<double>, detail::CwtState<double>>;
template class detail::PlanCalls<float, CwtSpectrumOf<float>, detail::CwtState<float>>;
template class CwtPlan<double>;
template class CwtPlan<float>;

// The plan takes its length from the signal itself, so the length check in whole() is met.
CwtSpectrum cwt(const Vector& signal, double sample_rate, const Wavelet& wavelet, int num_voices,
                const Options& options) {
    return CwtPlan<double>(sample_rate, wavelet, num_voices, signal.size(), options)
        .execute(signal);
}

template <typename T>
CwtSpectrumOf<T> cwt(const VectorOf<T>& signal, double sample_rate, const Wavelet& wavelet,
                     int num_voices, const Options& options) {
    return CwtPlan<T>(sample_rate, wavelet, num_voices, signal.size(), options).execute(signal);
}

template CwtSpectrumOf<double> cwt<double>(const VectorOf<double>&, double, const Wavelet&, int,
                                           const Options&);
template CwtSpectrumOf<float> cwt<float>(const VectorOf<float>&, double, const Wavelet&, int,
                                         const Options&);

CwtSpectrum cwt(const Vector& signal, double sample_rate, const Wavelet& wavelet, int num_voices,
                const Options& options, const Destination<double>& into) {
    return CwtPlan<double>(sample_rate, wavelet, num_voices, signal.size(), options)
        .execute(signal, into);
}

CwtSpectrumF cwt(const VectorF& signal, double sample_rate, const Wavelet& wavelet, int num_voices,
                 const Options& options, const Destination<float>& into) {
    return CwtPlan<float>(sample_rate, wavelet, num_voices, signal.size(), options)
        .execute(signal, into);
}

// The length comes from the part's whole signal, not from `samples`: 2000 samples cut from 100000
// use the plan for 100000, and so the same scales and rows as the whole transform.
CwtSpectrum cwt(const Vector& samples, const SignalPart& part, double sample_rate,
                const Wavelet& wavelet, int num_voices, const Options& options) {
    return CwtPlan<double>(sample_rate, wavelet, num_voices, part.total_length, options)
        .execute(samples, part);
}

CwtSpectrum cwt(const Vector& samples, const SignalPart& part, double sample_rate,
                const Wavelet& wavelet, int num_voices, const Options& options,
                const Destination<double>& into) {
    return CwtPlan<double>(sample_rate, wavelet, num_voices, part.total_length, options)
        .execute(samples, part, into);
}

CwtSpectrumF cwt(const VectorF& samples, const SignalPart& part, double sample_rate,
                 const Wavelet& wavelet, int num_voices, const Options& options,
                 const Destination<float>& into) {
    return CwtPlan<float>(sample_rate, wavelet, num_voices, part.total_length, options)
        .execute(samples, part, into);
}

}  // namespace quelm
