// The whole native interface of the library, without FFTW: the process-wide FFT plan cache, whose
// declarations need <fftw3.h>, has its own header, quelm/fft.hpp.
#pragma once

#include "quelm/channels.hpp"
#include "quelm/cwt.hpp"
#include "quelm/fsst.hpp"
#include "quelm/options.hpp"
#include "quelm/parts.hpp"
#include "quelm/plain.hpp"
#include "quelm/plans.hpp"
#include "quelm/ridges.hpp"
#include "quelm/types.hpp"
#include "quelm/windows.hpp"
#include "quelm/wsst.hpp"
