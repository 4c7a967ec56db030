# The build hash: a 64-digit lowercase hexadecimal text fixed in the executable when it is built.
# It is the SHA-256 of the product's source files (names and contents), regenerated on every build
# and rewritten only when it changes, so an unchanged tree does not relink.

set(VANDORIEL_BUILD_INFO_SOURCE ${VANDORIEL_GENERATED_DIR}/build_info.c)
add_custom_target(vandoriel_build_info
  COMMAND ${CMAKE_COMMAND}
          -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
          -DOUTPUT=${VANDORIEL_BUILD_INFO_SOURCE}
          -P ${CMAKE_SOURCE_DIR}/cmake/WriteBuildInfo.cmake
  BYPRODUCTS ${VANDORIEL_BUILD_INFO_SOURCE}
  COMMENT "Computing the build hash"
  VERBATIM)
# Configure time needs the file to exist for the library's source list.
if(NOT EXISTS ${VANDORIEL_BUILD_INFO_SOURCE})
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
                  -DOUTPUT=${VANDORIEL_BUILD_INFO_SOURCE}
                  -P ${CMAKE_SOURCE_DIR}/cmake/WriteBuildInfo.cmake)
endif()
