// Ridges and modes: each component of a synchrosqueezed spectrum followed through time, and
// rebuilt from the rows around its ridge.
//
// A ridge is one row per column. Of a spectrum T (R rows, N columns) with the log-energies
//
//     E[k, t] = ln(max(|T[k, t]|^2 / m_t, 1e-12) / 1e-12),   m_t = max_q |T[q, t]|^2,
//
// (from 0, empty, to ln 1e12 = 27.6, the column's strongest; the maximum over the cells the ridge
// may use; the logarithm is computed in vector code, within 4e-15 of ln in double and 1.1e-6 in
// float, the rounding of the energies' range), the ridge is the path r_0 .. r_{N-1} that maximises
//
//     sum_t E[r_t, t]  -  penalty * sum_{t >= 1} (r_t - r_{t-1})^2,
//
// found exactly by dynamic programming over every row; the quadratic penalty lets each column's
// step take the upper envelope of parabolas (a distance transform), so a ridge costs
// O(R N) time. A gain on a column changes none of its energies, so the ridges depend neither on
// the signal's unit nor on its loudness along time: `penalty` is a price in nepers of energy per
// squared row, and a ridge moves d rows only where that gains penalty d^2 over the columns it
// changes. Each column's energies depend on that column alone (and on the rows of the earlier
// ridges in it). Cells are divided by their column's largest component before they are squared,
// so no square overflows or underflows. Cells that are not finite (NaN from NaN in the signal)
// count as empty, so a ridge bridges a gap in a recording.
//
// Several ridges are found one after the other, strongest first: once a ridge is found, the
// cells within `num_bins` rows of it (in each column) count as empty for the ridges after it.
// Found so, a ridge follows whichever component is the strongest at the time: where two
// components' loudness crosses, the first ridge jumps from one to the other and the second ridge
// the other way. So, with a penalty, the ridges are then given back their components
// (link_ridges): wherever two ridges meet (change order or come within num_bins + 1 rows), the
// one whose course (its slope and row on either side) goes on as the other's after the meeting
// takes the other's label from there on.
// Each ridge then follows one component, through loudness crossings and through frequency
// crossings of components with different chirp rates; ridge 0 is the one the strongest path
// follows longest. Where the spectrum does not show the two apart (the wavelet transform blurs
// two chirps near their crossing, where a ridge sits between them or leaves for an empty row),
// a ridge that keeps one straight course on both sides of a meeting is held to it across. Without a penalty a ridge is each column's strongest row and has no course, so
// the ridges stay as found.
//
// A mode is the inverse of the transform restricted, in each column t, to the rows
// r_t - num_bins .. r_t + num_bins of its ridge (clipped to the spectrum), with the same row
// weights as ifsst or iwsst. Modes of ridges that come closer than 2 num_bins + 1 rows share
// those cells.
//
// Each function also reads a complex64 spectrum where it lies (a ComplexMatrixViewF): its
// energies are made in float32 (the programme's sums along the path stay in double), so the
// ridges follow the same rows as double's on clear components, and its modes are summed in
// float32 and returned as float, as the inverses of a complex64 spectrum are.
//
// Argument errors throw std::invalid_argument naming the value; failed allocations throw
// std::bad_alloc. Every function takes options.workers and gives the same result for any number
// of workers.
#pragma once

#include "quelm/options.hpp"
#include "quelm/types.hpp"

#include <cstdint>
#include <memory>

