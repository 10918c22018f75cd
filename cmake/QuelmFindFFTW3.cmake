# FFTW3 (double precision) as the imported target FFTW3::fftw3, found with pkg-config: Debian's
# libfftw3-dev ships no CMake config.
if(NOT TARGET FFTW3::fftw3)
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(QUELM_FFTW3 REQUIRED IMPORTED_TARGET fftw3)
    add_library(FFTW3::fftw3 INTERFACE IMPORTED)
    set_target_properties(FFTW3::fftw3 PROPERTIES INTERFACE_LINK_LIBRARIES PkgConfig::QUELM_FFTW3)
endif()
