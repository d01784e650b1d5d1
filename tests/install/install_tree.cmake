cmake_minimum_required(VERSION 3.25)
# Installs the build into a fresh prefix and checks the tree it leaves:
# exactly the program, its desktop entry and its icons, each icon at its size.
#   cmake -DBUILD_DIR=... -DPREFIX=... -DVALIDATE=desktop-file-validate -P install_tree.cmake
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "install failed: ${errors}")
endif()

set(sizes 16 22 24 32 48 64 128 256 512)
set(wanted bin/korva-line share/applications/korva-line.desktop
           share/icons/hicolor/scalable/apps/korva-line.svg)
foreach(size IN LISTS sizes)
  list(APPEND wanted share/icons/hicolor/${size}x${size}/apps/korva-line.png)
endforeach()
file(GLOB_RECURSE found LIST_DIRECTORIES false RELATIVE "${PREFIX}" "${PREFIX}/*")
list(SORT wanted)
list(SORT found)
if(NOT found STREQUAL wanted)
  message(FATAL_ERROR "installed tree:\n  ${found}\nwanted:\n  ${wanted}")
endif()

# The PNG header holds width and height as big-endian 32-bit numbers.
foreach(size IN LISTS sizes)
  set(png "${PREFIX}/share/icons/hicolor/${size}x${size}/apps/korva-line.png")
  file(READ "${png}" head LIMIT 24 HEX)
  string(SUBSTRING "${head}" 0 16 magic)
  string(SUBSTRING "${head}" 32 8 width)
  string(SUBSTRING "${head}" 40 8 height)
  math(EXPR width "0x${width}")
  math(EXPR height "0x${height}")
  if(NOT magic STREQUAL "89504e470d0a1a0a" OR NOT width EQUAL size OR NOT height EQUAL size)
    message(FATAL_ERROR "${png}: not a ${size} x ${size} PNG (${magic}, ${width} x ${height})")
  endif()
endforeach()

# The installed entry is valid and starts the installed program by the name
# the icon is installed under.
set(entry "${PREFIX}/share/applications/korva-line.desktop")
execute_process(COMMAND "${VALIDATE}" "${entry}" RESULT_VARIABLE result OUTPUT_VARIABLE said ERROR_VARIABLE said)
if(NOT result EQUAL 0 OR NOT said STREQUAL "")
  message(FATAL_ERROR "desktop-file-validate: ${said}")
endif()
file(STRINGS "${entry}" lines)
foreach(line "Exec=korva-line" "Icon=korva-line")
  if(NOT line IN_LIST lines)
    message(FATAL_ERROR "${entry} lacks ${line}")
  endif()
endforeach()
