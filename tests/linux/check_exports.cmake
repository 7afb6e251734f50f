# Reads the dynamic symbol table of libtqlog.so and checks that it holds the
# interface and nothing else: every function of src/exports.cmake that
# tqlog.h declares, the constructors, copy assignment, virtual table and type
# information of both interfaces and ITQLOGReader::getInst, and no other
# name (nothing of the standard library). Also checks the SONAME.
#
#   cmake -DNM=<nm> -DOBJDUMP=<objdump> -DLIBRARY=<libtqlog.so> -DHEADER=<tqlog.h>
#         -DEXPORTS=<src/exports.cmake> -DSONAME=<libtqlog.so.N> -P check_exports.cmake
cmake_minimum_required(VERSION 3.16)
foreach(required NM OBJDUMP LIBRARY HEADER EXPORTS SONAME)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "${required} is not set")
  endif()
endforeach()
include("${EXPORTS}")

execute_process(COMMAND "${NM}" -D --defined-only "${LIBRARY}"
                RESULT_VARIABLE result OUTPUT_VARIABLE table ERROR_VARIABLE errors)
if(NOT result STREQUAL "0")
  message(FATAL_ERROR "nm failed: ${errors}")
endif()
# Lines such as "0000000000005d40 T getTQLogInstV2".
string(REGEX MATCHALL "[^\n]+" lines "${table}")
set(exported "")
foreach(line ${lines})
  string(REGEX REPLACE "^[0-9a-fA-F]* *[A-Za-z] " "" name "${line}")
  list(APPEND exported "${name}")
endforeach()
if(NOT exported)
  message(FATAL_ERROR "no dynamic symbols in ${LIBRARY}")
endif()

# A function of the list is required once the header declares it.
file(READ "${HEADER}" header)
set(required "")
set(allowed "")
foreach(function ${TQLOG_EXPORTED_FUNCTIONS})
  list(APPEND allowed ${function})
  if(header MATCHES "TQLOG_API[^;(]*[ *]${function}\\(")
    list(APPEND required ${function})
  endif()
endforeach()
foreach(class ${TQLOG_EXPORTED_CLASSES})
  string(LENGTH "${class}" length)
  set(prefix "_ZN${length}${class}")
  foreach(member C1Ev C2Ev C1ERKS_ C2ERKS_ aSERKS_)
    list(APPEND required "${prefix}${member}")
  endforeach()
  foreach(kind TV TI TS)
    list(APPEND required "_Z${kind}${length}${class}")
  endforeach()
endforeach()
list(APPEND required _ZN12ITQLOGReader7getInstEv)
list(APPEND allowed ${required})

set(missing "")
foreach(name ${required})
  if(NOT name IN_LIST exported)
    list(APPEND missing "${name}")
  endif()
endforeach()
set(unexpected "")
foreach(name ${exported})
  if(NOT name IN_LIST allowed)
    list(APPEND unexpected "${name}")
  endif()
endforeach()
if(missing OR unexpected)
  string(REPLACE ";" "\n  " exported_text "${exported}")
  message(FATAL_ERROR "not exported: ${missing}\nexported but not part of the interface: "
                      "${unexpected}\nthe dynamic symbol table holds:\n  ${exported_text}")
endif()

execute_process(COMMAND "${OBJDUMP}" -p "${LIBRARY}"
                RESULT_VARIABLE result OUTPUT_VARIABLE headers ERROR_VARIABLE errors)
if(NOT result STREQUAL "0")
  message(FATAL_ERROR "objdump failed: ${errors}")
endif()
if(NOT headers MATCHES "SONAME +([^\n]+)")
  message(FATAL_ERROR "${LIBRARY} has no SONAME")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL SONAME)
  message(FATAL_ERROR "SONAME is ${CMAKE_MATCH_1}, expected ${SONAME}")
endif()
