# Reads the export table of tqlog.dll and checks that the functions carry
# their plain names (no leading underscore, no @n suffix), that both exported
# interfaces bring their constructors, copy assignment and virtual table, and
# that the DLL imports no runtime DLL of the compiler.
#
#   cmake -DOBJDUMP=<i686-w64-mingw32-objdump> -DDLL=<tqlog.dll> -P check_exports.cmake
foreach(required OBJDUMP DLL)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "${required} is not set")
  endif()
endforeach()

execute_process(COMMAND "${OBJDUMP}" -p "${DLL}"
                RESULT_VARIABLE result OUTPUT_VARIABLE dump ERROR_VARIABLE errors)
if(NOT result STREQUAL "0")
  message(FATAL_ERROR "objdump failed: ${errors}")
endif()

# The name pointer table: lines such as "	[   3] getTQLogInstV2".
string(FIND "${dump}" "[Ordinal/Name Pointer] Table" table_start)
if(table_start EQUAL -1)
  message(FATAL_ERROR "no export name table in ${DLL}:\n${dump}")
endif()
string(SUBSTRING "${dump}" ${table_start} -1 table)
string(REGEX MATCHALL "\\[ *[0-9]+\\] [^\n]+" entries "${table}")
set(exported "")
foreach(entry ${entries})
  string(REGEX REPLACE "^\\[ *[0-9]+\\] " "" name "${entry}")
  string(STRIP "${name}" name)
  list(APPEND exported "${name}")
endforeach()

set(expected
  getTQLogInstV2 getTQLogInst CLOG_FORMAT getTQLOGReader dumpLog2File
  getTQLOGReaderRecord getTQLOGReaderInfo getTQLOGReaderSkipped getTQLogModuleTable
  getTQLOGReaderNew releaseTQLOGReader getTQLOGReaderRecordOf getTQLOGReaderInfoOf
  getTQLOGReaderSkippedOf getTQLOGReaderSequenceOf seekTQLOGReaderSequenceOf
  # ITQLOGManager: default and copy constructors (complete and base object),
  # copy assignment, virtual table.
  _ZN13ITQLOGManagerC1Ev _ZN13ITQLOGManagerC2Ev
  _ZN13ITQLOGManagerC1ERKS_ _ZN13ITQLOGManagerC2ERKS_
  _ZN13ITQLOGManageraSERKS_ _ZTV13ITQLOGManager
  # ITQLOGReader: the same, and the static getInst.
  _ZN12ITQLOGReaderC1Ev _ZN12ITQLOGReaderC2Ev
  _ZN12ITQLOGReaderC1ERKS_ _ZN12ITQLOGReaderC2ERKS_
  _ZN12ITQLOGReaderaSERKS_ _ZTV12ITQLOGReader
  _ZN12ITQLOGReader7getInstEv)
set(missing "")
foreach(name ${expected})
  list(FIND exported "${name}" index)
  if(index EQUAL -1)
    list(APPEND missing "${name}")
  endif()
endforeach()
if(missing)
  string(REPLACE ";" "\n  " exported_text "${exported}")
  message(FATAL_ERROR "not exported: ${missing}\nthe export table holds:\n  ${exported_text}")
endif()

# Decorated variants of the plain names would mean a host's GetProcAddress
# with the plain name only works by luck of an alias.
foreach(name getTQLogInstV2 getTQLogInst CLOG_FORMAT getTQLOGReader dumpLog2File
             getTQLOGReaderRecord getTQLOGReaderInfo getTQLOGReaderSkipped getTQLogModuleTable
             getTQLOGReaderNew releaseTQLOGReader getTQLOGReaderRecordOf getTQLOGReaderInfoOf
             getTQLOGReaderSkippedOf getTQLOGReaderSequenceOf seekTQLOGReaderSequenceOf)
  foreach(other ${exported})
    if(NOT other STREQUAL name AND other MATCHES "^_?${name}(@[0-9]+)?$")
      message(FATAL_ERROR "decorated export ${other} beside ${name}")
    endif()
  endforeach()
endforeach()

# The compiler's runtime is linked in: a host needs only tqlog.dll.
string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
foreach(import ${imports})
  string(TOLOWER "${import}" lower)
  if(lower MATCHES "libstdc\\+\\+|libgcc|libwinpthread")
    message(FATAL_ERROR "tqlog.dll depends on a runtime DLL: ${import}")
  endif()
endforeach()
if(NOT imports)
  message(FATAL_ERROR "no import table found in ${DLL}")
endif()
