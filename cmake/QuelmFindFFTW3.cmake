# FFTW3 in double and single precision as the imported target FFTW3::fftw3 (both libraries),
# found with pkg-config: Debian's libfftw3-dev ships both and no CMake config.
if(NOT TARGET FFTW3::fftw3)
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(QUELM_FFTW3 REQUIRED IMPORTED_TARGET fftw3)
    pkg_check_modules(QUELM_FFTW3F REQUIRED IMPORTED_TARGET fftw3f)
    add_library(FFTW3::fftw3 INTERFACE IMPORTED)
    set_target_properties(FFTW3::fftw3 PROPERTIES
        INTERFACE_LINK_LIBRARIES "PkgConfig::QUELM_FFTW3;PkgConfig::QUELM_FFTW3F")
endif()
