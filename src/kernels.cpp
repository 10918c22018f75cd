#include "kernels.hpp"

namespace quelm::detail {

template <typename T>
void weighted_row_sum(const ComplexMatrixViewOf<T>& spectrum, Eigen::Index first_row,
                      const Vector& weights, T* out, WorkerPool& pool) {
    const Eigen::Index count = weights.size();
    const Eigen::Index cols = spectrum.cols();
    if (cols == 0) return;
    if (count == 0) {
        std::fill(out, out + cols, T(0));
        return;
    }
    // Blocks of columns a multiple of 8 wide, with a cancellation check before each.
    const Eigen::Index block = (columns_per_poll(count) + 7) / 8 * 8;
    const std::int64_t blocks = (cols + block - 1) / block;
    const VectorOf<T> rounded = weights.cast<T>();
    parallel_for(pool, blocks, [&](std::int64_t b) {
        poll_cancellation();
        const Eigen::Index start = b * block;
        const Eigen::Index width = std::min(block, cols - start);
        for (Eigen::Index t = start; t < start + width; ++t) {
            const std::complex<T>* column = spectrum.col(t).data() + first_row;
            T sum = 0;
            for (Eigen::Index k = 0; k < count; ++k) sum += rounded[k] * column[k].real();
            out[t] = sum;
        }
    });
}

template void weighted_row_sum<double>(const ComplexMatrixViewOf<double>&, Eigen::Index,
                                       const Vector&, double*, WorkerPool&);
template void weighted_row_sum<float>(const ComplexMatrixViewOf<float>&, Eigen::Index,
                                      const Vector&, float*, WorkerPool&);

}  // namespace quelm::detail
