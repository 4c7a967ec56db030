/* The GPU helpers of the A0 table (46-4E): VRAM uploads by the CPU or by DMA, single command words
 * to GP0 and GP1, a linked list sent by DMA, aborting that DMA, the status word and the wait for
 * the GPU to be idle.
 *
 * Every wait has a bound, so a GPU that never becomes ready makes a call give up instead of
 * hanging the title. */
#include "kernel.h"

/* Built for size: the kernel, its data and its pool must fit below the first 64 KiB. */
#pragma GCC optimize("Os")

#define D2_MADR REG32(0xBF8010A0)
#define D2_BCR REG32(0xBF8010A4)
#define D2_CHCR REG32(0xBF8010A8)
#define GPU_WAIT_LIMIT 4000000u

#define STAT_READY_CMD (1u << 26)
#define DMA_BUSY (1u << 24)

static int wait_ready(void)
{
    for (u32 i = 0; i < GPU_WAIT_LIMIT; ++i)
        if (GPU_STAT & STAT_READY_CMD) return 0;
    return -1;
}

/* gpu_sync (A0 4E): waits until channel 2 has finished and the GPU takes commands; 0, or -1 when
 * that did not happen in time. */
int k_gpu_sync(void)
{
    for (u32 i = 0; i < GPU_WAIT_LIMIT; ++i)
        if (!(D2_CHCR & DMA_BUSY) && (GPU_STAT & STAT_READY_CMD)) return 0;
    return -1;
}

/* The copy-to-VRAM command for a w x h rectangle at (x, y); answers its data words. */
static u32 vram_write_header(u32 x, u32 y, u32 w, u32 h)
{
    GPU_GP0 = 0xA0000000u;
    GPU_GP0 = (y & 0x1FF) << 16 | (x & 0x3FF);
    GPU_GP0 = (h & 0x1FF) << 16 | (w & 0x7FF);
    return (w * h + 1) / 2;
}

/* GPU_dw (A0 46): the rectangle's pixels written by the CPU, two to a word. */
int k_gpu_dw(u32 x, u32 y, u32 w, u32 h, const u32 *src)
{
    if (k_gpu_sync() < 0) return -1;
    u32 words = vram_write_header(x, y, w, h);
    for (u32 i = 0; i < words; ++i) GPU_GP0 = src[i];
    return 0;
}

/* gpu_send_dma (A0 47): the same by channel 2 in 16-word blocks, the last words that make no
 * whole block by the CPU once the blocks have gone. */
int k_gpu_send_dma(u32 x, u32 y, u32 w, u32 h, const u32 *src)
{
    if (k_gpu_sync() < 0) return -1;
    GPU_GP1 = 0x04000002u; /* DMA: CPU to GP0 */
    u32 words = vram_write_header(x, y, w, h), blocks = words / 16;
    if (blocks) {
        DPCR = DPCR | 0x800u;
        D2_MADR = (u32)src;
        D2_BCR = blocks << 16 | 16;
        D2_CHCR = 0x01000201u;
        if (k_gpu_sync() < 0) return -1;
    }
    for (u32 i = blocks * 16; i < words; ++i) GPU_GP0 = src[i];
    return 0;
}

/* SendGP1Command (A0 48) */
u32 k_send_gp1(u32 cmd)
{
    GPU_GP1 = cmd;
    return 0;
}

/* GPU_cw (A0 49): one GP0 word once the GPU takes commands. */
int k_gpu_cw(u32 cmd)
{
    int r = k_gpu_sync();
    GPU_GP0 = cmd;
    return r;
}

/* GPU_cwp (A0 4A): `count` GP0 words, each once the GPU takes it. */
int k_gpu_cwp(const u32 *src, u32 count)
{
    for (u32 i = 0; i < count; ++i) {
        if (wait_ready() < 0) return -1;
        GPU_GP0 = src[i];
    }
    return 0;
}

/* send_gpu_linked_list (A0 4B): channel 2 walks the list from `src` (the title's end mark is an
 * address with bit 23 set, as the DMA controller knows it). */
int k_send_gpu_linked_list(const u32 *src)
{
    if (k_gpu_sync() < 0) return -1;
    GPU_GP1 = 0x04000002u;
    DPCR = DPCR | 0x800u;
    D2_MADR = (u32)src & 0x00FFFFFFu;
    D2_BCR = 0;
    D2_CHCR = 0x01000401u;
    return 0;
}

/* gpu_abort_dma (A0 4C): channel 2 stopped and the GPU's command buffer emptied. */
u32 k_gpu_abort_dma(void)
{
    D2_CHCR = 0x00000401u;
    GPU_GP1 = 0x01000000u;
    return 0;
}

/* GetGPUStatus (A0 4D) */
u32 k_gpu_status(void)
{
    return GPU_STAT;
}
