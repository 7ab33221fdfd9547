# cmake -DBUILD_DIR=<build> -DCONFIG=<config> -DWORK_DIR=<dir> -DSOURCE_DIR=<project>
#       -DGENERATOR=<generator> -DCC=<c compiler> -DCXX=<compiler>
#       [-DTOOLCHAIN_FILE=<file> -DEMULATOR=<command>] -P install_consumer.cmake
# Runs the README's commands for using the libraries from another project as a user types
# them: the indented command blocks that follow a line "<!-- run by the test
# wspr.install_consumer -->", with <dir> a fresh prefix, in a folder where "build" is the
# build and app.c the consumer's program, and "cc" the build's C compiler. Checks the
# installed layout, builds the consumer project (tests/consumer, in C alone) against that
# prefix alone, and runs what was built; then builds the same project with the libraries'
# folders added by add_subdirectory, and checks that its install takes nothing of them
# with it. A cross build passes its toolchain file, with which the consumer is
# configured too (the prefix joins the toolchain's find roots, where the packages are looked
# for), and its emulator, which runs the programs.
cmake_minimum_required(VERSION 3.20)
set(prefix "${WORK_DIR}/prefix")
set(consumer_dir "${SOURCE_DIR}/tests/consumer")
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}/bin")
file(CREATE_LINK "${BUILD_DIR}" "${WORK_DIR}/build" SYMBOLIC)
file(CREATE_LINK "${CC}" "${WORK_DIR}/bin/cc" SYMBOLIC)
file(COPY "${consumer_dir}/app.c" "${consumer_dir}/beacon_app.c" "${SOURCE_DIR}/tests/known_answers.h"
           "${SOURCE_DIR}/tests/known_plans.h" DESTINATION "${WORK_DIR}")
set(cross "")
if(TOOLCHAIN_FILE)
  set(cross "-DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE}" "-DCMAKE_FIND_ROOT_PATH=${prefix}")
endif()

function(run)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY "${WORK_DIR}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    list(JOIN ARGN " " line)
    message(FATAL_ERROR "failed (${rc}): ${line}")
  endif()
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/readme_blocks.cmake)
readme_blocks(block "${SOURCE_DIR}/README.md" "run by the test wspr.install_consumer")
if(block_count LESS 2)
  message(FATAL_ERROR "README.md: expected the install and the pkg-config blocks, found ${block_count}")
endif()
# Runs block <index> as a shell script, with <dir> the prefix.
function(run_readme_block index)
  string(REPLACE "<dir>" "${prefix}" script "${block_${index}}")
  message(STATUS "README.md:\n${script}")
  run("${CMAKE_COMMAND}" -E env "PATH=${WORK_DIR}/bin:$ENV{PATH}" sh -ec "${script}")
endfunction()

run_readme_block(0)
foreach(f IN ITEMS bin/beacon_symbols bin/divider_params bin/tone_plan include/wspr/wspr.h
                   include/wspr/fields.h lib/libwspr.a lib/pkgconfig/wspr.pc
                   lib/cmake/wspr/wsprConfig.cmake lib/cmake/wspr/wsprConfigVersion.cmake
                   lib/cmake/wspr/wsprTargets.cmake include/si5351/si5351.h
                   include/si5351/plan.h lib/libsi5351.a lib/pkgconfig/si5351.pc
                   lib/cmake/si5351/si5351Config.cmake
                   lib/cmake/si5351/si5351ConfigVersion.cmake
                   lib/cmake/si5351/si5351Targets.cmake include/utc/utc.h lib/libutc.a
                   lib/pkgconfig/utc.pc lib/cmake/utc/utcConfig.cmake
                   lib/cmake/utc/utcConfigVersion.cmake lib/cmake/utc/utcTargets.cmake
                   include/beacon/beacon.h include/beacon/rules.h lib/libbeacon.a
                   lib/pkgconfig/beacon.pc lib/cmake/beacon/beaconConfig.cmake
                   lib/cmake/beacon/beaconConfigVersion.cmake
                   lib/cmake/beacon/beaconTargets.cmake)
  if(NOT EXISTS "${prefix}/${f}")
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()

set(configure
  "${CMAKE_COMMAND}" -S "${consumer_dir}" -G "${GENERATOR}"
  "-DCMAKE_C_COMPILER=${CC}" "-DCMAKE_CXX_COMPILER=${CXX}" "-DCMAKE_BUILD_TYPE=${CONFIG}"
  ${cross})

set(consumer_build "${WORK_DIR}/package-build")
run(${configure} -B "${consumer_build}" "-DCMAKE_PREFIX_PATH=${prefix}"
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF)
foreach(package IN ITEMS wspr si5351 utc beacon)
  file(STRINGS "${consumer_build}/CMakeCache.txt" found REGEX "^${package}_DIR:")
  if(NOT found STREQUAL "${package}_DIR:PATH=${prefix}/lib/cmake/${package}")
    message(FATAL_ERROR "the consumer found another ${package} package: ${found}")
  endif()
endforeach()
run("${CMAKE_COMMAND}" --build "${consumer_build}" --config "${CONFIG}")
run(${EMULATOR} "${consumer_build}/app")
run(${EMULATOR} "${consumer_build}/beacon_app")

run_readme_block(1)
run(${EMULATOR} "${WORK_DIR}/app")
# The beacon library's .pc requires those of the libraries it links, in the order a static
# link needs.
find_program(PKG_CONFIG NAMES pkg-config pkgconf REQUIRED)
execute_process(COMMAND "${CMAKE_COMMAND}" -E env "PKG_CONFIG_PATH=${prefix}/lib/pkgconfig"
                        "${PKG_CONFIG}" --cflags --libs beacon
                OUTPUT_VARIABLE beacon_flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "pkg-config does not find beacon under ${prefix}")
endif()
separate_arguments(beacon_flags UNIX_COMMAND "${beacon_flags}")
run("${CC}" -std=c11 beacon_app.c ${beacon_flags} -o beacon_app)
run(${EMULATOR} "${WORK_DIR}/beacon_app")

set(consumer_build "${WORK_DIR}/subdirectory-build")
run(${configure} -B "${consumer_build}" "-DLIBRARIES_DIR=${SOURCE_DIR}")
run("${CMAKE_COMMAND}" --build "${consumer_build}" --config "${CONFIG}")
run(${EMULATOR} "${consumer_build}/app")
run(${EMULATOR} "${consumer_build}/beacon_app")
run("${CMAKE_COMMAND}" --install "${consumer_build}" --config "${CONFIG}"
    --prefix "${WORK_DIR}/subdirectory-prefix")
file(GLOB_RECURSE installed "${WORK_DIR}/subdirectory-prefix/*")
if(installed)
  message(FATAL_ERROR "a project that adds the libraries' folders installed them: ${installed}")
endif()
