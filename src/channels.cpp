#include "quelm/channels.hpp"

#include "parallel.hpp"

#include <algorithm>

namespace quelm {

void for_each_channel(std::int64_t channels, const Options& options,
                      const std::function<void(std::int64_t, const Options&)>& task) {
    const int threads = detail::resolve_workers(options.workers);
    const bool spread = channels >= threads && threads > 1;
    Options channel_options = options;
    channel_options.workers = spread ? 1 : threads;
    detail::WorkerPool pool(spread ? threads : 1);
    detail::parallel_for(pool, channels,
                         [&](std::int64_t c) { task(c, channel_options); });
}

namespace {

template <typename T>
std::vector<FsstResultOf<T>> fsst_channels_of(const Eigen::Matrix<T, Eigen::Dynamic,
                                                                  Eigen::Dynamic>& signals,
                                              double sample_rate, const Vector& window,
                                              double threshold, const Options& options) {
    std::vector<FsstResultOf<T>> results(static_cast<std::size_t>(signals.rows()));
    for_each_channel(signals.rows(), options, [&](std::int64_t c, const Options& channel) {
        const VectorOf<T> signal = signals.row(c).transpose();
        results[static_cast<std::size_t>(c)] =
            fsst<T>(signal, sample_rate, window, threshold, channel);
    });
    return results;
}

template <typename T>
std::vector<WsstResultOf<T>> wsst_channels_of(const Eigen::Matrix<T, Eigen::Dynamic,
                                                                  Eigen::Dynamic>& signals,
                                              double sample_rate, const Wavelet& wavelet,
                                              int num_voices, double threshold,
                                              const Options& options) {
    std::vector<WsstResultOf<T>> results(static_cast<std::size_t>(signals.rows()));
    for_each_channel(signals.rows(), options, [&](std::int64_t c, const Options& channel) {
        const VectorOf<T> signal = signals.row(c).transpose();
        results[static_cast<std::size_t>(c)] =
            wsst<T>(signal, sample_rate, wavelet, num_voices, threshold, channel);
    });
    return results;
}

}  // namespace

std::vector<FsstResult> fsst_channels(const RealMatrix& signals, double sample_rate,
                                      const Vector& window, double threshold,
                                      const Options& options) {
    return fsst_channels_of<double>(signals, sample_rate, window, threshold, options);
}

std::vector<FsstResultF> fsst_channels(const RealMatrixF& signals, double sample_rate,
                                       const Vector& window, double threshold,
                                       const Options& options) {
    return fsst_channels_of<float>(signals, sample_rate, window, threshold, options);
}

std::vector<WsstResult> wsst_channels(const RealMatrix& signals, double sample_rate,
                                      const Wavelet& wavelet, int num_voices, double threshold,
                                      const Options& options) {
    return wsst_channels_of<double>(signals, sample_rate, wavelet, num_voices, threshold,
                                    options);
}

std::vector<WsstResultF> wsst_channels(const RealMatrixF& signals, double sample_rate,
                                       const Wavelet& wavelet, int num_voices, double threshold,
                                       const Options& options) {
    return wsst_channels_of<float>(signals, sample_rate, wavelet, num_voices, threshold,
                                   options);
}

}  // namespace quelm
