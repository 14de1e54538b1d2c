# Fails when a library includes a header of a library above it. Every
# include of a library's header names its library ("link/serial/mscomm.h"):
# kp7316proto (proto/) sees only itself and the C++ library; kp7316link
# (link/) sees proto/ and Qt Core, SerialPort and Network; kp7316window sees all.
#   cmake -DSOURCE_DIR=<repo> -P layers.cmake
cmake_policy(VERSION 3.25)
set(layers proto link window)
set(seen "")
set(failures "")
foreach(layer IN LISTS layers)
  list(APPEND seen ${layer})
  file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR}/${layer}
    ${SOURCE_DIR}/${layer}/*.h ${SOURCE_DIR}/${layer}/*.cpp)
  foreach(source IN LISTS sources)
    file(STRINGS ${SOURCE_DIR}/${layer}/${source} includes REGEX "^[ \t]*#[ \t]*include")
    foreach(line IN LISTS includes)
      if(line MATCHES "\"([^\"]+)\"")
        set(header ${CMAKE_MATCH_1})
        string(REGEX MATCH "^[^/]+" library ${header})
        if(NOT library IN_LIST seen OR NOT EXISTS ${SOURCE_DIR}/${header})
          list(APPEND failures "${layer}/${source}: \"${header}\" is not a header of ${seen}")
        endif()
      elseif(line MATCHES "<(Q[A-Za-z]*)[/>]")
        set(qt ${CMAKE_MATCH_1})
        if(layer STREQUAL "proto")
          list(APPEND failures "${layer}/${source}: <${qt}> (kp7316proto is plain C++)")
        elseif(layer STREQUAL "link" AND qt MATCHES
               "^(QtWidgets|QtGui|QWidget|QApplication|QGuiApplication|QDialog|QLabel|QPushButton|QLineEdit|QComboBox|QGroupBox|QPlainTextEdit|QMessageBox|QPainter|QPixmap|QColor|QFont|QScreen)$")
          list(APPEND failures "${layer}/${source}: <${qt}> (kp7316link has no widgets)")
        endif()
      endif()
    endforeach()
  endforeach()
endforeach()
# The sensor model speaks its own terms: no word of the window's language
# (it is in Chinese) and no name of a control or of the form's state.
file(GLOB_RECURSE proto_sources ${SOURCE_DIR}/proto/*.h ${SOURCE_DIR}/proto/*.cpp)
set(form_names "txt[A-Z][A-Za-z]*|cmd[A-Z][A-Za-z]*|comDoOnce|Combo[12]|lbl[A-Z][A-Za-z]*|img[A-Z][A-Za-z]*"
  "|ImgYellow|Timer2|Label[0-9]+|Frame[0-9]+|Picture[0-9A-Z][A-Za-z]*|RecvKind|RecvLen|RThreshold|EventCount"
  "|HiByte|LoByte|ParamIndex|CmdText|PortReady|MSComm")
string(JOIN "" form_names ${form_names})
foreach(source IN LISTS proto_sources)
  file(READ ${source} text HEX)
  if(text MATCHES "^(..)*[89a-f]")
    # A byte of 80h or above: the only text beyond ASCII here would be the window's.
    list(APPEND failures "${source}: text beyond ASCII")
  endif()
  file(STRINGS ${source} names REGEX "(^|[^A-Za-z0-9_])(${form_names})([^A-Za-z0-9_]|$)")
  foreach(line IN LISTS names)
    list(APPEND failures "${source}: a name of the form: ${line}")
  endforeach()
endforeach()

if(failures)
  list(JOIN failures "\n" text)
  message(FATAL_ERROR "Includes against the layers:\n${text}")
endif()
message(STATUS "layers: no library includes one above it")
