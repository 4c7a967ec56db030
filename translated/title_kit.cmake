# The title kit: what scripts/build-title.sh needs from this build to make the executables of a
# player's own title (translated/title_build is the small project it drives), in build/title-kit/:
#
#   toolchain.cmake   the compilers, launchers and build type of this build (read before project())
#   kit.cmake         this source tree, the libraries the runtime links (cmake/Dependencies.cmake)
#                     and targets.cmake
#   targets.cmake     the runtime library, the objects of vandoriel's and headless-run's entries and
#                     of our BIOS's translation, as imported targets kit::NAME
#
# so a title build compiles only its own translation and links. The target title_kit brings all of
# it (with the recompiler, vandoriel-title, headless-run for the build's seeding pass and the files
# beside the executable) up to date.
set(VANDORIEL_KIT_DIR ${CMAKE_BINARY_DIR}/title-kit)
export(TARGETS vandoriel_rt vandoriel_main headless_run_main openbios_image NAMESPACE kit::
       FILE ${VANDORIEL_KIT_DIR}/targets.cmake)
file(WRITE ${VANDORIEL_KIT_DIR}/toolchain.cmake
"# Written by the main build (translated/title_kit.cmake); the title build uses its compilers.
set(CMAKE_C_COMPILER \"${CMAKE_C_COMPILER}\")
set(CMAKE_CXX_COMPILER \"${CMAKE_CXX_COMPILER}\")
set(CMAKE_C_COMPILER_LAUNCHER \"${CMAKE_C_COMPILER_LAUNCHER}\")
set(CMAKE_CXX_COMPILER_LAUNCHER \"${CMAKE_CXX_COMPILER_LAUNCHER}\")
set(CMAKE_BUILD_TYPE \"${CMAKE_BUILD_TYPE}\")
")
file(WRITE ${VANDORIEL_KIT_DIR}/kit.cmake
"# Written by the main build (translated/title_kit.cmake).
set(VANDORIEL_SOURCE_DIR \"${CMAKE_SOURCE_DIR}\")
set(VANDORIEL_SANITIZE ${VANDORIEL_SANITIZE})
include(\${VANDORIEL_SOURCE_DIR}/cmake/Dependencies.cmake)
include(\${CMAKE_CURRENT_LIST_DIR}/targets.cmake)
")
add_custom_target(title_kit)
add_dependencies(title_kit vandoriel_rt vandoriel_main headless_run_main openbios_image vandoriel-recomp
                 vandoriel-title headless-run overlay_toolchain guest_openbios)
