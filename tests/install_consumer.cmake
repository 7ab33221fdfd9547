# cmake -DBUILD_DIR=<build> -DCONFIG=<config> -DWORK_DIR=<dir> -DCONSUMER_DIR=<tests/consumer>
#       -DGENERATOR=<generator> -DCC=<c compiler> -DCXX=<compiler>
#       [-DTOOLCHAIN_FILE=<file> -DEMULATOR=<command>] -P install_consumer.cmake
# Installs the build into a fresh prefix under WORK_DIR, checks the installed layout, then
# configures, builds and runs the consumer project against that prefix alone, and last
# builds and runs the same C11 program with the flags that pkg-config gives. A cross build
# passes its toolchain file, with which the consumer is configured too (the prefix joins the
# toolchain's find roots, where the packages are looked for), and its emulator, which runs it.
cmake_minimum_required(VERSION 3.20)
set(prefix "${WORK_DIR}/prefix")
set(consumer_build "${WORK_DIR}/build")
file(REMOVE_RECURSE "${WORK_DIR}")
set(cross "")
if(TOOLCHAIN_FILE)
  set(cross "-DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE}" "-DCMAKE_FIND_ROOT_PATH=${prefix}")
endif()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    list(JOIN ARGN " " line)
    message(FATAL_ERROR "failed (${rc}): ${line}")
  endif()
endfunction()

run("${CMAKE_COMMAND}" --install "${BUILD_DIR}" --config "${CONFIG}" --prefix "${prefix}")

foreach(f IN ITEMS bin/beacon_symbols bin/divider_params bin/tone_plan include/wspr/wspr.h
                   include/wspr/fields.h lib/libwspr.a lib/pkgconfig/wspr.pc
                   lib/cmake/wspr/wsprConfig.cmake lib/cmake/wspr/wsprConfigVersion.cmake
                   lib/cmake/wspr/wsprTargets.cmake)
  if(NOT EXISTS "${prefix}/${f}")
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()

run("${CMAKE_COMMAND}" -S "${CONSUMER_DIR}" -B "${consumer_build}" -G "${GENERATOR}"
    "-DCMAKE_C_COMPILER=${CC}" "-DCMAKE_CXX_COMPILER=${CXX}" "-DCMAKE_BUILD_TYPE=${CONFIG}"
    "-DCMAKE_PREFIX_PATH=${prefix}"
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF
    ${cross})

file(STRINGS "${consumer_build}/CMakeCache.txt" found REGEX "^wspr_DIR:")
if(NOT found STREQUAL "wspr_DIR:PATH=${prefix}/lib/cmake/wspr")
  message(FATAL_ERROR "the consumer found another wspr package: ${found}")
endif()

run("${CMAKE_COMMAND}" --build "${consumer_build}" --config "${CONFIG}")
run(${EMULATOR} "${consumer_build}/app")

# pkg-config reads only the installed prefix; its flags must point there.
set(ENV{PKG_CONFIG_LIBDIR} "${prefix}/lib/pkgconfig")
execute_process(COMMAND pkg-config --cflags --libs wspr
                OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT flags MATCHES "-lwspr")
  message(FATAL_ERROR "pkg-config --cflags --libs wspr failed: ${flags}")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
run("${CC}" -std=c11 -Wall -Wextra -Wpedantic -Werror "-I${CONSUMER_DIR}/.."
    "${CONSUMER_DIR}/app.c" ${flags} -o "${WORK_DIR}/c_app")
run(${EMULATOR} "${WORK_DIR}/c_app")
