/*
 * Runs one transform on each row of a signal matrix, a row being one channel, and returns the
 * results in row order. The public overloads fix the sample type and pass a plan factory to a
 * shared routine, which builds a single plan and lets all channels execute it. Threads go either
 * to the channels or to the work inside each channel, and the plan and the channel loop must
 * follow the same split, so both take it from one function with the same arguments.
 */
#include "quelm/channels.hpp"

#include "parallel.hpp"
#include "quelm/plans.hpp"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace quelm {

namespace {

// How `channels` channels share options.workers: spread over the threads, each on one, when
// there are at least as many channels as threads; else one after another, each on all of them.
struct ChannelSpread {
    Options channel;  // the options of each channel
    int threads;      // of the pool that runs the channels
};
// With 4 resolved threads, 8 channels give a pool of 4 and one worker per channel, while 3
// channels give a pool of 1 and 4 workers per channel. Either way the two levels multiply to the
// resolved count, so nesting them does not oversubscribe.
ChannelSpread spread_channels(std::int64_t channels, const Options& options) {
    const int threads = detail::resolve_workers(options.workers);
    const bool spread = channels >= threads && threads > 1;
    Options channel = options;
    channel.workers = spread ? 1 : threads;
    return {channel, spread ? threads : 1};
}

}  // namespace

// When the channels are spread, `task` is called from several threads at once and in no fixed
// order, so it must write only to what belongs to its channel.
void for_each_channel(std::int64_t channels, const Options& options,
                      const std::function<void(std::int64_t, const Options&)>& task) {
    const ChannelSpread spread = spread_channels(channels, options);
    detail::WorkerPool pool(spread.threads);
    detail::parallel_for(pool, channels, [&](std::int64_t c) { task(c, spread.channel); });
}

namespace {

// Each row of `signals` transformed by one plan, make_plan(options of each channel), made when
// there is a channel; the channels run as for_each_channel spreads them.
template <typename T, typename MakePlan>
auto channels_by_plan(const Eigen::Matrix<T, Eigen::Dynamic, Eigen::Dynamic>& signals,
                      const Options& options, const MakePlan& make_plan) {
    using Plan = decltype(make_plan(options));
    // All slots exist before the loop starts, so the vector never reallocates and each task can
    // fill its own element without a lock.
    std::vector<decltype(std::declval<const Plan&>().execute(VectorOf<T>()))> results(
        static_cast<std::size_t>(signals.rows()));
    // Stays empty for a matrix without rows: `make_plan` is then not called, and the result is an
    // empty vector.
    std::optional<Plan> plan;
    if (signals.rows() > 0) {
        plan.emplace(make_plan(spread_channels(signals.rows(), options).channel));
    }
    // The options handed to the task are ignored because the plan was already built with the same
    // ones.
    for_each_channel(signals.rows(), options, [&](std::int64_t c, const Options&) {
        // The matrix is column-major, so a row's samples lie rows() apart; the copy makes them
        // contiguous.
        const VectorOf<T> signal = signals.row(c).transpose();
        // Spread channels execute this one plan concurrently, so execute must not alter state
        // shared between calls.
        results[static_cast<std::size_t>(c)] = plan->execute(signal);
    });
    return results;
}

template <typename T>
std::vector<FsstResultOf<T>> fsst_channels_of(const Eigen::Matrix<T, Eigen::Dynamic,
                                                                  Eigen::Dynamic>& signals,
                                              double sample_rate, const Vector& window,
                                              double threshold, const Options& options) {
    return channels_by_plan(signals, options, [&](const Options& channel) {
        return FsstPlan<T>(sample_rate, window, threshold, channel);
    });
}

template <typename T>
std::vector<WsstResultOf<T>> wsst_channels_of(const Eigen::Matrix<T, Eigen::Dynamic,
                                                                  Eigen::Dynamic>& signals,
                                              double sample_rate, const Wavelet& wavelet,
                                              int num_voices, double threshold,
                                              const Options& options) {
    // Every channel has signals.cols() samples.
    return channels_by_plan(signals, options, [&](const Options& channel) {
        return WsstPlan<T>(sample_rate, wavelet, num_voices, signals.cols(), threshold, channel);
    });
}

}  // namespace

std::vector<FsstResult> fsst_channels(const RealMatrix& signals, double sample_rate,
                                      const Vector& window, double threshold,
                                      const Options& options) {
    return fsst_channels_of<double>(signals, sample_rate, window, threshold, options);
}

// Only the samples and results are single precision; the sample rate, window and threshold keep
// their double types.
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
