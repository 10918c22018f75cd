# Installs the library from its build tree into a scratch prefix, then configures, builds and
# runs the consumer project against that prefix twice: found with find_package, and found with
# pkg-config. Each must report EXPECTED_VERSION.
set(prefix "${WORK_DIR}/prefix")
file(REMOVE_RECURSE "${WORK_DIR}")

function(run)
    execute_process(COMMAND ${ARGV} RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "failed (${status}): ${ARGV}")
    endif()
endfunction()

run(${CMAKE_COMMAND} --install "${QUELM_BUILD_DIR}" --prefix "${prefix}" --component devel)
foreach(pkg_config OFF ON)
    set(tree "${WORK_DIR}/build-pkg-config-${pkg_config}")
    run(${CMAKE_COMMAND} -S "${CONSUMER_SOURCE_DIR}" -B "${tree}" -G "${GENERATOR}"
        -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_TYPE=Release
        -DQUELM_WITH_PKG_CONFIG=${pkg_config} -DEXPECTED_VERSION=${EXPECTED_VERSION})
    run(${CMAKE_COMMAND} --build "${tree}")
    run("${tree}/consumer")
endforeach()
