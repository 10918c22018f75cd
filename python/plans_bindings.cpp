// The core's plans for the package's transform objects: made once from an object's settings
// (checked as the free entries check them) and executed on many signals, so that a call pays
// only for its signal. A plan executed gives the free entry's result bit for bit.
#include "arrays.hpp"

#include "quelm/plans.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace quelm::python {

namespace {

// The precision a plan maker is asked for.
template <typename T>
struct Tag {
    using type = T;
};

// The plans of one precision: the one made with the settings' workers, and (made on first need)
// the one of a single worker that each channel of a stack spread over the workers runs on, as
// for_each_channel hands it options with workers = 1.
template <typename Plan>
class Plans {
public:
    template <typename Make>
    Plans(const Options& options, Make make)
        : all_(make(options)), make_one_([options, make] {
              Options one = options;
              one.workers = 1;
              return make(one);
          }) {}

    // The plan made with the settings' workers.
    const Plan& all() const noexcept { return all_; }

    // The plan of a channel run with `workers` threads. Safe without the interpreter lock.
    const Plan& for_workers(int workers) const {
        if (workers != 1 || all_.options().workers == 1) return all_;
        std::call_once(once_, [this] { one_.emplace(make_one_()); });
        return *one_;
    }

private:
    Plan all_;
    std::function<Plan()> make_one_;
    mutable std::once_flag once_;
    mutable std::optional<Plan> one_;
};

// A transform's plans in the precision its dtype asks for, and what its call hands the
// channels' loop.
template <template <typename> class Plan, bool WithScales>
class PlanBinding {
public:
    template <typename Make>
    PlanBinding(const Options& options, ResultType type, Make make)
        : options_(options), type_(type) {
        if (type == ResultType::complex128) {
            double_.emplace(options, [make](const Options& o) { return make(Tag<double>(), o); });
        } else {
            single_.emplace(options, [make](const Options& o) { return make(Tag<float>(), o); });
        }
    }

    // The core entry's result for `signal_object` (one signal or a stack, time last).
    py::tuple execute(const ArrayLike& signal_object, const py::object& progress,
                      const py::object& out) const {
        const ProgressScope progress_scope(progress_report(progress));
        const Signals signals(signal_object);
        const auto compute = [this](const auto& signal, const Options& channel_options,
                                    const auto& into) {
            using T = typename std::decay_t<decltype(signal)>::Scalar;
            const auto& plan = plans<T>().for_workers(channel_options.workers);
            auto result = plan.execute(signal, into);
            if constexpr (WithScales) {
                return Axes{std::move(result.frequencies), std::move(result.times),
                            std::move(result.scales)};
            } else {
                return Axes{std::move(result.frequencies), std::move(result.times), Vector()};
            }
        };
        return transform_channels(signals, options_, type_, WithScales, compute, compute, out,
                                  shape(signals.length()));
    }

private:
    // Each channel's spectrum for signals of `length` samples (a wavelet plan refuses another
    // length before it writes any).
    SpectrumShape shape(Eigen::Index length) const {
        if (double_) {
            return {double_->all().rows(), static_cast<Eigen::Index>(double_->all().columns(length))};
        }
        return {single_->all().rows(), static_cast<Eigen::Index>(single_->all().columns(length))};
    }

    template <typename T>
    const Plans<Plan<T>>& plans() const {
        if constexpr (std::is_same_v<T, double>) {
            return *double_;
        } else {
            return *single_;
        }
    }

    Options options_;
    ResultType type_;
    std::optional<Plans<Plan<double>>> double_;
    std::optional<Plans<Plan<float>>> single_;
};

using FsstPlanBinding = PlanBinding<FsstPlan, false>;
using StftPlanBinding = PlanBinding<StftPlan, false>;
using WsstPlanBinding = PlanBinding<WsstPlan, false>;
using CwtPlanBinding = PlanBinding<CwtPlan, true>;

// Each maker takes the core entry's arguments after the signal, in its order and checked as it
// checks them (the wavelet plans first take the signal's length).
std::unique_ptr<FsstPlanBinding> make_fsst_plan(double sample_rate, const ArrayLike& window_object,
                                                std::optional<double> threshold,
                                                const py::dict& options_given,
                                                const DTypeLike& dtype) {
    const Vector window = read_vector(window_object, "window");
    const Options options = read_options(options_given);
    const ResultType type = read_result_type(dtype);
    return std::make_unique<FsstPlanBinding>(
        options, type, [sample_rate, window, threshold](auto tag, const Options& o) {
            using T = typename decltype(tag)::type;
            return FsstPlan<T>(sample_rate, window, threshold, o);
        });
}

std::unique_ptr<StftPlanBinding> make_stft_plan(double sample_rate, const ArrayLike& window_object,
                                                const py::dict& options_given,
                                                const DTypeLike& dtype) {
    const Vector window = read_vector(window_object, "window");
    const Options options = read_options(options_given);
    const ResultType type = read_result_type(dtype);
    return std::make_unique<StftPlanBinding>(
        options, type, [sample_rate, window](auto tag, const Options& o) {
            using T = typename decltype(tag)::type;
            return StftPlan<T>(sample_rate, window, o);
        });
}

std::unique_ptr<WsstPlanBinding> make_wsst_plan(std::int64_t length, double sample_rate,
                                                const py::object& wavelet, int num_voices,
                                                std::optional<double> threshold,
                                                const py::dict& options_given,
                                                const DTypeLike& dtype) {
    const Wavelet type = wavelet_from_object(wavelet);
    const Options options = read_options(options_given);
    const ResultType result_type = read_result_type(dtype);
    return std::make_unique<WsstPlanBinding>(
        options, result_type,
        [sample_rate, type, num_voices, length, threshold](auto tag, const Options& o) {
            using T = typename decltype(tag)::type;
            return WsstPlan<T>(sample_rate, type, num_voices, length, threshold, o);
        });
}

std::unique_ptr<CwtPlanBinding> make_cwt_plan(std::int64_t length, double sample_rate,
                                              const py::object& wavelet, int num_voices,
                                              const py::dict& options_given,
                                              const DTypeLike& dtype) {
    const Wavelet type = wavelet_from_object(wavelet);
    const Options options = read_options(options_given);
    const ResultType result_type = read_result_type(dtype);
    return std::make_unique<CwtPlanBinding>(
        options, result_type, [sample_rate, type, num_voices, length](auto tag, const Options& o) {
            using T = typename decltype(tag)::type;
            return CwtPlan<T>(sample_rate, type, num_voices, length, o);
        });
}

template <typename Binding, typename Make>
void define_plan(py::module_& module, const char* name, Make make) {
    py::class_<Binding>(module, name)
        .def(py::init(make))
        .def("execute", &Binding::execute, py::arg("signal"), py::arg("progress"),
             py::arg("out"));
}

}  // namespace

// Private to the package: its transform objects keep one per precision (the wavelet ones per
// signal length) and run their calls on it. Every argument is positional and checked, as the
// core entries take them; a plan made with workers below 1 resolves them when it is made.
void register_plans(py::module_& module) {
    define_plan<FsstPlanBinding>(module, "_FsstPlan", &make_fsst_plan);
    define_plan<StftPlanBinding>(module, "_StftPlan", &make_stft_plan);
    define_plan<WsstPlanBinding>(module, "_WsstPlan", &make_wsst_plan);
    define_plan<CwtPlanBinding>(module, "_CwtPlan", &make_cwt_plan);
}

}  // namespace quelm::python
