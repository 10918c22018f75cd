/*
 * Lets a transform be computed from a part of a signal: works out how many samples around a column
 * are needed, checks a part, and lays its samples out as the whole signal's transform would see
 * them. The halo functions take no samples, so a caller can use them first to decide which samples
 * to pass. Both layout functions turn a range of columns into a range of signal positions and
 * fetch these through part_samples, which applies the padding and throws when a needed sample was
 * not given.
 */
#include "quelm/parts.hpp"

#include "common.hpp"
#include "kernels.hpp"
#include "part_layout.hpp"
#include "wavelet_rows.hpp"
#include "wavelets.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace quelm {

namespace {

// Takes a half-open range and prints its last position as included: 3 and 7 give 3 .. 6.
std::string range_text(std::int64_t begin, std::int64_t end) {
    return std::to_string(begin) + " .. " + std::to_string(end - 1);
}

}  // namespace

// The two sides add up to window_length - 1, so with the column's own sample they cover the
// window. An even window leans to the left: length 4 gives 2 before and 1 after, length 5 gives 2
// and 2.
Halo fourier_halo(std::int64_t window_length) {
    if (window_length < 2) {
        throw std::invalid_argument("window must have at least 2 samples, got " +
                                    std::to_string(window_length));
    }
    return {window_length / 2, window_length - 1 - window_length / 2};
}

Halo wavelet_halo(std::int64_t total_length, double sample_rate, const Wavelet& wavelet,
                  int num_voices, const Options& options) {
    detail::require_valid_sample_rate(sample_rate);
    if (total_length < 0) {
        throw std::invalid_argument("total_length must not be negative, got " +
                                    std::to_string(total_length));
    }
    if (total_length == 0) return {};
    const Cwt transform(wavelet, num_voices);
    // The scales follow from the whole signal's length, not a part's, so the halo does not depend
    // on how the signal is divided.
    const Vector scales =
        compute_cwt_scales(detail::wavelet_grid_length(total_length, options), sample_rate,
                           num_voices, transform.omega0());
    // Frequency falls as scale grows, so the ascending scales give descending frequencies;
    // reversing them makes the ascending grid that wavelet_scale_range expects.
    const Vector grid = scales_to_frequencies(scales, sample_rate, transform.omega0()).reverse();
    const auto [first_row, last_row] = detail::band_rows(grid, grid.size(), options.freqrange);
    if (last_row < first_row) return {};
    const auto [first_scale, end_scale] =
        detail::wavelet_scale_range(scales, grid, first_row, last_row, wavelet, sample_rate);
    if (end_scale <= first_scale) return {};
    // The scales ascend, so the last one in the range has the widest wavelet and its reach covers
    // the others.
    const double reach = std::ceil(detail::wavelet_facts(wavelet).kernel_reach * scales[end_scale - 1]) + 1.0;
    // A slowly decaying wavelet (a Morse wavelet of small beta) can reach beyond what an int64
    // holds; any reach past the signal's length already means the whole signal, so the halo is
    // capped well inside the type instead of converting an out-of-range value.
    constexpr double most = 4611686018427387904.0;  // 2^62
    const std::int64_t halo = static_cast<std::int64_t>(std::min(reach, most));
    return {halo, halo};
}

void detail::require_valid_part(const Vector& samples, const SignalPart& part, Padding padding,
                                std::int64_t whole_columns) {
    if (part.total_length < 0) {
        throw std::invalid_argument("total_length must not be negative, got " +
                                    std::to_string(part.total_length));
    }
    // With 10 columns in the whole transform, 3 columns may start at 7 at the latest, and a part
    // of 0 columns may start at 10.
    if (part.first_column < 0 || part.columns < 0 ||
        part.first_column > whole_columns - part.columns) {
        throw std::invalid_argument("columns " + range_text(part.first_column,
                                                            part.first_column + part.columns) +
                                    " lie outside the whole transform's " +
                                    std::to_string(whole_columns) + " columns");
    }
    const std::int64_t end = part.offset + static_cast<std::int64_t>(samples.size());
    // Without samples the offset places nothing, so it is not checked.
    if (padding != Padding::periodic && samples.size() > 0 &&
        (part.offset < 0 || end > part.total_length)) {
        throw std::invalid_argument("samples at " + range_text(part.offset, end) +
                                    " reach beyond the signal's " +
                                    std::to_string(part.total_length) +
                                    " samples; only periodic padding reads beyond its ends");
    }
}

