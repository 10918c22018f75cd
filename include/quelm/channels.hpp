// Stacks of channels: the rows of a C x N matrix are C signals of N samples each (time along the
// rows, as a NumPy (C, N) array). Each channel's result is bit-identical to the transform of that
// channel alone; options.workers spreads the channels over threads.
#pragma once

#include "quelm/options.hpp"
#include "quelm/types.hpp"
#include "quelm/wsst.hpp"
#include "quelm/fsst.hpp"

#include <cstdint>
#include <functional>
#include <vector>

namespace quelm {

// Calls task(c, channel_options) once for every channel c in [0, channels). With at least as many
// channels as workers, the channels are spread over options.workers threads and each is computed
// on one (channel_options.workers = 1); with fewer, they run one after another, each on all the
// workers. The first exception thrown stops the others and reaches the caller. Throws
// std::invalid_argument for a workers value that Options refuses.
void for_each_channel(std::int64_t channels, const Options& options,
                      const std::function<void(std::int64_t, const Options&)>& task);

// A stack of float signals, one per row: each channel is transformed in float32, as
// fsst<float> and wsst<float> transform it alone.
using RealMatrixF = Eigen::MatrixXf;

std::vector<FsstResult> fsst_channels(const RealMatrix& signals, double sample_rate,
                                      const Vector& window, double threshold,
                                      const Options& options = {});
std::vector<FsstResultF> fsst_channels(const RealMatrixF& signals, double sample_rate,
                                       const Vector& window, double threshold,
                                       const Options& options = {});

std::vector<WsstResult> wsst_channels(const RealMatrix& signals, double sample_rate,
                                      const Wavelet& wavelet, int num_voices, double threshold,
                                      const Options& options = {});
std::vector<WsstResultF> wsst_channels(const RealMatrixF& signals, double sample_rate,
                                       const Wavelet& wavelet, int num_voices, double threshold,
                                       const Options& options = {});

}  // namespace quelm
