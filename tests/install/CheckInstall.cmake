# cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... [-DCXX_FLAGS=...] -P CheckInstall.cmake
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

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX})

# find_package(vlm)
run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/consumer -G Ninja -DCMAKE_PREFIX_PATH=${PREFIX}
    "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/consumer)
set(ENV{LD_LIBRARY_PATH} "${PREFIX}/lib:${PREFIX}/lib/x86_64-linux-gnu")
run(${WORK_DIR}/consumer/consumer)
if(NOT LAST_OUTPUT MATCHES "vlm 1.0 VLMDomainError html @\\(#\\)PROGRAM:VLMDisplay  PROJECT:Velmora-1\n")
  message(FATAL_ERROR "unexpected output: ${LAST_OUTPUT}")
endif()

# pkg-config
file(GLOB_RECURSE PC_FILE ${PREFIX}/*/vlm.pc)
get_filename_component(PC_DIR ${PC_FILE} DIRECTORY)
set(ENV{PKG_CONFIG_PATH} ${PC_DIR})
run(pkg-config --cflags --libs vlm)
string(STRIP "${LAST_OUTPUT}" FLAGS)
separate_arguments(FLAGS UNIX_COMMAND "${FLAGS}")
separate_arguments(EXTRA UNIX_COMMAND "${CXX_FLAGS}")
run(c++ ${EXTRA} ${SOURCE_DIR}/main.cpp ${FLAGS} -o ${WORK_DIR}/consumer-pc)
run(${WORK_DIR}/consumer-pc)
