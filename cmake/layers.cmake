# The layers: each folder of ours may include from itself and from the folders its row names
# (with what those may use in turn), nothing else of ours, and names the folder in every include
# ("data/store/store.h"); its libraries link only libraries of those folders. quorvel_layer()
# records a folder's row, quorvel_library() a library's folder; both are checked once all are
# recorded (quorvel_check_layers, at configure time), the includes again by the test "layers"
# on every run of ctest, so an include added since the last configure is caught too.

# quorvel_library(<target> <folder> SOURCES <files...> USES <targets...> [PRIVATE_USES <targets...>])
# A static library of a folder's files, warnings as errors, included from the project's root.
function(quorvel_library target folder)
  cmake_parse_arguments(ARG "" "" "SOURCES;USES;PRIVATE_USES" ${ARGN})
  add_library(${target} STATIC ${ARG_SOURCES})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${ARG_USES} PRIVATE ${ARG_PRIVATE_USES})
  target_compile_options(${target} PRIVATE ${QUORVEL_WARNINGS})
  set_property(GLOBAL APPEND PROPERTY QUORVEL_LIBRARIES ${target})
  set_property(GLOBAL PROPERTY QUORVEL_FOLDER_${target} ${folder})
endfunction()

# quorvel_layer(<folder> [MAY_USE <folders...>]): folder's row, paths from the project's root.
function(quorvel_layer folder)
  cmake_parse_arguments(ARG "" "" "MAY_USE" ${ARGN})
  string(REPLACE ";" "," uses "${ARG_MAY_USE}")
  set_property(GLOBAL APPEND PROPERTY QUORVEL_LAYERS "${folder}:${uses}")
endfunction()

# The folders folder may use: its row's, and theirs in turn.
function(quorvel_allowed_folders folder out)
  get_property(rows GLOBAL PROPERTY QUORVEL_LAYERS)
  set(allowed ${folder})
  set(todo ${folder})
  while(todo)
    list(POP_FRONT todo next)
    foreach(row IN LISTS rows)
      if(row MATCHES "^${next}:(.*)$")
        string(REPLACE "," ";" uses "${CMAKE_MATCH_1}")
        foreach(use IN LISTS uses)
          if(NOT use IN_LIST allowed)
            list(APPEND allowed ${use})
            list(APPEND todo ${use})
          endif()
        endforeach()
      endif()
    endforeach()
  endwhile()
  set(${out} ${allowed} PARENT_SCOPE)
endfunction()

function(quorvel_check_layers)
  # The link lines: a library of ours links only libraries of the folders its folder may use.
  get_property(libraries GLOBAL PROPERTY QUORVEL_LIBRARIES)
  set(failed_links 0)
  foreach(target IN LISTS libraries)
    get_property(folder GLOBAL PROPERTY QUORVEL_FOLDER_${target})
    quorvel_allowed_folders(${folder} allowed)
    get_target_property(linked ${target} LINK_LIBRARIES)
    foreach(lib IN LISTS linked)
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" lib "${lib}")
      get_property(libfolder GLOBAL PROPERTY QUORVEL_FOLDER_${lib})
      if(libfolder AND NOT libfolder IN_LIST allowed)
        message(SEND_ERROR "${target} (${folder}) links ${lib} (${libfolder}), which its row does not allow")
        set(failed_links 1)
      endif()
    endforeach()
  endforeach()
  if(failed_links)
    message(FATAL_ERROR "A link line crosses the layers (above).")
  endif()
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
