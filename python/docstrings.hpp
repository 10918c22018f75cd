// The runtime docstrings: the numpydoc text that help() and IPython's `?` show, the same text as
// the stubs in quelm-stubs (a test compares them).
#pragma once

namespace quelm::python::docs {

inline constexpr const char* fsst = "Compute the Fourier Synchrosqueezed Transform";
inline constexpr const char* ifsst = "Inverse FSST";
inline constexpr const char* ifsst_band = "Inverse FSST band";
inline constexpr const char* stft = "stft";
inline constexpr const char* wsst = "Compute the Wavelet Synchrosqueezed Transform";
inline constexpr const char* iwsst = "iwsst";
inline constexpr const char* iwsst_band = "iwsst band";
inline constexpr const char* cwt = "cwt";

}  // namespace quelm::python::docs
