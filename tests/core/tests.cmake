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
