# The demo's scene overlay (scene_ovl.c, with its widescreen sites in scene_sites.S): linked on its
# own at SCENE_BASE (scene.h) with the overlay link map and written as raw bytes, padded to whole 2048-byte sectors so the BIOS reads it
# by DMA, for the disc (SCENE.OVL). Included by the demo's CMakeLists.txt, which puts the file on
# the disc and links scene.c into the demo.
find_program(VANDORIEL_GUEST_OBJCOPY mipsel-linux-gnu-objcopy REQUIRED)
find_program(TRUNCATE truncate REQUIRED)
add_guest_program(demo_scene SOURCES ${CMAKE_CURRENT_LIST_DIR}/scene_ovl.c ${CMAKE_CURRENT_LIST_DIR}/scene_sites.S NO_RUNTIME
                  LINKER_SCRIPT ${CMAKE_SOURCE_DIR}/tools/guest/overlay.ld LOAD_ADDRESS 0x80100000
                  OUTPUT_DIR ${CMAKE_CURRENT_BINARY_DIR})
set(DEMO_SCENE_OVL ${CMAKE_CURRENT_BINARY_DIR}/SCENE.OVL)
add_custom_command(
  OUTPUT ${DEMO_SCENE_OVL}
  COMMAND ${VANDORIEL_GUEST_OBJCOPY} -O binary ${GUEST_demo_scene_ELF} ${DEMO_SCENE_OVL}
  COMMAND ${TRUNCATE} --size=%2048 ${DEMO_SCENE_OVL}
  DEPENDS ${GUEST_demo_scene_ELF}
  COMMENT "Demo scene overlay"
  VERBATIM)
