/* CPU-bound guest work for the translated-versus-interpreted benchmark (bench/support/guest/
 * cpu_work.h) over a 1 KiB buffer. The number of rounds is the input word at 0x80100100; the result
 * goes to 0x80100000. */
#include "cpu_work.h"

static volatile uint32_t *const results = (volatile uint32_t *)0x80100000u;
static volatile uint32_t *const inputs = (volatile uint32_t *)0x80100100u;

static uint32_t buf[256];

int main(void)
{
    results[0] = cpu_work(buf, inputs[0]);
    return 0;
}
