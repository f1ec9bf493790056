# SPDX-License-Identifier: GPL-3.0-or-later
# quorvel_window_icon(TARGET): the packaged icon, rendered to PNG at the sizes window icons are
# shown in and compiled into TARGET under :/quorvel/icon/, so every window carries it without an
# installed icon theme and without Qt's SVG plugin. windowicon.h reads it. Call it once per
# source folder.
find_program(QUORVEL_RSVG_CONVERT rsvg-convert REQUIRED)

function(quorvel_window_icon target)
  set(svg ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/quorvel.svg)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/window-icon)
  set(pngs)
  foreach(size 16 24 32 48 64 128 256)
    add_custom_command(OUTPUT ${dir}/${size}.png
      COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
      COMMAND ${QUORVEL_RSVG_CONVERT} -w ${size} -h ${size} -o ${dir}/${size}.png ${svg}
      DEPENDS ${svg} VERBATIM)
    list(APPEND pngs ${dir}/${size}.png)
  endforeach()
  qt_add_resources(${target} ${target}_window_icon PREFIX /quorvel/icon BASE ${dir} FILES ${pngs})
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_FUNCTION_LIST_DIR})
endfunction()
