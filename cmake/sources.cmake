# Sources are placed by where they may run, so adding a file needs no list edit:
#   src/platform/*.cpp, src/download/*.cpp   portable (host and Windows)
#   src/platform/posix/*.cpp                 host only
#   src/platform/win/*.cpp, src/launcher/*.cpp, src/window/*.cpp   Windows only
#   src/launcher/main.cpp                    the program entry, outside the library
function(corva_glob out)
  file(GLOB result CONFIGURE_DEPENDS ${ARGN})
  set(${out} ${result} PARENT_SCOPE)
endfunction()
