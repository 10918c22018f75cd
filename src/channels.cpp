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

std::vector<FsstResult> fsst_channels(const RealMatrix& signals, double sample_rate,
                                      const Vector& window, double threshold,
                                      const Options& options) {
    std::vector<FsstResult> results(static_cast<std::size_t>(signals.rows()));
    for_each_channel(signals.rows(), options, [&](std::int64_t c, const Options& channel) {
        const Vector signal = signals.row(c).transpose();
        results[static_cast<std::size_t>(c)] =
            fsst(signal, sample_rate, window, threshold, channel);
    });
    return results;
}

std::vector<WsstResult> wsst_channels(const RealMatrix& signals, double sample_rate,
                                      const Wavelet& wavelet, int num_voices, double threshold,
                                      const Options& options) {
    std::vector<WsstResult> results(static_cast<std::size_t>(signals.rows()));
    for_each_channel(signals.rows(), options, [&](std::int64_t c, const Options& channel) {
        const Vector signal = signals.row(c).transpose();
        results[static_cast<std::size_t>(c)] =
            wsst(signal, sample_rate, wavelet, num_voices, threshold, channel);
    });
    return results;
}

}  // namespace quelm
