#include "kernels.hpp"

namespace quelm::detail {

void weighted_row_sum(const ComplexMatrixView& spectrum, Eigen::Index first_row,
                      const Vector& weights, double* out, WorkerPool& pool) {
    const Eigen::Index count = weights.size();
    const Eigen::Index cols = spectrum.cols();
    if (cols == 0) return;
    if (count == 0) {
        std::fill(out, out + cols, 0.0);
        return;
    }
    // Blocks of columns a multiple of 8 wide, with a cancellation check before each.
    const Eigen::Index block = (columns_per_poll(count) + 7) / 8 * 8;
    const std::int64_t blocks = (cols + block - 1) / block;
    parallel_for(pool, blocks, [&](std::int64_t b) {
        poll_cancellation();
        const Eigen::Index start = b * block;
        const Eigen::Index width = std::min(block, cols - start);
        for (Eigen::Index t = start; t < start + width; ++t) {
            const std::complex<double>* column = spectrum.col(t).data() + first_row;
            double sum = 0.0;
            for (Eigen::Index k = 0; k < count; ++k) sum += weights[k] * column[k].real();
            out[t] = sum;
        }
    });
}

}  // namespace quelm::detail
