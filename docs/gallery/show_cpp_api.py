"""
The C++ API
===========

The core is a C++17 library with the same functions in the namespace ``quelm``. This program
(the one the tests build against an installed library, with ``find_package`` and with
pkg-config) makes the FSST of a 125 Hz tone and rebuilds it; then it makes a plan
(``quelm/plans.hpp``: ``FsstPlan``, ``StftPlan``, ``WsstPlan`` and ``CwtPlan``, in ``double`` or
``float``), which checks the settings and derives the grid, the windows and the FFT plans once,
and executes it on several tones, each giving what ``fsst`` gives. It is shown here, not run by
the gallery.

.. literalinclude:: ../../tests/consumer/main.cpp
   :language: cpp

Its ``CMakeLists.txt`` needs only ``find_package(quelm)``:

.. code-block:: cmake

   cmake_minimum_required(VERSION 3.15)
   project(app LANGUAGES CXX)
   find_package(quelm 0.1 REQUIRED)
   add_executable(app main.cpp)
   target_link_libraries(app PRIVATE quelm::quelm)

Build and install the library into a prefix, then configure the program against it:

.. code-block:: sh

   cmake -S . -B build/native -G Ninja -DCMAKE_BUILD_TYPE=Release
   cmake --build build/native
   cmake --install build/native --prefix "$HOME/opt/quelm" --component devel
   cmake -S app -B app/build -DCMAKE_PREFIX_PATH="$HOME/opt/quelm" && cmake --build app/build

Ridges and the modes along them, in C++:

.. code-block:: cpp

   quelm::RidgeResult found = quelm::ridges(result.spectrum, result.frequencies, 1.0, 2);
   quelm::SignalRows modes = quelm::ifsst_modes(result.spectrum, window, found.rows);

The headers under ``include/quelm/`` state the conventions next to each function; they are
those of the Python package (:doc:`../conventions`).
"""
