/*
 * Computes a weighted sum of consecutive spectrum rows, giving one real sample per column, with
 * blocks of columns shared out over a worker pool.
 */
#include "kernels.hpp"

namespace quelm::detail {

template <typename T>
VectorOf<T> weighted_row_sum(const ComplexMatrixViewOf<T>& spectrum, Eigen::Index first_row,
                             const Vector& weights, int workers) {
    const Eigen::Index count = weights.size();
    const Eigen::Index cols = spectrum.cols();
    VectorOf<T> out = VectorOf<T>::Zero(cols);
    if (cols == 0 || count == 0) return out;
    // Blocks of columns a multiple of 8 wide, with a cancellation check before each.
    const Eigen::Index block = (columns_per_poll(count) + 7) / 8 * 8;
    // Rounds up so a partial last block is counted: 20 columns in blocks of 8 give 3, the last 4
    // wide.
    const std::int64_t blocks = (cols + block - 1) / block;
    const VectorOf<T> rounded = weights.cast<T>();
    WorkerPool pool(workers);
    parallel_for(pool, blocks, [&](std::int64_t b) {
        poll_cancellation();
        const Eigen::Index start = b * block;
        const Eigen::Index width = std::min(block, cols - start);
        for (Eigen::Index t = start; t < start + width; ++t) {
            // Reads down the column by raw pointer, so first_row + count must not exceed the
            // spectrum's rows.
            const std::complex<T>* column = spectrum.col(t).data() + first_row;
            T sum = 0;
            for (Eigen::Index k = 0; k < count; ++k) sum += rounded[k] * column[k].real();
            // Blocks cover disjoint columns, so threads write separate elements and need no lock.
            out[t] = sum;
        }
    });
    return out;
}

// The template's body is visible only here, so other precisions need their own instantiation.
template VectorOf<double> weighted_row_sum<double>(const ComplexMatrixViewOf<double>&,
                                                   Eigen::Index, const Vector&, int);
template VectorOf<float> weighted_row_sum<float>(const ComplexMatrixViewOf<float>&, Eigen::Index,
                                                 const Vector&, int);

}  // namespace quelm::detail
