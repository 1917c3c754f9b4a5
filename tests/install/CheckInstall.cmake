# cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DHOST_TEST_DIR=... -DGTK_HOST_DIR=... -DWORK_DIR=...
#   [-DCXX_FLAGS=...]
#   -P CheckInstall.cmake
# CXX_FLAGS are the build's own flags (a sanitizer build's consumer must carry the same runtime).
file(REMOVE_RECURSE ${WORK_DIR})
set(PREFIX ${WORK_DIR}/prefix)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed: ${ARGN}\n${out}\n${err}")
  endif()
  set(LAST_OUTPUT "${out}" PARENT_SCOPE)
endfunction()

# The prefix is chosen now, after configuring: nothing may depend on the configured one.
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX})
file(REAL_PATH ${PREFIX}/share/vlm/vlm.bundle BUNDLE_PATH)

# pkg-config flags of both packages, for the header checks and the pkg-config consumer below.
file(GLOB_RECURSE PC_FILE ${PREFIX}/*/vlm.pc)
get_filename_component(PC_DIR ${PC_FILE} DIRECTORY)
set(ENV{PKG_CONFIG_PATH} ${PC_DIR})
separate_arguments(EXTRA UNIX_COMMAND "${CXX_FLAGS}")
run(pkg-config --cflags vlm)
separate_arguments(VLM_CFLAGS UNIX_COMMAND "${LAST_OUTPUT}")
run(pkg-config --cflags vlm-webkit)
separate_arguments(VLM_WEBKIT_CFLAGS UNIX_COMMAND "${LAST_OUTPUT}")

# One include root: everything installed is under <includedir>/vlm/ (a host includes <vlm/...>).
file(GLOB INCLUDE_ROOT RELATIVE ${PREFIX}/include/vlm-4 ${PREFIX}/include/vlm-4/*)
if(NOT INCLUDE_ROOT STREQUAL "vlm")
  message(FATAL_ERROR "installed outside the vlm/ include root: ${INCLUDE_ROOT}")
endif()
# Each installed header compiles on its own with only the flags the package gives: it includes
# nothing that is not installed (or not a dependency the .pc file names). The WebKit platform's
# headers get the vlm-webkit flags, the others the vlm flags. A host's usual warnings stay quiet,
# so a host that builds with -Werror can include them.
file(GLOB_RECURSE HEADERS RELATIVE ${PREFIX}/include/vlm-4 ${PREFIX}/include/vlm-4/*)
list(SORT HEADERS)
list(LENGTH HEADERS HEADER_COUNT)
string(REPLACE ";" "\n" HEADER_LIST "${HEADERS}")
file(WRITE ${WORK_DIR}/installed-headers.txt "${HEADER_LIST}\n")
message(STATUS "${HEADER_COUNT} installed headers (${WORK_DIR}/installed-headers.txt)")
foreach(header IN LISTS HEADERS)
  if(NOT header MATCHES "\\.h$")
    message(FATAL_ERROR "not a header under the include root: ${header}")
  endif()
  set(flags ${VLM_CFLAGS})
  if(header MATCHES "^vlm/platform/webkit/")
    set(flags ${VLM_WEBKIT_CFLAGS})
  endif()
  string(MAKE_C_IDENTIFIER "${header}" unit)
  file(WRITE ${WORK_DIR}/headers/${unit}.cpp "#include <${header}>\n")
  execute_process(COMMAND c++ -std=c++20 ${EXTRA} -Wall -Wextra -Wpedantic -Wshadow -Werror -fsyntax-only ${flags} ${WORK_DIR}/headers/${unit}.cpp
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the installed header <${header}> does not compile on its own:\n${out}\n${err}")
  endif()
endforeach()

# find_package(vlm)
run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/consumer -G Ninja -DCMAKE_PREFIX_PATH=${PREFIX}
    "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/consumer)
set(ENV{LD_LIBRARY_PATH} "${PREFIX}/lib:${PREFIX}/lib/x86_64-linux-gnu")
run(${WORK_DIR}/consumer/consumer)
if(NOT LAST_OUTPUT MATCHES "vlm 1.0 VLMDomainError html @\\(#\\)PROGRAM:VLMDisplay  PROJECT:Velmora-1\n")
  message(FATAL_ERROR "unexpected output: ${LAST_OUTPUT}")
endif()
if(NOT LAST_OUTPUT MATCHES "bundle ${BUNDLE_PATH}\n")
  message(FATAL_ERROR "the installed bundle (${BUNDLE_PATH}) was not found: ${LAST_OUTPUT}")
endif()

# A headless host loads no WebKit, GTK or GDK library.
run(ldd ${WORK_DIR}/consumer/consumer)
if(LAST_OUTPUT MATCHES "(webkit|gtk|gdk)[^ ]*\\.so")
  message(FATAL_ERROR "a headless host loads ${CMAKE_MATCH_0}:\n${LAST_OUTPUT}")
endif()

# The installed player finds its libraries by itself (RUNPATH), without LD_LIBRARY_PATH.
unset(ENV{LD_LIBRARY_PATH})
run(${PREFIX}/bin/vlm-player adcall --base-url http://127.0.0.1 --site 1 --page 2 --format 3)
if(NOT LAST_OUTPUT MATCHES "/call2/pubmj/")
  message(FATAL_ERROR "unexpected vlm-player output: ${LAST_OUTPUT}")
endif()
set(ENV{LD_LIBRARY_PATH} "${PREFIX}/lib:${PREFIX}/lib/x86_64-linux-gnu")

# pkg-config
run(pkg-config --cflags --libs vlm)
string(STRIP "${LAST_OUTPUT}" FLAGS)
separate_arguments(FLAGS UNIX_COMMAND "${FLAGS}")
# The .pc file names no standard (that would lower a newer one): the host picks C++20 or later.
run(c++ -std=c++20 ${EXTRA} ${SOURCE_DIR}/main.cpp ${FLAGS} -o ${WORK_DIR}/consumer-pc)
run(${WORK_DIR}/consumer-pc)

# The example host test, built from the installed package with its testing kit, passes.
run(${CMAKE_COMMAND} -S ${HOST_TEST_DIR} -B ${WORK_DIR}/host-test -G Ninja -DCMAKE_PREFIX_PATH=${PREFIX}
    "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/host-test)
run(${WORK_DIR}/host-test/host_test)

# The GTK host example builds from the installed package, once through find_package(vlm) with
# vlm::webkit and once through pkg-config (vlm-webkit.pc).
run(${CMAKE_COMMAND} -S ${GTK_HOST_DIR} -B ${WORK_DIR}/gtk-host -G Ninja -DCMAKE_PREFIX_PATH=${PREFIX}
    "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/gtk-host)
run(${CMAKE_COMMAND} -S ${GTK_HOST_DIR} -B ${WORK_DIR}/gtk-host-pc -G Ninja -DVLM_GTK_HOST_PKG_CONFIG=ON
    "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/gtk-host-pc)