Vector detail::evenly_spaced_part(std::int64_t count, double high, std::int64_t first,
                                  std::int64_t size) {
    Vector values(std::max<std::int64_t>(size, 0));
    if (count == 1 && size > 0) values[0] = high;
    if (count < 2) return values;
    const double step = high / static_cast<double>(count - 1);
    for (std::int64_t i = 0; i < size; ++i) {
        const std::int64_t index = first + i;
        // The last entry is high itself, because the product could miss it by a rounding. With
        // count 5, high 2, first 3 and size 2, the step is 0.5 and the entries are 1.5 and 2.
        values[i] = index == count - 1 ? high : static_cast<double>(index) * step;
    }
    return values;
}

Vector detail::part_samples(const Vector& samples, const SignalPart& part, Padding padding,
                            std::int64_t begin, std::int64_t end, std::int64_t period,
                            std::int64_t lead) {
    const std::int64_t count = part.total_length;
    const std::int64_t given_end = part.offset + static_cast<std::int64_t>(samples.size());
    Vector out(std::max<std::int64_t>(end - begin, 0));
    for (std::int64_t p = begin; p < end; ++p) {
        std::int64_t position = p;
        // Periodic parts may carry the other end's samples beyond the true ends themselves.
        const bool given_as_is =
            padding == Padding::periodic && position >= part.offset && position < given_end;
        // With total_length 10, offset -2 and 5 samples, position -1 is read from samples[1];
        // wrapping it to 9 first would ask for a sample the part does not hold.
        if (given_as_is) {
            out[p - begin] = samples[p - part.offset];
            continue;
        }
        {
            if (period > 0) {
                // The remainder takes the sign of its left operand, so a negative one is lifted
                // into [0, period). With period 16 and lead 3, position -5 gives -2, then 14, and
                // ends as 11.
                std::int64_t r = (position + lead) % period;
                if (r < 0) r += period;
                position = r - lead;
            }
            position = padded_index(position, count, padding);
        }
        // A negative index from the padding stands for no sample at all and reads as zero.
        if (position < 0) {
            out[p - begin] = 0.0;
            continue;
        }
        if (position < part.offset || position >= given_end) {
            throw std::invalid_argument(
                "samples at " + range_text(part.offset, given_end) + " do not hold sample " +
                std::to_string(position) + ", which columns " +
                range_text(part.first_column, part.first_column + part.columns) +
                " read (they need positions " + range_text(begin, end) + ")");
        }
        out[p - begin] = samples[position - part.offset];
    }
    return out;
}

detail::FramedSamples detail::fourier_part_samples(const Vector& samples, const SignalPart& part,
                                                   Padding padding, std::int64_t window_length,
                                                   std::int64_t hop) {
    const Halo halo = fourier_halo(window_length);
    // Window 4, hop 2 and columns 3 and 4 have a halo of 2 and 1: begin is 4 and end is 10, so the
    // frames at 4 .. 7 and 6 .. 9 share one run.
    const std::int64_t begin = part.first_column * hop - halo.before;
    const std::int64_t end =
        part.columns == 0 ? begin
                          : (part.first_column + part.columns - 1) * hop + halo.after + 1;
    return {part_samples(samples, part, padding, begin, end), begin};
}

detail::PaddedSignal<> detail::wavelet_part_samples(const Vector& samples, const SignalPart& part,
                                                  Padding padding, std::int64_t hop,
                                                  std::int64_t halo) {
    const std::int64_t count = part.total_length;
    const bool periodic = padding == Padding::periodic;
    const auto [padded_length, lead] = periodic ? std::pair<long, long>{static_cast<long>(count), 0L}
                                                : wavelet_padding(static_cast<long>(count));
    const std::int64_t begin = part.first_column * hop - halo;
    const std::int64_t end =
        part.columns == 0 ? begin : (part.first_column + part.columns - 1) * hop + halo + 1;
    // A run as long as the padded signal gains nothing over the whole, so all samples are padded
    // as usual and the offset moves on to the part's first column. A periodic signal of 100
    // samples with a halo of 60 gets here with a single column, which needs 121.
    if (end - begin >= padded_length) {
        const Vector whole = part_samples(samples, part, padding, 0, count);
        PaddedSignal<> padded = pad_for_wavelets<double>(whole, padding);
        padded.offset += part.first_column * hop;
        return padded;
    }
    const std::int64_t needed = end - begin;
    const long length = wavelet_padding(static_cast<long>((needed + 1) / 2)).first;
    PaddedSignal<> local;
    // The run comes first and zeros fill the rest. Each column has its full halo inside the run,
    // so what the transform wraps around at the ends stays out of the columns' reach.
    local.samples = Vector::Zero(std::max<std::int64_t>(length, needed));
    local.samples.head(needed) = periodic ? part_samples(samples, part, padding, begin, end)
                                          : part_samples(samples, part, padding, begin, end,
                                                         padded_length, lead);
    // The run starts halo samples before the first column's own sample.
    local.offset = halo;
    return local;
}

}  // namespace quelm
