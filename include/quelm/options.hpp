// How a transform runs: the one options record every transform and inverse takes.
//
// Every field's default keeps the plain behaviour (one thread, the results documented for each
// transform), so `Options{}` and the overloads without options give the same results.
#pragma once

namespace quelm {

struct Options {
    // Threads, as in scipy.fft: 1 (the default) runs on the calling thread and starts no thread;
    // n > 1 uses n threads, the caller among them; -1 uses every core, -2 all but one, and so on.
    // 0 and values below minus the number of cores throw std::invalid_argument. Results are
    // bit-identical for every number of workers: each result cell is summed by one thread in one
    // fixed order.
    int workers = 1;
};

}  // namespace quelm
