# test_devices: the VBlank tests stand in for the serial port's card transfer and for a running
# interrupt handler. Those queries are wrapped at link time (--wrap); the wrappers in
# tests/devices/video_timing_holds.cpp forward to the real functions unless a test holds them.
set(VANDORIEL_HELD_DEVICE_QUERIES sio_card_protocol_active sio_get_seq psx_get_in_exception)
foreach(fn IN LISTS VANDORIEL_HELD_DEVICE_QUERIES)
  target_link_options(${TEST_TARGET} PRIVATE "LINKER:--wrap=${fn}")
endforeach()
