/* A test-only mini kernel for guest test programs that run without our BIOS.
 *
 * mk_install() writes what such a program needs of a kernel into low RAM:
 *  - the general exception vector at 0x80000080: lui k0 / addiu k0 with the handler's address,
 *    jr k0, nop (the form whose first two words a dispatcher can read the handler from);
 *  - the kernel words a scheduler reads: 0x108 points at a word holding the current thread
 *    control block, 0x110 and 0x114 give the TCB array (one 192-byte TCB, in use) and its size.
 * The handler counts and acknowledges every pending, enabled interrupt line (mk_irq_count[line]),
 * steps over a SYSCALL (mk_syscall_count), and returns with jr k0; rfe. It uses only k0, k1 and
 * t0-t3, which it saves in mk_save.
 *
 * One guest program includes this header once (it defines the handler and its data). MIPS I,
 * every load result used no earlier than the second instruction after the load. */
#ifndef VANDORIEL_TESTS_GUEST_MINI_KERNEL_H
#define VANDORIEL_TESTS_GUEST_MINI_KERNEL_H

volatile unsigned int mk_irq_count[11];
volatile unsigned int mk_syscall_count;
unsigned int mk_save[4];
unsigned int mk_tcb[48];    /* one thread control block */
unsigned int mk_current_tcb; /* the word 0x108 points at */

void mk_handler(void);

__asm__(
    "        .text\n"
    "        .globl  mk_handler\n"
    "        .set    push\n"
    "        .set    noreorder\n"
    "        .set    noat\n"
    "mk_handler:\n"
    "        lui     $k1, %hi(mk_save)\n"
    "        addiu   $k1, $k1, %lo(mk_save)\n"
    "        sw      $t0, 0($k1)\n"
    "        sw      $t1, 4($k1)\n"
    "        sw      $t2, 8($k1)\n"
    "        sw      $t3, 12($k1)\n"
    "        mfc0    $t0, $13\n"              /* CAUSE */
    "        nop\n"
    "        andi    $t0, $t0, 0x7C\n"
    "        li      $t1, 0x20\n"             /* exception code 8: SYSCALL */
    "        bne     $t0, $t1, 1f\n"
    "        nop\n"
    "        lui     $t0, %hi(mk_syscall_count)\n"
    "        lw      $t1, %lo(mk_syscall_count)($t0)\n"
    "        nop\n"
    "        addiu   $t1, $t1, 1\n"
    "        sw      $t1, %lo(mk_syscall_count)($t0)\n"
    "        mfc0    $k0, $14\n"              /* EPC: the SYSCALL; resume after it */
    "        nop\n"
    "        b       3f\n"
    "        addiu   $k0, $k0, 4\n"
    "1:      lui     $t0, 0x1F80\n"
    "        lw      $t1, 0x1070($t0)\n"      /* I_STAT */
    "        lw      $t2, 0x1074($t0)\n"      /* I_MASK */
    "        nop\n"
    "        and     $t1, $t1, $t2\n"
    "        nor     $t2, $t1, $zero\n"
    "        sw      $t2, 0x1070($t0)\n"      /* acknowledge the lines taken */
    "        lui     $t0, %hi(mk_irq_count)\n"
    "        addiu   $t0, $t0, %lo(mk_irq_count)\n"
    "2:      beq     $t1, $zero, 4f\n"
    "        andi    $t2, $t1, 1\n"
    "        beq     $t2, $zero, 5f\n"
    "        nop\n"
    "        lw      $t3, 0($t0)\n"
    "        nop\n"
    "        addiu   $t3, $t3, 1\n"
    "        sw      $t3, 0($t0)\n"
    "5:      srl     $t1, $t1, 1\n"
    "        b       2b\n"
    "        addiu   $t0, $t0, 4\n"
    "4:      mfc0    $k0, $14\n"              /* EPC */
    "3:      lw      $t0, 0($k1)\n"
    "        lw      $t1, 4($k1)\n"
    "        lw      $t2, 8($k1)\n"
    "        lw      $t3, 12($k1)\n"
    "        jr      $k0\n"
    "        rfe\n"
    "        .set    pop\n");

static inline void mk_install(void)
{
    volatile unsigned int *k = (volatile unsigned int *)0x80000000u;
    const unsigned int h = (unsigned int)mk_handler;
    k[0x80 / 4] = 0x3C1A0000u | ((h + 0x8000u) >> 16); /* lui   k0, %hi(handler) */
    k[0x84 / 4] = 0x275A0000u | (h & 0xFFFFu);          /* addiu k0, k0, %lo(handler) */
    k[0x88 / 4] = 0x03400008u;                          /* jr    k0 */
    k[0x8C / 4] = 0;                                    /* nop */
    mk_tcb[0] = 0x4000u;                                /* in use */
    mk_current_tcb = (unsigned int)mk_tcb;
    k[0x108 / 4] = (unsigned int)&mk_current_tcb;
    k[0x110 / 4] = (unsigned int)mk_tcb;
    k[0x114 / 4] = sizeof mk_tcb;
}

/* Sets I_MASK and lets interrupts in: SR IEc and IM2 (the interrupt controller's line). */
static inline void mk_enable(unsigned int mask)
{
    unsigned int sr;
    *(volatile unsigned int *)0xBF801074u = mask;
    __asm__ volatile("mfc0 %0, $12\n\tnop" : "=r"(sr));
    sr |= 0x401u;
    __asm__ volatile("mtc0 %0, $12\n\tnop" : : "r"(sr));
}

/* Interrupts off again (SR IEc clear). */
static inline void mk_disable(void)
{
    unsigned int sr;
    __asm__ volatile("mfc0 %0, $12\n\tnop" : "=r"(sr));
    sr &= ~1u;
    __asm__ volatile("mtc0 %0, $12\n\tnop" : : "r"(sr));
}

#endif
