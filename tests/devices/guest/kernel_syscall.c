/* Installs the mini kernel and makes three system calls, which its handler counts and steps over.
 * Results: [0] system calls counted, [1] a value computed across them (proves execution went on
 * after each), [2] SR afterwards (the mode stack popped back). */
#include "mini_kernel.h"
#include "psx_hw.h"

int main(void)
{
    mk_install();
    unsigned int v = 1;
    for (int i = 0; i < 3; i++) {
        __asm__ volatile("syscall 0");
        v = v * 3 + 1;
    }
    unsigned int sr;
    __asm__ volatile("mfc0 %0, $12\n\tnop" : "=r"(sr));
    TEST_RESULTS[0] = mk_syscall_count;
    TEST_RESULTS[1] = v;
    TEST_RESULTS[2] = sr;
    return 0;
}
