// Power-on form of the guest CPU context; see core/cpu.h.

#include "core/cpu.h"

#include <cstring>

#include "core/gte.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/timing.h"

extern "C" void psx_cpu_reset(CPUState *ctx)
{
    std::memset(ctx, 0, sizeof *ctx);
    // Derived GTE registers (LZCR of a zero LZCS is 32, not 0) read as the console reports them,
    // so the first state image holds the same registers as every later one.
    gte_canonicalize_cpu_state(ctx);
    ctx->load_which = PSX_NO_REG;
    psx_icache_reset();
    ctx->read_word = psx_read_word;
    ctx->write_word = psx_write_word;
    ctx->read_half = psx_read_half;
    ctx->write_half = psx_write_half;
    ctx->read_byte = psx_read_byte;
    ctx->write_byte = psx_write_byte;
    ctx->pc = 0xBFC00000u;
    ctx->cop0[PSX_COP0_SR] = 0x00400000u;
    memory_set_sr_ptr(&ctx->cop0[PSX_COP0_SR]);
    psx_irq_set_cause_ptr(&ctx->cop0[PSX_COP0_CAUSE]);
}
