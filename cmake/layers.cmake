# The layers: each folder of ours may include from itself and from the folders its row names
# (with what those may use in turn), nothing else of ours, and names the folder in every include
# ("data/store/store.h"). quorvel_layer() records a folder's row; the rows are checked once all
# are recorded (quorvel_check_layers, at configure time) and again by the test "layers" on every
# run of ctest, so an include added since the last configure is caught too.

# quorvel_library(<target> <folder> SOURCES <files...> USES <targets...> [PRIVATE_USES <targets...>])
# A static library of a folder's files, warnings as errors, included from the project's root.
function(quorvel_library target folder)
  cmake_parse_arguments(ARG "" "" "SOURCES;USES;PRIVATE_USES" ${ARGN})
  add_library(${target} STATIC ${ARG_SOURCES})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${ARG_USES} PRIVATE ${ARG_PRIVATE_USES})
  target_compile_options(${target} PRIVATE ${QUORVEL_WARNINGS})
endfunction()

# quorvel_layer(<folder> [MAY_USE <folders...>]): folder's row, paths from the project's root.
function(quorvel_layer folder)
  cmake_parse_arguments(ARG "" "" "MAY_USE" ${ARGN})
  string(REPLACE ";" "," uses "${ARG_MAY_USE}")
  set_property(GLOBAL APPEND PROPERTY QUORVEL_LAYERS "${folder}:${uses}")
endfunction()

function(quorvel_check_layers)
  get_property(rows GLOBAL PROPERTY QUORVEL_LAYERS)
  execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${PROJECT_SOURCE_DIR} "-DROWS=${rows}"
                          -P ${PROJECT_SOURCE_DIR}/cmake/checklayers.cmake
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "An include crosses the layers (above).")
  endif()
  add_test(NAME layers COMMAND ${CMAKE_COMMAND} -DROOT=${PROJECT_SOURCE_DIR} "-DROWS=${rows}"
                               -P ${PROJECT_SOURCE_DIR}/cmake/checklayers.cmake)
endfunction()
