// Stand-ins for the two conditions that hold a due VBlank back: a running interrupt handler and a
// memory-card transfer that keeps moving bytes. The queries are wrapped at link time
// (tests.cmake); while `active` is false every call goes to the real function.
#pragma once

#include <cstdint>

namespace holds {

extern bool active;
extern int in_exception;  // psx_get_in_exception's answer
extern int card_transfer; // sio_card_protocol_active's answer
extern uint32_t sio_seq;  // sio_get_seq's answer: bump it to show the port moved a byte

} // namespace holds
