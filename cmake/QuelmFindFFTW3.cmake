# FFTW3 in double and single precision as the imported target FFTW3::fftw3 (both libraries).
# Found with pkg-config where it answers (Debian's libfftw3-dev ships .pc files and no CMake
# config), else by its header and libraries (a conda environment, a prefix on CMAKE_PREFIX_PATH).
# Missing, it stops with one line naming the packages that provide it.
if(NOT TARGET FFTW3::fftw3)
    find_package(PkgConfig QUIET)
    if(PKG_CONFIG_FOUND)
        pkg_check_modules(QUELM_FFTW3 QUIET IMPORTED_TARGET fftw3)
        pkg_check_modules(QUELM_FFTW3F QUIET IMPORTED_TARGET fftw3f)
    endif()
    if(QUELM_FFTW3_FOUND AND QUELM_FFTW3F_FOUND)
        set(QUELM_FFTW3_LINK PkgConfig::QUELM_FFTW3 PkgConfig::QUELM_FFTW3F)
    else()
        find_path(QUELM_FFTW3_INCLUDE_DIR fftw3.h)
        find_library(QUELM_FFTW3_LIBRARY fftw3)
        find_library(QUELM_FFTW3F_LIBRARY fftw3f)
        if(NOT QUELM_FFTW3_INCLUDE_DIR OR NOT QUELM_FFTW3_LIBRARY OR NOT QUELM_FFTW3F_LIBRARY)
            message(FATAL_ERROR " quelm needs FFTW 3 in double and single precision (fftw3.h, "
                "libfftw3, libfftw3f): install libfftw3-dev (Debian) or fftw (conda)")
        endif()
        set(QUELM_FFTW3_LINK ${QUELM_FFTW3_LIBRARY} ${QUELM_FFTW3F_LIBRARY})
    endif()
    add_library(FFTW3::fftw3 INTERFACE IMPORTED)
    set_target_properties(FFTW3::fftw3 PROPERTIES INTERFACE_LINK_LIBRARIES "${QUELM_FFTW3_LINK}")
    if(QUELM_FFTW3_INCLUDE_DIR)
        set_target_properties(FFTW3::fftw3 PROPERTIES
            INTERFACE_INCLUDE_DIRECTORIES "${QUELM_FFTW3_INCLUDE_DIR}")
    endif()
    unset(QUELM_FFTW3_LINK)
endif()
