# Run as a script at build time, once per layer:
#   cmake -DSOURCE_DIR=<root> -DLAYER=<folder> -DALLOWED=<a|b|c> -DSTAMP=<file> -P LayerCheck.cmake
# Fails when a file of the layer's folder includes a header of another of the
# project's folders that is not in ALLOWED (the folder itself always is), so
# that a header-only include of a higher layer stops the build as surely as a
# call into it would stop the link.

cmake_minimum_required(VERSION 3.24)

string(REPLACE "|" ";" allowed "${ALLOWED}")
list(APPEND allowed "${LAYER}")

file(GLOB_RECURSE layer_files "${SOURCE_DIR}/${LAYER}/*.h" "${SOURCE_DIR}/${LAYER}/*.cpp")
list(SORT layer_files)
set(wrong "")
foreach(path IN LISTS layer_files)
  file(STRINGS "${path}" include_lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"/]+/")
  foreach(line IN LISTS include_lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*$" "\\1" header "${line}")
    string(REGEX REPLACE "/.*$" "" folder "${header}")
    # Only the project's own folders are layers; anything else is not ours to judge.
    if(NOT IS_DIRECTORY "${SOURCE_DIR}/${folder}")
      continue()
    endif()
    if(NOT folder IN_LIST allowed)
      file(RELATIVE_PATH shown "${SOURCE_DIR}" "${path}")
      string(APPEND wrong "  ${shown}: #include \"${header}\"\n")
    endif()
  endforeach()
endforeach()

if(wrong)
  list(REMOVE_ITEM allowed "${LAYER}")
  string(REPLACE ";" ", " allowed_text "${allowed}")
  if(allowed_text STREQUAL "")
    set(allowed_text "nothing")
  endif()
  message(FATAL_ERROR
    "Layer check: ${LAYER}/ includes a layer it does not build on.\n"
    "${wrong}"
    "${LAYER}/ may include only ${LAYER}/ and the layers below it: ${allowed_text}.")
endif()
file(WRITE "${STAMP}" "")
