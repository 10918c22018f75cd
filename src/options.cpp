/*
 * Exposes the internal worker-count resolution and runs the worker, hop and band checks on a
 * forward transform's options.
 */
#include "quelm/options.hpp"

#include "common.hpp"
#include "parallel.hpp"


namespace quelm {

int resolve_workers(int workers) { return detail::resolve_workers(workers); }

void check_forward_options(const Options& options) {
    detail::resolve_workers(options.workers);
    detail::require_valid_hop(options);
    detail::require_valid_band(options.freqrange);
}

}  // namespace quelm
