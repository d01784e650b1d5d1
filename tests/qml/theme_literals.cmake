# Colours, font sizes, corner radii and durations come from the Theme
# singleton: no QML file outside ui/theme writes one as a literal.
# cmake -DUI_DIR=<ui folder> -P theme_literals.cmake
if(NOT UI_DIR)
  message(FATAL_ERROR "UI_DIR is not set")
endif()
file(GLOB_RECURSE qml_files RELATIVE ${UI_DIR} ${UI_DIR}/*.qml)
set(hex "[0-9A-Fa-f]")
set(colour "[\"']#${hex}${hex}${hex}(${hex}|${hex}${hex}${hex}|${hex}${hex}${hex}${hex}${hex})?[\"']")
set(patterns
  "${colour}"
  "Qt\\.(rgba|hsla|hsva)\\([ ]*[0-9.]"
  # A number given as the value, or as a branch of a choice.
  "(pixelSize|font_size|label_size)[ ]*:([^?]*[?:])?[ ]*[1-9]"
  "(^|[^A-Za-z_])radius[ ]*:([^?]*[?:])?[ ]*[1-9]"
  "(^|[^A-Za-z_])duration[ ]*:([^?]*[?:])?[ ]*[1-9]")
set(found "")
foreach(rel IN LISTS qml_files)
  if(rel MATCHES "^theme/")
    continue()
  endif()
  file(STRINGS ${UI_DIR}/${rel} lines)
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    # What follows a comment mark is prose.
    string(REGEX REPLACE "(^|[ \t])//.*$" "" code "${line}")
    foreach(pattern IN LISTS patterns)
      if(code MATCHES "${pattern}")
        string(STRIP "${line}" shown)
        string(APPEND found "\n  ui/${rel}:${number}: ${shown}")
        break()
      endif()
    endforeach()
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "literals that belong in ui/theme/Theme.qml:${found}")
endif()
list(LENGTH qml_files count)
message(STATUS "${count} QML files read their colours, sizes, radii and durations from Theme")
