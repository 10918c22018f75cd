// How a part's samples are laid out for a transform, and the checks of a part.
#pragma once

#include "quelm/parts.hpp"

#include <cstdint>
#include <utility>

namespace quelm {

namespace detail {
// The whole signal's samples at positions [begin, end) as a transform of `padding` sees them
// (never transform_default here), read from a part's samples. `period` and `lead` describe a
// padded circular transform: position p is first reduced to ((p + lead) mod period) - lead (the
// padded wavelet transforms); period 0 means no such reduction (the Fourier frames, which read
// the padding directly). Throws std::invalid_argument when a position needed is not among the
// samples.
Vector part_samples(const Vector& samples, const SignalPart& part, Padding padding,
                    std::int64_t begin, std::int64_t end, std::int64_t period = 0,
                    std::int64_t lead = 0);

// The samples the frames of a part's columns read (a window of `window_length` samples, a frame
// every `hop`, the whole signal's padding at its true ends), laid out in one run from the first
// frame's first sample, which lies at `begin` of the whole signal.
struct FramedSamples {
    Vector samples;
    std::int64_t begin;
};
FramedSamples fourier_part_samples(const Vector& samples, const SignalPart& part,
                                   Padding padding, std::int64_t window_length,
                                   std::int64_t hop);

// The scales of the ascending `scales` (first, end) whose wavelets reach the rows first_row ..
// last_row of the ascending frequency grid `grid` of `total_rows` rows: those wsst computes.
std::pair<Eigen::Index, Eigen::Index> wavelet_scale_range(const Vector& scales, const Vector& grid,
                                                          Eigen::Index first_row,
                                                          Eigen::Index last_row,
                                                          const Wavelet& wavelet,
                                                          double sample_rate);

// Entries first .. first + size - 1 of evenly_spaced(count, high) (types.hpp), bit for bit.
Vector evenly_spaced_part(std::int64_t count, double high, std::int64_t first, std::int64_t size);

// Checks the part against a whole transform of `whole_columns` columns.
void require_valid_part(const Vector& samples, const SignalPart& part, Padding padding,
                        std::int64_t whole_columns);
}  // namespace detail

}  // namespace quelm