namespace quelm {

// Ridge rows: one row of the matrix per ridge, one column per spectrum column.
using RidgeRows = Eigen::Matrix<std::int64_t, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
// One signal (or one ridge's frequencies) per row of the matrix, one sample per column.
template <typename T>
using SignalRowsOf = Eigen::Matrix<T, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using SignalRows = SignalRowsOf<double>;
using SignalRowsF = SignalRowsOf<float>;  // the modes of a complex64 spectrum

// Rows on each side of a ridge that a mode takes in and that the next ridge may not use: wide
// enough for the few rows a squeezed component spreads over (a chirp in the FSST, a component
// between two rows of the WSST grid), narrow enough to keep components a dozen rows apart
// separate.
inline constexpr long default_ridge_bins = 4;

// The price of a jump, per squared row, in nepers of energy: about 1 keeps each ridge on its
// component through noise and through the places where two components' loudness or frequency
// cross, and 1 to 10 work alike on most recordings. 0 takes each column's strongest row, which
// hops between components of similar strength.
inline constexpr double default_ridge_penalty = 1.0;

struct RidgeResult {
    RidgeRows rows;          // num_ridges x N: each ridge's row in each column, strongest first
    SignalRows frequencies;  // num_ridges x N, Hz: frequencies[rows(j, t)], the rows' own
                             // (ridge_frequencies gives them finer than a row)
};

// The `num_ridges` strongest ridges of `spectrum`, whose row k lies at frequencies[k] (at least one
// ascending entry per row). Throws std::invalid_argument for a penalty that is negative or NaN
// (above 27.6 N, +infinity too, each ridge keeps to one row), num_ridges below 1, num_bins below
// 0, or more ridges than the rows allow: every ridge but the last takes 2 num_bins + 1 rows from
// the ones after it, so (num_ridges - 1) (2 num_bins + 1) + 1 rows are needed.
RidgeResult ridges(ComplexMatrixView spectrum, const Vector& frequencies,
                   double penalty = default_ridge_penalty, long num_ridges = 1,
                   long num_bins = default_ridge_bins, const Options& options = {});
// The same of a complex64 spectrum (the frequencies stay double).
RidgeResult ridges(ComplexMatrixViewF spectrum, const Vector& frequencies,
                   double penalty = default_ridge_penalty, long num_ridges = 1,
                   long num_bins = default_ridge_bins, const Options& options = {});

// The ridges of `rows` (one per row, as found one after the other, strongest first) given back
// their components. Two ridges meet where they change order or come within num_bins + 1 rows of
// each other (stretches of meeting closer than their own length, or than 64 columns, joined into
// one); on either side of each meeting the straight course of each ridge (the medians of its
// slopes and rows over up to 1024 columns, less the 64 next to the meeting and clipped at the
// other meetings of either ridge) is compared with the rows of both on the other side, as the
// median distance, at most 2 num_bins + 1 rows. A ridge that lies, after a meeting, farther than
// that from both courses (it left for an empty row where the spectrum does not show the two
// apart) makes the meeting reach to the pair's next one, if the ridges are back on those courses
// after it. When following the courses across, ridge to other ridge, is nearer by more than a
// row than keeping them, the two ridges trade labels from the column where they come closest.
// Then each labelled ridge is one component's, and they are ordered by the number of columns in
// which they hold the first ridge's row (most first, ties in order). Last, for each meeting of
// two labelled ridges (and reaching to the pair's next one where a ridge is lost after it): where
// one straight line holds a ridge's rows on both sides (its slope the median of the slopes from
// the columns of one side to those of the other, its median distance from the rows of each half
// of either side at most num_bins / 2), each stretch of the ridge more than a row off that line,
// between two columns on it, is redrawn straight between them (rounded to rows), unless the
// other ridge lies within a row of the redrawn rows in most of the stretch. A pure function of the rows: applied to the rows a
// RidgeTracker gives, ridge by ridge, it gives those of `ridges` (with a positive penalty).
// Throws std::invalid_argument for num_bins below 0.
RidgeRows link_ridges(const Eigen::Ref<const RidgeRows>& rows, long num_bins = default_ridge_bins);

// Each ridge's frequency in Hz in each column, finer than a row: the rate at which the phase of
// its mode turns. Both transforms keep each component's phase in its cells (the phase is centred
// on the column's sample), so z_t, the sum of the cells within num_bins rows of the ridge in
// column t (the mode before its real part is taken), turns by 2 pi f hop / sample_rate from one
// column to the next for a component of f Hz; the frequency in column t is the angle of
//
//     q_t = z_{t+1} conj(z_t) + z_t conj(z_{t-1})      (the one term that exists at either end)
//
// over 2 pi hop / sample_rate, counted from the advance of the ridge row's own frequency (so the
// whole turns a hop may hold are taken as the row has them), and held within the band of the
// mode's rows (from half a row below its first row to half a row above its last, within the
// axis). The squeezing puts a tone's energy into one row, so the rows alone place a component to
// within half a row; the phase places a tone or a slow chirp to a small fraction of one. Where
// q_t is 0 or not finite (no energy near the ridge) the frequency is the row's. Cells that are not
// finite are left out of the sums. `hop` is options.hop (the hop the spectrum was made with).
// Throws std::invalid_argument for what ifsst_modes refuses of the ridge rows and num_bins, a
// frequency axis with fewer entries than rows, a sample rate that is not finite and positive, or a
// hop below 1.
SignalRows ridge_frequencies(ComplexMatrixView spectrum, const Vector& frequencies,
                             const Eigen::Ref<const RidgeRows>& ridge_rows, double sample_rate,
                             long num_bins = default_ridge_bins, const Options& options = {});
// The same of a complex64 spectrum (the sums in double).
SignalRows ridge_frequencies(ComplexMatrixViewF spectrum, const Vector& frequencies,
                             const Eigen::Ref<const RidgeRows>& ridge_rows, double sample_rate,
                             long num_bins = default_ridge_bins, const Options& options = {});

// One row per spectrum column.
using RidgeRow = Eigen::Matrix<std::int64_t, 1, Eigen::Dynamic>;

// One ridge of a spectrum that arrives a block of columns at a time (a spectrum too long to be
// held, read block by block from a file or a chunked array), with the same rows as `ridges`
// gives on the whole spectrum.
//
// The programme of `ridges` keeps, for every cell, the row of the column before that the best
// path to the cell comes from. Paths from different rows never cross, so once the paths from the
// first and the last row of the newest column pass through one cell, every path does, and that
// cell and the columns before it are settled whatever comes after: push returns their rows
// (survivor paths merge). Only the columns not yet settled keep their back-pointers, so the
// memory is 4 R bytes per unsettled column, plus the block being pushed and O(R): it grows only
// while the paths disagree (a ridge through noise, or two components of near equal energy), and
// falls back each time they meet. Without a penalty each column is settled at once; with a
// penalty above the number of columns (one row for the whole ridge) nothing is settled before
// finish, which then returns every row, and the memory is O(R).
//
// Each column's energies depend on that column alone (see `ridges`), so one ridge takes one pass.
// Several ridges take several passes: ridge j is followed on a pass of its own, given with each
// block the rows of ridges 0 .. j-1 in the same columns; link_ridges of the rows of all passes
// then gives the rows of `ridges` (with a positive penalty; as found without one).
class RidgeTracker {
public:
    // A ridge over `columns` columns of `rows` rows. Throws std::invalid_argument for what
    // `ridges` refuses (penalty, num_bins), no rows, or negative columns.
    RidgeTracker(Eigen::Index rows, std::int64_t columns, double penalty,
                 long num_bins = default_ridge_bins);
    ~RidgeTracker();
    RidgeTracker(RidgeTracker&&) noexcept;
    RidgeTracker& operator=(RidgeTracker&&) noexcept;

