# cmake -DBUILD_DIR=build -DDEST=dir -DVERSION=x.y.z -P check-install.cmake
# Installs the build into DEST as a package would (prefix /usr) and checks
# that exactly the expected files are there and that they are what they say.
set(expected
  usr/bin/kp7316
  usr/bin/kp7316-cli
  usr/bin/kp7316-serve
  usr/bin/kp7316-sim
  usr/lib/systemd/system/kp7316-serve@.service
  usr/share/doc/kp7316/examples/serve.conf
  usr/share/applications/kp7316.desktop
  usr/share/doc/kp7316/changelog.gz
  usr/share/doc/kp7316/copyright
  usr/share/doc/kp7316/README.md
  usr/share/doc/kp7316/docs/window.png
  usr/share/icons/hicolor/scalable/apps/kp7316.svg
  usr/share/man/man1/kp7316-cli.1.gz
  usr/share/man/man1/kp7316-serve.1.gz
  usr/share/man/man1/kp7316-sim.1.gz
  usr/share/man/man1/kp7316.1.gz)
foreach(size 16 32 48 64 128 256)
  list(APPEND expected usr/share/icons/hicolor/${size}x${size}/apps/kp7316.png)
endforeach()

set(failures "")
file(REMOVE_RECURSE ${DEST})
execute_process(COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${DEST} ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix /usr
  RESULT_VARIABLE failed OUTPUT_QUIET ERROR_VARIABLE err)
if(failed)
  message(FATAL_ERROR "cmake --install failed: ${err}")
endif()

file(GLOB_RECURSE found LIST_DIRECTORIES false RELATIVE ${DEST} ${DEST}/*)
list(SORT found)
list(SORT expected)
set(missing ${expected})
if(found)
  list(REMOVE_ITEM missing ${found})
endif()
set(unexpected ${found})
list(REMOVE_ITEM unexpected ${expected})
foreach(f IN LISTS missing)
  list(APPEND failures "missing: ${f}")
endforeach()
foreach(f IN LISTS unexpected)
  list(APPEND failures "not expected: ${f}")
endforeach()

# The programs are real files, run, and tell the project's version.
foreach(program kp7316 kp7316-cli kp7316-serve kp7316-sim)
  set(path ${DEST}/usr/bin/${program})
  if(IS_SYMLINK ${path})
    list(APPEND failures "${program} is a symlink, not the program")
  endif()
  execute_process(COMMAND ${path} --version OUTPUT_VARIABLE out ERROR_QUIET RESULT_VARIABLE failed)
  if(failed OR NOT out STREQUAL "${program} ${VERSION}\n")
    list(APPEND failures "${program} --version: '${out}' (${failed})")
  endif()
endforeach()

foreach(f IN LISTS expected)
  if(f MATCHES "\\.gz$" AND EXISTS ${DEST}/${f})
    file(READ ${DEST}/${f} magic LIMIT 2 HEX)
    if(NOT magic STREQUAL "1f8b")
      list(APPEND failures "${f} is not gzip-compressed")
    endif()
  endif()
endforeach()

set(desktop ${DEST}/usr/share/applications/kp7316.desktop)
file(READ ${desktop} entry)
set(entry "\n${entry}")
foreach(line Exec=kp7316 Icon=kp7316 Terminal=false)
  string(FIND "${entry}" "\n${line}\n" at)
  if(at EQUAL -1)
    list(APPEND failures "kp7316.desktop has no line ${line}")
  endif()
endforeach()
string(FIND "${entry}" "\nCategories=Development;Electronics;\n" at) # one argument: the semicolons stay
if(at EQUAL -1)
  list(APPEND failures "kp7316.desktop has no line Categories=Development;Electronics;")
endif()
find_program(VALIDATE desktop-file-validate)
if(VALIDATE)
  execute_process(COMMAND ${VALIDATE} ${desktop} RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(failed OR NOT out STREQUAL "")
    list(APPEND failures "desktop-file-validate: ${out}")
  endif()
else()
  message(STATUS "desktop-file-validate is not installed: the desktop entry is not validated")
endif()

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "install into ${DEST}:\n  ${text}")
endif()
list(LENGTH found n)
message(STATUS "install into ${DEST}: the ${n} expected files")
