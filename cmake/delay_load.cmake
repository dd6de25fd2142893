# System DLLs that are not known DLLs are delay-loaded: Windows would look for them beside
# the program first, so the launcher resolves them itself, from System32
# (platform/win/system_dlls.cpp), when a function of theirs is first called. The delay-
# import library of each is made at configure time from the toolchain's import library:
# its exported functions, as dlltool wants them (32-bit names keep their @n; -k drops it
# from the name looked up in the DLL).
function(corva_delay_import_library out dll)
  find_library(import_${dll} NAMES lib${dll}.a REQUIRED)
  set(folder ${CMAKE_BINARY_DIR}/delay_imports)
  set(def ${folder}/${dll}.def)
  set(library ${folder}/lib${dll}_delay.a)
  file(MAKE_DIRECTORY ${folder})
  execute_process(COMMAND ${CMAKE_NM} -g --defined-only ${import_${dll}}
                  OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX MATCHALL "[0-9a-f]+ T [^\n]+" functions "${symbols}")
  set(exports "")
  foreach(line ${functions})
    string(REGEX REPLACE "^[0-9a-f]+ T " "" name "${line}")
    if(CMAKE_SIZEOF_VOID_P EQUAL 4)
      string(REGEX REPLACE "^_" "" name "${name}")
    endif()
    list(APPEND exports "${name}")
  endforeach()
  list(REMOVE_DUPLICATES exports)
  list(JOIN exports "\n" exports)
  file(WRITE ${def} "LIBRARY ${dll}.dll\nEXPORTS\n${exports}\n")
  set(kill_at)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(kill_at -k)
  endif()
  execute_process(COMMAND ${CMAKE_DLLTOOL} ${kill_at} -d ${def} --output-delaylib ${library}
                  COMMAND_ERROR_IS_FATAL ANY)
  set(${out} ${library} PARENT_SCOPE)
endfunction()
