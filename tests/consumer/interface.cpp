// The library's interface stands on its own: a program that includes it does not get FFTW's
// header (only quelm/fft.hpp, the plan cache, brings it in).
#include <quelm/quelm.hpp>

#ifdef FFTW3_H
#error "quelm/quelm.hpp includes <fftw3.h>"
#endif
