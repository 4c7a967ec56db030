# The widescreen site program (guest/ws_sites.S) with the site tables the build writes from its
# labels: translated with them compiled in, in a test executable of its own, which also runs the
# program in the interpreter with the same tables handed over by start-up, and as a shard library
# the recompiler's overlay flavour made with the same profile (as the overlay compile job does).
set(ws_dir ${CMAKE_CURRENT_BINARY_DIR}/gpu_ws_sites)
set(ws_base ${ws_dir}/base.toml)
set(ws_profile ${ws_dir}/game.toml)
file(MAKE_DIRECTORY ${ws_dir})
file(WRITE ${ws_base} "[game]\nname = \"Widescreen sites\"\nid = \"TEST-00026\"\nexe = \"${GUEST_gpu_ws_sites_EXE}\"\n\n"
                      "[recompiler]\nseeds = \"${ws_dir}/ws_sites.seeds\"\n\n[widescreen]\nfull_2d = true\n"
                      "sprite_anchor_addr = \"0x80100710\"\n\n"
                      "[widescreen.cull]\nauto_screen_x = true\nauto_backdrop = true\n\n"
                      "[widescreen.cull.aspect_cone]\nforward_addr = \"0x80100500\"\nobject_type_offset = 0\n"
                      "object_reg = 5\nx_reg = 6\nz_reg = 8\ny_reg = 7\n"
                      "queue_count_addrs = [\"0x80100600\", \"0x80100602\", \"0x80100604\"]\n"
                      "queue_capacities = [10, 10, 10]\nqueue_type_masks = [\"1\", \"2\", \"4\"]\n\n"
                      "[netplay]\nlocal_viewport = \"vertical_split\"\nlocal_viewport_renderer = \"projection\"\n")
add_custom_command(
  OUTPUT ${ws_profile} ${ws_dir}/ws_sites.seeds
  COMMAND $<TARGET_FILE:elf2psexe> --seeds ${GUEST_gpu_ws_sites_ELF} ${ws_dir}/ws_sites.seeds
  COMMAND $<TARGET_FILE:elf2psexe> --sites ${GUEST_gpu_ws_sites_ELF} ${ws_base} ${ws_profile}
  DEPENDS ${GUEST_gpu_ws_sites_ELF} ${ws_base} elf2psexe
  COMMENT "Site tables of the widescreen site program"
  VERBATIM)
add_custom_target(gpu_ws_sites_profile DEPENDS ${ws_profile})
vandoriel_overlay_shard(ws_sites ELF ${GUEST_gpu_ws_sites_ELF} PROFILE ${ws_profile}
                        DEPENDS guest_gpu_ws_sites gpu_ws_sites_profile)
vandoriel_add_translated_test(test_ws_sites
  ELF ${GUEST_gpu_ws_sites_ELF}
  SEEDS ${ws_dir}/ws_sites.seeds
  PROFILE ${ws_profile}
  SOURCES ${TEST_DIR}/programs/ws_sites_test.cpp ${CMAKE_SOURCE_DIR}/tools/psexe/elf32.cpp
  LABEL gpu
  DEFINES WS_SITES_PROFILE="${ws_profile}" WS_SITES_ELF="${GUEST_gpu_ws_sites_ELF}"
          WS_SITES_SHARD_DIR="${SHARD_ws_sites_DIR}"
  DEPENDS guest_gpu_ws_sites gpu_ws_sites_profile shard_ws_sites)

# The GPUSTAT, texture-disable and rectangle-flip program, translated into a test executable of its
# own, which also runs it in the interpreter.
vandoriel_add_translated_test(test_gpu_gpustat_texture
  ELF ${VANDORIEL_GUEST_DIR}/gpu_gpustat_texture.elf
  SOURCES ${TEST_DIR}/programs/gpustat_texture_test.cpp
  LABEL gpu
  DEPENDS guest_gpu_gpustat_texture)
