# test_devices: the VBlank tests stand in for the serial port's card transfer and for a running
# interrupt handler. Those queries are wrapped at link time (--wrap); the wrappers in
# tests/devices/video_timing_holds.cpp forward to the real functions unless a test holds them.
set(VANDORIEL_HELD_DEVICE_QUERIES sio_card_protocol_active sio_get_seq psx_get_in_exception)
foreach(fn IN LISTS VANDORIEL_HELD_DEVICE_QUERIES)
  target_link_options(${TEST_TARGET} PRIVATE "LINKER:--wrap=${fn}")
endforeach()

# Guest programs that run translated, each in a test executable of its own (a title image has
# fixed table names), which also runs the program in the interpreter.
foreach(prog mdec_otc timers_sync)
  vandoriel_add_translated_test(test_devices_${prog}
    ELF ${VANDORIEL_GUEST_DIR}/devices_${prog}.elf
    SOURCES ${TEST_DIR}/programs/${prog}_test.cpp
    LABEL devices
    DEPENDS guest_devices_${prog})
endforeach()
