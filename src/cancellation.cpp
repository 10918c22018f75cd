// Cancellation checks and progress reports: installed per thread by a caller, polled by the
// transforms between blocks of work.
#include "quelm/types.hpp"

#include "common.hpp"

#include <algorithm>
#include <utility>

namespace quelm {

namespace {
thread_local CancellationCheck current_check;
thread_local ProgressReport current_report;
}  // namespace

CancellationScope::CancellationScope(CancellationCheck check)
    : previous_(std::exchange(current_check, std::move(check))) {}

CancellationScope::~CancellationScope() { current_check = std::move(previous_); }

ProgressScope::ProgressScope(ProgressReport report)
    : previous_(std::exchange(current_report, std::move(report))) {}

ProgressScope::~ProgressScope() { current_report = std::move(previous_); }

const ProgressReport* detail::current_progress_report() {
    return current_report ? &current_report : nullptr;
}

Eigen::Index detail::columns_per_poll(Eigen::Index work_per_column) {
    constexpr Eigen::Index steps_per_poll = Eigen::Index{1} << 18;
    return std::max<Eigen::Index>(1, steps_per_poll / std::max<Eigen::Index>(1, work_per_column));
}

void detail::poll_cancellation() {
    if (current_check && current_check()) throw Cancelled{};
}

}  // namespace quelm
