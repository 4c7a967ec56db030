/* A program whose code stops right where a call returns: it writes the word 0xFC000000 (opcode
 * 0x3F, which the console's CPU does not define) over the instruction after the call, says so, and
 * makes the call. Nothing of the program runs after it. */
#include "bios_api.h"

void stop_here(void);
extern unsigned stop_word_at[];

__asm__(".set push\n"
        ".set noreorder\n"
        ".globl stop_here\n"
        "stop_here:\n"
        "    addiu $sp, $sp, -8\n"
        "    sw    $ra, 4($sp)\n"
        "    jal   stop_leaf\n"
        "    nop\n"
        ".globl stop_word_at\n"
        "stop_word_at:\n"
        "    nop\n"
        "    lw    $ra, 4($sp)\n"
        "    jr    $ra\n"
        "    addiu $sp, $sp, 8\n"
        "stop_leaf:\n"
        "    jr    $ra\n"
        "    nop\n"
        ".set pop\n");

int main(void)
{
    stop_word_at[0] = 0xFC000000u;
    bios_printf("stop_word: the word 0x%08X at 0x%08X comes after the call\n", stop_word_at[0], (unsigned)stop_word_at);
    stop_here();
    bios_printf("stop_word: past the word\n");
    for (;;) {
    }
    return 0;
}
