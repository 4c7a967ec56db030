/* Calls into the BIOS for guest programs: one stub per kernel function that bios_api.h declares.
 * A stub jumps to the vector (0xA0, 0xB0 or 0xC0) with the function number in t1;
 * the arguments and the result stay where the C calling convention puts them. */
        .set    noreorder
        .text

#define STUB(name, vector, number) \
        .globl  name; .type name, @function; name: li $t2, vector; jr $t2; li $t1, number; .size name, . - name

STUB(bios_open, 0xA0, 0x00)
STUB(bios_lseek, 0xA0, 0x01)
STUB(bios_read, 0xA0, 0x02)
STUB(bios_write, 0xA0, 0x03)
STUB(bios_close, 0xA0, 0x04)
STUB(bios_exit, 0xA0, 0x06)
STUB(bios_isatty, 0xA0, 0x07)
STUB(bios_getc, 0xA0, 0x08)
STUB(bios_putc, 0xA0, 0x09)
STUB(bios_strtoul, 0xA0, 0x0C)
STUB(bios_strtol, 0xA0, 0x0D)
STUB(bios_abs, 0xA0, 0x0E)
STUB(bios_labs, 0xA0, 0x0F)
STUB(bios_atoi, 0xA0, 0x10)
STUB(bios_atol, 0xA0, 0x11)
STUB(bios_setjmp, 0xA0, 0x13)
STUB(bios_longjmp, 0xA0, 0x14)
STUB(bios_strcat, 0xA0, 0x15)
STUB(bios_strncat, 0xA0, 0x16)
STUB(bios_strcmp, 0xA0, 0x17)
STUB(bios_strncmp, 0xA0, 0x18)
STUB(bios_strcpy, 0xA0, 0x19)
STUB(bios_strncpy, 0xA0, 0x1A)
STUB(bios_strlen, 0xA0, 0x1B)
STUB(bios_index, 0xA0, 0x1C)
STUB(bios_rindex, 0xA0, 0x1D)
STUB(bios_strchr, 0xA0, 0x1E)
STUB(bios_strrchr, 0xA0, 0x1F)
STUB(bios_strpbrk, 0xA0, 0x20)
STUB(bios_strspn, 0xA0, 0x21)
STUB(bios_strcspn, 0xA0, 0x22)
STUB(bios_strtok, 0xA0, 0x23)
STUB(bios_strstr, 0xA0, 0x24)
STUB(bios_toupper, 0xA0, 0x25)
STUB(bios_tolower, 0xA0, 0x26)
STUB(bios_bcopy, 0xA0, 0x27)
STUB(bios_bzero, 0xA0, 0x28)
STUB(bios_bcmp, 0xA0, 0x29)
STUB(bios_memcpy, 0xA0, 0x2A)
STUB(bios_memset, 0xA0, 0x2B)
STUB(bios_memmove, 0xA0, 0x2C)
STUB(bios_memcmp, 0xA0, 0x2D)
STUB(bios_memchr, 0xA0, 0x2E)
STUB(bios_rand, 0xA0, 0x2F)
STUB(bios_srand, 0xA0, 0x30)
STUB(bios_qsort, 0xA0, 0x31)
STUB(bios_malloc, 0xA0, 0x33)
STUB(bios_free, 0xA0, 0x34)
STUB(bios_bsearch, 0xA0, 0x36)
STUB(bios_calloc, 0xA0, 0x37)
STUB(bios_realloc, 0xA0, 0x38)
STUB(bios_InitHeap, 0xA0, 0x39)
STUB(bios__exit, 0xA0, 0x3A)
STUB(bios_putchar, 0xA0, 0x3C)
STUB(bios_puts, 0xA0, 0x3E)
STUB(bios_printf, 0xA0, 0x3F)
STUB(bios_LoadTest, 0xA0, 0x41)
STUB(bios_Load, 0xA0, 0x42)
STUB(bios_Exec, 0xA0, 0x43)
STUB(bios_FlushCache, 0xA0, 0x44)
STUB(bios_LoadExec, 0xA0, 0x51)
STUB(bios__bu_init, 0xA0, 0x55)
STUB(bios_SetConf, 0xA0, 0x9C)
STUB(bios_GetConf, 0xA0, 0x9D)
STUB(bios__card_info, 0xA0, 0xAB)
STUB(bios__card_load, 0xA0, 0xAC)
STUB(bios__card_auto, 0xA0, 0xAD)
STUB(bios_init_timer, 0xB0, 0x02)
STUB(bios_get_timer, 0xB0, 0x03)
STUB(bios_enable_timer_irq, 0xB0, 0x04)
STUB(bios_disable_timer_irq, 0xB0, 0x05)
STUB(bios_restart_timer, 0xB0, 0x06)
STUB(bios_DeliverEvent, 0xB0, 0x07)
STUB(bios_OpenEvent, 0xB0, 0x08)
STUB(bios_CloseEvent, 0xB0, 0x09)
STUB(bios_WaitEvent, 0xB0, 0x0A)
STUB(bios_TestEvent, 0xB0, 0x0B)
STUB(bios_EnableEvent, 0xB0, 0x0C)
STUB(bios_DisableEvent, 0xB0, 0x0D)
STUB(bios_OpenTh, 0xB0, 0x0E)
STUB(bios_CloseTh, 0xB0, 0x0F)
STUB(bios_ChangeTh, 0xB0, 0x10)
STUB(bios_InitPAD, 0xB0, 0x12)
STUB(bios_StartPAD, 0xB0, 0x13)
STUB(bios_StopPAD, 0xB0, 0x14)
STUB(bios_ReturnFromException, 0xB0, 0x17)
STUB(bios_ResetEntryInt, 0xB0, 0x18)
STUB(bios_HookEntryInt, 0xB0, 0x19)
STUB(bios_UnDeliverEvent, 0xB0, 0x20)
STUB(bios_format, 0xB0, 0x41)
STUB(bios_firstfile, 0xB0, 0x42)
STUB(bios_nextfile, 0xB0, 0x43)
STUB(bios_erase, 0xB0, 0x45)
STUB(bios_InitCARD, 0xB0, 0x4A)
STUB(bios_StartCARD, 0xB0, 0x4B)
STUB(bios_StopCARD, 0xB0, 0x4C)
STUB(bios__card_write, 0xB0, 0x4E)
STUB(bios__card_read, 0xB0, 0x4F)
STUB(bios__new_card, 0xB0, 0x50)
STUB(bios__get_errno, 0xB0, 0x54)
STUB(bios__get_error, 0xB0, 0x55)
STUB(bios_GetC0Table, 0xB0, 0x56)
STUB(bios_GetB0Table, 0xB0, 0x57)
STUB(bios__card_chan, 0xB0, 0x58)
STUB(bios_ChangeClearPAD, 0xB0, 0x5B)
STUB(bios__96_init, 0xA0, 0x71)
STUB(bios__96_remove, 0xA0, 0x72)
STUB(bios_EnqueueCdIntr, 0xA0, 0xA2)
STUB(bios_DequeueCdIntr, 0xA0, 0xA3)
STUB(bios_EnqueueTimerAndVblankIrqs, 0xC0, 0x00)
STUB(bios_EnqueueSyscallHandler, 0xC0, 0x01)
STUB(bios_SysEnqIntRP, 0xC0, 0x02)
STUB(bios_SysDeqIntRP, 0xC0, 0x03)
STUB(bios_get_free_EvCB_slot, 0xC0, 0x04)
STUB(bios_get_free_TCB_slot, 0xC0, 0x05)
STUB(bios_ChangeClearRCnt, 0xC0, 0x0A)
STUB(bios_InitDefInt, 0xC0, 0x0C)
STUB(bios_SetIrqAutoAck, 0xC0, 0x0D)

/* Any function by number: bios_call_XX(function, a0, a1, a2) (tests of the call tables). */
#define RAW(name, vector) \
        .globl  name; .type name, @function; name: move $t1, $a0; move $a0, $a1; move $a1, $a2; move $a2, $a3; \
        li $t2, vector; jr $t2; nop; .size name, . - name
RAW(bios_call_a0, 0xA0)
RAW(bios_call_b0, 0xB0)
RAW(bios_call_c0, 0xC0)

/* Critical sections: system calls 1 and 2. */
        .globl  bios_EnterCriticalSection
        .type   bios_EnterCriticalSection, @function
bios_EnterCriticalSection:
        li      $a0, 1
        syscall
        jr      $ra
        nop
        .size   bios_EnterCriticalSection, . - bios_EnterCriticalSection

        .globl  bios_ExitCriticalSection
        .type   bios_ExitCriticalSection, @function
bios_ExitCriticalSection:
        li      $a0, 2
        syscall
        jr      $ra
        nop
        .size   bios_ExitCriticalSection, . - bios_ExitCriticalSection
