// Link-time stand-ins of video_timing_holds.h.

#include "video_timing_holds.h"

namespace holds {
bool active = false;
int in_exception = 0;
int card_transfer = 0;
uint32_t sio_seq = 0;
} // namespace holds

extern "C" {
// The linker's wrap option sends calls of a function to its __wrap_ name and binds __real_ to the
// original definition. It matches plain symbol names, so these declarations need C linkage.
int __real_sio_card_protocol_active(void);
uint32_t __real_sio_get_seq(void);
int __real_psx_get_in_exception(void);

int __wrap_sio_card_protocol_active(void)
{
    return holds::active ? holds::card_transfer : __real_sio_card_protocol_active();
}
uint32_t __wrap_sio_get_seq(void) { return holds::active ? holds::sio_seq : __real_sio_get_seq(); }
int __wrap_psx_get_in_exception(void) { return holds::active ? holds::in_exception : __real_psx_get_in_exception(); }
}
