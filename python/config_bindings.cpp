// What quelm.show_config reports about the build and the machine: the versions it was built
// with, the FFTW it runs on, the SIMD instructions compiled in and those the CPU offers, the
// workers available.
#include "adapters.hpp"

#include "quelm/options.hpp"

#include <fftw3.h>

#include <string>
#include <utility>
#include <vector>

namespace quelm::python {

namespace {

// The instruction sets the compiler was allowed to use for the whole build (-march and
// friends): the baseline every machine running this build must have.
std::vector<std::string> simd_baseline() {
    std::vector<std::string> found;
#if defined(__SSE__)
    found.emplace_back("SSE");
#endif
#if defined(__SSE2__)
    found.emplace_back("SSE2");
#endif
#if defined(__SSE3__)
    found.emplace_back("SSE3");
#endif
#if defined(__SSSE3__)
    found.emplace_back("SSSE3");
#endif
#if defined(__SSE4_1__)
    found.emplace_back("SSE41");
#endif
#if defined(__SSE4_2__)
    found.emplace_back("SSE42");
#endif
#if defined(__AVX__)
    found.emplace_back("AVX");
#endif
#if defined(__FMA__)
    found.emplace_back("FMA3");
#endif
#if defined(__AVX2__)
    found.emplace_back("AVX2");
#endif
#if defined(__AVX512F__)
    found.emplace_back("AVX512F");
#endif
#if defined(__ARM_NEON)
    found.emplace_back("NEON");
#endif
    return found;
}

// The instruction sets this CPU offers, of those the baseline names (x86 only: elsewhere the
// baseline is all that is known).
std::vector<std::string> simd_found() {
    std::vector<std::string> found;
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
    __builtin_cpu_init();
    const std::pair<const char*, int> features[] = {
        {"SSE", __builtin_cpu_supports("sse")},       {"SSE2", __builtin_cpu_supports("sse2")},
        {"SSE3", __builtin_cpu_supports("sse3")},     {"SSSE3", __builtin_cpu_supports("ssse3")},
        {"SSE41", __builtin_cpu_supports("sse4.1")},  {"SSE42", __builtin_cpu_supports("sse4.2")},
        {"AVX", __builtin_cpu_supports("avx")},       {"FMA3", __builtin_cpu_supports("fma")},
        {"AVX2", __builtin_cpu_supports("avx2")},     {"AVX512F", __builtin_cpu_supports("avx512f")},
    };
    for (const auto& [name, supported] : features) {
        if (supported) found.emplace_back(name);
    }
#else
    found = simd_baseline();
#endif
    return found;
}

py::list names(const std::vector<std::string>& values) {
    py::list list;
    for (const std::string& value : values) list.append(value);
    return list;
}

}  // namespace

void register_config(py::module_& module) {
    module.def("_config", [] {
        py::dict config;
        config["version"] = QUELM_VERSION;
        config["fftw_double"] = std::string(fftw_version);
        config["fftw_single"] = std::string(fftwf_version);
        config["simd_baseline"] = names(simd_baseline());
        config["simd_found"] = names(simd_found());
        config["workers"] = quelm::resolve_workers(-1);
        config["python"] = PY_VERSION;
        config["numpy"] = QUELM_BUILD_NUMPY;
#if defined(__clang__)
        config["compiler"] = "Clang " __clang_version__;
#elif defined(__GNUC__)
        config["compiler"] = "GCC " __VERSION__;
#else
        config["compiler"] = "unknown";
#endif
        config["cplusplus"] = static_cast<long>(__cplusplus);
        return config;
    });
}

}  // namespace quelm::python
