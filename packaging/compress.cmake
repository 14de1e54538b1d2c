# cmake -DIN=file -DOUT=file.gz [-DVERSION=x.y.z] -P compress.cmake
# gzip -9n of IN into OUT. With VERSION, the manual page header's
# "kp7316 x.y.z" is set to it, so the installed pages name the built version.
file(READ ${IN} text)
if(VERSION)
  string(REGEX REPLACE "(\n|^)(\\.TH [^\n]*\"kp7316 )[0-9.]+\"" "\\1\\2${VERSION}\"" text "${text}")
endif()
get_filename_component(dir ${OUT} DIRECTORY)
file(MAKE_DIRECTORY ${dir})
file(WRITE ${OUT}.in "${text}")
execute_process(COMMAND gzip -9nc ${OUT}.in OUTPUT_FILE ${OUT}.tmp RESULT_VARIABLE failed)
file(REMOVE ${OUT}.in)
if(failed)
  file(REMOVE ${OUT}.tmp)
  message(FATAL_ERROR "gzip ${IN}: ${failed}")
endif()
file(RENAME ${OUT}.tmp ${OUT})
