# test_core: the I/O window tests watch which device register function each access reaches. The
# device functions are wrapped at link time (--wrap), so the I/O window's calls go through
# tests/core/device_probe.cpp, which records them while a test asks it to and otherwise forwards
# to the real device.
set(VANDORIEL_PROBED_DEVICE_FUNCTIONS
    sio_read sio_write sio_tick dma_read dma_write dma_write_masked timers_read timers_write
    cdrom_read cdrom_write gpu_read_gpustat gpu_read_gpuread gpu_write_gp0 gpu_write_gp1
    gpu_set_gp0_source mdec_read mdec_write spu_read spu_write
    timers_cycles_to_irq timers_advance)
foreach(fn IN LISTS VANDORIEL_PROBED_DEVICE_FUNCTIONS)
  target_link_options(${TEST_TARGET} PRIVATE "LINKER:--wrap=${fn}")
endforeach()
# C99 check of the shared C headers and the translated units' private helper copies.
target_sources(${TEST_TARGET} PRIVATE ${TEST_DIR}/c_unit_copies.c)

# Stand-in BIOS module libraries for the module loader (fixture_bios_module.c built several ways).
set(FIXTURE_BIOS_MODULE_DIR ${CMAKE_CURRENT_BINARY_DIR}/bios_module_fixtures)
target_compile_definitions(${TEST_TARGET} PRIVATE FIXTURE_BIOS_MODULE_DIR="${FIXTURE_BIOS_MODULE_DIR}")
function(bios_module_fixture name)
  add_custom_command(
    OUTPUT ${FIXTURE_BIOS_MODULE_DIR}/${name}.so
    COMMAND ${CMAKE_COMMAND} -E make_directory ${FIXTURE_BIOS_MODULE_DIR}
    COMMAND ${CMAKE_C_COMPILER} -std=c99 -O2 -fPIC -fvisibility=hidden -Wall -Wextra -I${CMAKE_SOURCE_DIR}
            -I${VANDORIEL_GENERATED_DIR} ${ARGN}
            -shared -Wl,-z,defs -o ${FIXTURE_BIOS_MODULE_DIR}/${name}.so ${TEST_DIR}/fixture_bios_module.c
    DEPENDS ${TEST_DIR}/fixture_bios_module.c ${CMAKE_SOURCE_DIR}/core/bios_module.h
            ${CMAKE_SOURCE_DIR}/core/bios_backend.h ${CMAKE_SOURCE_DIR}/overlay/shard_abi.h
            ${CMAKE_SOURCE_DIR}/translated/codegen.h ${VANDORIEL_EMITTER_IDENTITY_HEADER}
    COMMENT "Building fixture BIOS module ${name}"
    VERBATIM)
  add_custom_target(bios_module_fixture_${name} DEPENDS ${FIXTURE_BIOS_MODULE_DIR}/${name}.so)
  add_dependencies(bios_module_fixture_${name} vandoriel_emitter_identity)
  add_dependencies(${TEST_TARGET} bios_module_fixture_${name})
endfunction()
bios_module_fixture(good)
bios_module_fixture(old_abi -DFIXTURE_ABI=0x20001u)
bios_module_fixture(other_hash -DFIXTURE_HASH=0x12345678u)
bios_module_fixture(other_emitter -DFIXTURE_OTHER_EMITTER)
bios_module_fixture(no_emitter -DFIXTURE_NO_EMITTER)
bios_module_fixture(no_init -DFIXTURE_NO_INIT)
bios_module_fixture(refuses -DFIXTURE_REFUSE)
bios_module_fixture(no_dispatch -DFIXTURE_NO_DISPATCH)