    // Takes the next block of columns, with `earlier` (one row per ridge already found, the block's
    // columns; no rows for the first ridge) holding the rows of the earlier ridges, and returns
    // the rows of the columns settled by it, in order, following those returned before. Throws
    // std::invalid_argument for a block of the wrong number of rows, more columns than were
    // announced, or earlier rows that do not match the block or lie outside the rows.
    RidgeRow push(ComplexMatrixView block, const Eigen::Ref<const RidgeRows>& earlier);
    RidgeRow push(ComplexMatrixView block);
    // A complex64 block (its energies in float32, as ridges makes them). A ridge may mix blocks
    // of both precisions.
    RidgeRow push(ComplexMatrixViewF block, const Eigen::Ref<const RidgeRows>& earlier);
    RidgeRow push(ComplexMatrixViewF block);

    // The rows of the columns not yet returned, once every column has been pushed (throws
    // std::invalid_argument before that).
    RidgeRow finish();

    std::int64_t columns_pushed() const noexcept;
    std::int64_t columns_returned() const noexcept;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The mode of each ridge of `ridge_rows` (one per row, as RidgeResult::rows) in a spectrum made by
// fsst with `window`: row j is the ifsst of the rows within num_bins of ridge j in each column,
// with ifsst's row weights for the same options (options.fft_size when given, else the FFT length
// learnt from the rows). Throws std::invalid_argument for what ifsst refuses, ridge rows whose
// number of columns is not the spectrum's, a ridge row outside 0 .. R - 1, or num_bins below 0.
SignalRows ifsst_modes(ComplexMatrixView spectrum, const Vector& window,
                       const Eigen::Ref<const RidgeRows>& ridge_rows,
                       long num_bins = default_ridge_bins, const Options& options = {});
// The modes of a complex64 spectrum, summed in float32 (as ifsst of it).
SignalRowsF ifsst_modes(ComplexMatrixViewF spectrum, const Vector& window,
                        const Eigen::Ref<const RidgeRows>& ridge_rows,
                        long num_bins = default_ridge_bins, const Options& options = {});

// The same for a spectrum made by wsst, with the weights of iwsst (which follow the options), and
// its refusals (also of a row frequency that is not positive and finite).
// `frequencies` needs at least one ascending entry per row.
SignalRows iwsst_modes(ComplexMatrixView spectrum, const Vector& frequencies,
                       const Eigen::Ref<const RidgeRows>& ridge_rows,
                       long num_bins = default_ridge_bins, const Options& options = {});
SignalRowsF iwsst_modes(ComplexMatrixViewF spectrum, const Vector& frequencies,
                        const Eigen::Ref<const RidgeRows>& ridge_rows,
                        long num_bins = default_ridge_bins, const Options& options = {});

}  // namespace quelm
