# The DLLs the executable imports statically must all be KnownDLLs.
#   cmake -DOBJDUMP=<x86_64-w64-mingw32-objdump> -DEXE=<tavrin.exe> -P check_imports.cmake
#
# Windows resolves these imports before the program runs, so before it can
# narrow the DLL search to the system folder. A KnownDLL always comes from
# the system folder; any other name is looked for in the executable's own
# folder first, which for a downloaded program is the user's download
# folder: a DLL of that name planted there would run as administrator. Any
# other library is loaded at run time, through the system seam, from the
# system folder only.
cmake_minimum_required(VERSION 3.25)

# The core that Windows 10 and 11 list under HKLM\SYSTEM\CurrentControlSet\
# Control\Session Manager\KnownDLLs (ntdll is always loaded from the system).
set(KNOWN_DLLS
  advapi32 clbcatq combase comdlg32 coml2 difxapi gdi32 gdiplus imagehlp imm32 kernel32 msctf msvcrt normaliz
  nsi ntdll ole32 oleaut32 psapi rpcrt4 sechost setupapi shcore shell32 shlwapi user32 wldap32 ws2_32 xolehlp)

execute_process(COMMAND ${OBJDUMP} -p ${EXE} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${EXE} failed: ${err}")
endif()
string(REGEX MATCHALL "DLL Name: [^\r\n]+" lines "${out}")
if(NOT lines)
  message(FATAL_ERROR "${EXE}: no import table found in the output of ${OBJDUMP} -p")
endif()
set(foreign "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^DLL Name: *" "" dll "${line}")
  string(STRIP "${dll}" dll)
  string(TOLOWER "${dll}" name)
  string(REGEX REPLACE "\\.dll$" "" name "${name}")
  if(NOT name IN_LIST KNOWN_DLLS)
    list(APPEND foreign "${dll}")
  endif()
endforeach()
if(foreign)
  list(JOIN foreign ", " foreign)
  file(REMOVE ${EXE})  # nothing left that could be shipped
  message(FATAL_ERROR "${EXE} imports ${foreign}, not a KnownDLL: Windows would look for it in the "
                      "executable's folder first. Load it through the system seam instead.")
endif()
