# cmake -DBUILD_DIR=... -DWORK_DIR=... -DNM=... [-DCXX_FLAGS=...] -P CheckExports.cmake
# Installs the build into a scratch prefix and checks what its shared libraries export: the public
# API (VLM_EXPORT) and nothing of the standard library's or the JSON library's instantiations
# (each host instantiates its own), within a count that catches a library built with default
# visibility again or a whole internal class marked by mistake.
file(REMOVE_RECURSE ${WORK_DIR})
set(PREFIX ${WORK_DIR}/prefix)
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install failed: ${err}")
endif()

# Measured when hidden visibility came in: libvlm 483, libvlm-webkit 56, libvlm-testing 22 (default
# visibility exported 3,023, 594 and 280). The limits leave room for a few new public functions.
set(LIMIT_vlm 560)
set(LIMIT_vlm-webkit 70)
set(LIMIT_vlm-testing 30)

foreach(lib vlm vlm-webkit vlm-testing)
  file(GLOB_RECURSE found ${PREFIX}/lib*/lib${lib}.so)
  if(NOT found)
    message(FATAL_ERROR "lib${lib}.so is not installed under ${PREFIX}")
  endif()
  list(GET found 0 path)
  execute_process(COMMAND ${NM} -D --defined-only ${path}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${path}: ${err}")
  endif()
  string(REGEX REPLACE "\n$" "" out "${out}")
  string(REPLACE ";" "\\;" out "${out}")
  string(REPLACE "\n" ";" lines "${out}")
  list(LENGTH lines count)
  set(leaked)
  foreach(line IN LISTS lines)
    # "<address> <type> <mangled name>". Mangled, because the demangled name of a function template
    # starts with its return type. A name in std, __gnu_cxx or nlohmann starts with one of these
    # prefixes, after those of type info, type names, vtables, VTTs, construction vtables (_ZT?),
    # guard variables (_ZGV) and function-local names (_ZZ).
    if(line MATCHES "^[0-9a-f]+ [A-Za-z] (_Z(T[ISVTC]|GV)?Z?N?K?(St|Sa|Sb|Ss|Si|So|Sd|9__gnu_cxx|8nlohmann).*)$")
      string(APPEND leaked "  ${CMAKE_MATCH_1}\n")
    endif()
  endforeach()
  if(leaked)
    message(FATAL_ERROR "lib${lib}.so exports standard-library or JSON-library instantiations "
                        "(c++filt reads them):\n${leaked}")
  endif()
  # A sanitizer build's libraries carry the instrumentation's own symbols: the count is for plain builds.
  if(NOT CXX_FLAGS MATCHES "-fsanitize" AND count GREATER LIMIT_${lib})
    message(FATAL_ERROR "lib${lib}.so exports ${count} symbols, more than ${LIMIT_${lib}}: was default "
                        "visibility turned back on, or an internal class marked VLM_EXPORT?")
  endif()
  message(STATUS "lib${lib}.so: ${count} exported symbols (limit ${LIMIT_${lib}})")
endforeach()
