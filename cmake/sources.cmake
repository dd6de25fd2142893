# Sources are placed by where they may run, so adding a file needs no list edit:
#   src/platform/*.cpp, src/platform/{config,http,patch,zip}/*.cpp, src/download/*.cpp,
#   src/install/*.cpp                        portable (host and Windows)
#   src/platform/posix/*.cpp                 host only
#   src/platform/win/*.cpp, src/launcher/*.cpp, src/window/*.cpp   Windows only
#   src/launcher/main.cpp                    the program entry, outside the library
# Tests mirror that rule under tests/; tests/download/win/ holds Windows-only worker tests.
set(CORVA_PORTABLE_DIRS platform platform/config platform/http platform/patch platform/zip download install)

function(corva_glob out)
  file(GLOB result CONFIGURE_DEPENDS ${ARGN})
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# Files named `pattern` in each portable folder under `root`.
function(corva_glob_portable out root pattern)
  set(globs)
  foreach(dir ${CORVA_PORTABLE_DIRS})
    list(APPEND globs ${root}/${dir}/${pattern})
  endforeach()
  corva_glob(result ${globs})
  set(${out} ${result} PARENT_SCOPE)
endfunction()
