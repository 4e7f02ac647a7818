# The layers are checked by the build: a target sees the headers of its own folder and of the
# targets it links, nothing else. Each target gets an include root of its own under the build
# folder holding one symbolic link to its folder, so `#include "mcpkit/stores/x.h"` resolves only
# in targets that link zulmo_stores, and a forbidden include fails to compile.

# zulmo_include_root(<target> <folder relative to the project>)
function(zulmo_include_root target folder)
  set(root ${PROJECT_BINARY_DIR}/include/${target})
  get_filename_component(parent ${root}/${folder} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  if(NOT EXISTS ${root}/${folder})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    target_include_directories(${target} PRIVATE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()

# zulmo_library(<target> SOURCES <files...> [PUBLIC <targets...>] [PRIVATE <targets...>])
# A static library of the current folder's sources.
function(zulmo_library target)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC;PRIVATE" ${ARGN})
  add_library(${target} STATIC ${ARG_SOURCES})
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  zulmo_include_root(${target} ${folder})
  target_link_libraries(${target} PUBLIC ${ARG_PUBLIC} PRIVATE zulmo_warnings ${ARG_PRIVATE})
  set_property(GLOBAL APPEND PROPERTY ZULMO_LIBRARIES ${target})
endfunction()
