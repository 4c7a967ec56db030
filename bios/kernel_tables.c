/* The A0, B0 and C0 call tables: which kernel function answers each function number.
 *
 * The tables' contents are read-only data of the kernel; installing them copies A0 to 0x200 and
 * B0 and C0 to the kernel's data, where titles may patch entries (GetB0Table, GetC0Table). A number
 * this BIOS does not provide goes to a stub that prints the number once and answers -1: the
 * numbers that have no function on the console (its SystemError and jump-to-zero fillers and the
 * numbers past each table's end). */
#include "kernel.h"

/* Built for size: the kernel, its data and its pool must fit below the first 64 KiB. */
#pragma GCC optimize("Os")

/* Functions of the other kernel modules, under the names the tables use. */
int k_getc(int fd);
/* The tables store each function as a bare address, so a signature changed where a function is
   defined does not show up in the tables. Keep the prototypes here in step with the definitions by
   hand. */
int k_putc(int c, int fd);
int k_isatty(int fd);
void k_exit(u32 code);
int k_abs(int v);
int atoi(const char *s);
char *strcat(char *d, const char *s);
char *strncat(char *d, const char *s, size_t n);
char *strrchr(const char *s, int c);
char *strpbrk(const char *s, const char *set);
size_t strspn(const char *s, const char *set);
size_t strcspn(const char *s, const char *set);
char *strtok(char *s, const char *set);
char *strstr(const char *s, const char *sub);
void bcopy(const void *src, void *dst, size_t n);
void bzero(void *dst, size_t n);
int bcmp(const void *a, const void *b, size_t n);
void *memchr(const void *src, int c, size_t n);
int rand(void);
void srand(u32 seed);
void qsort(void *base, size_t count, size_t width, int (*cmp)(const void *, const void *));
void *bsearch(const void *key, const void *base, size_t count, size_t width, int (*cmp)(const void *, const void *));
void *k_malloc(u32 size);
void k_free(void *p);
void *k_calloc(u32 count, u32 size);
void *k_realloc(void *old, u32 size);
void k_init_heap(void *addr, u32 size);
u32 k_load_test(const char *name, ExecInfo *info);
u32 k_load_exec(const char *name, u32 stack_base, u32 stack_offset);
void k_get_conf(u32 *events, u32 *threads, u32 *stack);
u32 k_card_info(u32 chan);
u32 k_card_load(u32 chan);
u32 k_card_set_auto(u32 flag);
u32 k_card_nop(void);
u32 k_card_read(u32 chan, u32 sector, u8 *buf);
u32 k_card_write(u32 chan, u32 sector, const u8 *buf);
u32 k_card_chan(void);
u32 k_undeliver_event(u32 class_, u32 spec);
u32 k_wait_event(u32 ev);
u32 k_disable_event(u32 ev);
u32 k_open_thread(u32 pc, u32 sp_fp, u32 gp);
u32 k_close_thread(u32 handle);
s32 k_get_free_evcb_slot(void);
s32 k_get_free_tcb_slot(void);
/* The buffers are kept by address and written at each VBlank while the pads are started, so they
   must outlive the call. Byte 0 of each is set to 0xFF, the value for an absent pad, until the
   first poll. A NULL buffer leaves its port unpolled. */
u32 k_init_pad(u8 *buf1, u32 size1, u8 *buf2, u32 size2);
u32 k_start_pad(void);
/* Clears only the started flag: the VBlank bit that k_start_pad set in I_MASK stays set, and the
   buffers stay registered, so k_start_pad alone resumes the polling. */
u32 k_stop_pad(void);
u32 k_init_timer(u32 t, u32 reload, u32 flags);
u32 k_get_timer(u32 t);
u32 k_enable_timer_irq(u32 t);
u32 k_disable_timer_irq(u32 t);
u32 k_restart_timer(u32 t);
u32 k_get_errno(void);
u32 k_get_error(int fd);
u32 k_enqueue_timer_and_vblank(u32 priority);
u32 k_enqueue_syscall_handler(u32 priority);
u32 k_change_clear_rcnt(u32 t, u32 flag);
u32 k_change_clear_pad(u32 flag);
u32 k_init_def_int(u32 priority);
u32 k_set_irq_auto_ack(u32 irq, u32 flag);
u32 k_enqueue_cd_intr(void);
u32 k_dequeue_cd_intr(void);
u32 k_96_init(void);
u32 k_96_remove(void);
/* Needed by the prototypes of k_atof and k_strtod, the two functions here that answer 64 bits. */
typedef unsigned long long u64;
int k_ioctl(int fd, u32 cmd, u32 arg);
int k_todigit(int c);
u64 k_atof(const char *s);
char *k_atob(const char *s, int *dst);
u64 k_strtod(const char *s, char **end);
void *k_lsearch(const void *key, void *base, size_t count, size_t width, int (*cmp)(const void *, const void *));
int k_getchar(void);
char *k_gets(char *dst);
int k_cd(const char *name);
int k_rename(const char *from, const char *to);
int k_undelete(const char *name);
int k_testdevice(const char *name);
void k_print_devices(void);
int k_gpu_dw(u32 x, u32 y, u32 w, u32 h, const u32 *src);
int k_gpu_send_dma(u32 x, u32 y, u32 w, u32 h, const u32 *src);
u32 k_send_gp1(u32 cmd);
int k_gpu_cw(u32 cmd);
int k_gpu_cwp(const u32 *src, u32 count);
int k_send_gpu_linked_list(const u32 *src);
u32 k_gpu_abort_dma(void);
u32 k_gpu_status(void);
int k_gpu_sync(void);
int k_cd_get_lbn(const char *name);
int k_cd_read_sector(u32 count, u32 sector, u8 *buf);
u32 k_cd_async_seek(const u8 *msf);
u32 k_cd_async_status(u8 *dst);
u32 k_cd_async_read(u32 count, u8 *dst, u32 mode);
u32 k_cd_async_set_mode(u32 mode);
u32 k_cd_int5_code(u32 *status, u32 *code);
u32 k_cd_init_sub(void);
u32 k_cd_set_auto_abort(u32 type, u32 flag);
u32 k_cd_irq_verify(void);
void k_cd_irq_handle(u32 verdict);
u32 k_cd_dma_verify(void);
void k_cd_dma_handle(u32 verdict);
u32 k_card_status(u32 slot);
u32 k_bufs_cb_0(void);
u32 k_bufs_cb_1(void);
u32 k_bufs_cb_2(void);
u32 k_bufs_cb_3(void);
u32 k_bufs_cb_4(void);
u32 k_card_write_test(u32 chan);
/* Goes through k_init_pad, which clears the destination of the button word, so the new destination
   has to be stored after that call and not before it. */
u32 k_pad_init2(u32 type, u32 *dest);
u32 k_pad_dr(void);
void *k_alloc_kernel_memory(u32 size);
void k_free_kernel_memory(void *p);
u32 k_sys_init_memory(void *addr, u32 size);
void k_install_call_vectors(void);
void k_install_exception_vector(void);
/* Takes no arguments, yet stands in for entries that callers reach with some: the arguments are
   simply left unread. */
u32 k_return_zero(void);
/* Returns only while k_unresolved_pending is set, after moving the thread's saved pc on by 4.
   Otherwise it ends in an endless loop with interrupts off. */
void k_unresolved_exception(void);
void k_system_error(u32 type, u32 code);
void k_ioabort_raw(u32 param);
void k_ioabort(const char *text1, const char *text2);
u32 k_get_sys_sp(void);
u32 k_set_mem(u32 megabytes);
void k_boot(void);
u32 k_get_system_info(u32 index);
u32 k_krom2_none(u32 code);
/* Declared ahead of the prototypes because a struct first named inside a parameter list is local
   to that one prototype, and the four would then disagree about the type. The layout is not needed
   here, since only pointers are passed. */
struct Circ;
int k_cdevinput(struct Circ *circ, int c);
u32 k_cdevscan(void);
/* Characters come back as 0 to 255, so a stored 0xFF reads as 255 and cannot be mistaken for the
   -1 of an empty ring. */
int k_circgetc(struct Circ *circ);
/* Takes the character first, while k_cdevinput takes the ring first. One slot always stays free to
   tell full from empty: with size 4, read 0 and write 3, the next index is 0, which equals read,
   so the fourth character is refused. */
int k_circputc(int c, struct Circ *circ);
u32 k_kernel_redirect(u32 flag);
u32 k_install_devices(u32 flag);
u32 k_add_cd_device(void);
u32 k_add_card_device(void);
u32 k_add_tty_device(void);
u32 k_del_drv(const char *name);
u32 k_set_card_find_mode(u32 mode);
u32 k_get_card_find_mode(void);
/* Copies from the live B0 table, so it has to run after k_tables_install. Before that the entries
   are still null, and null would be copied into A0. The copy goes one way and once: a later B0
   patch needs another call. */
u32 k_adjust_a0_table(void);
/* The device entries from here on are declared without arguments or result because only their
   addresses are taken; nothing in this module calls them. */
void k_dev_tty_init(void);
void k_dev_tty_open(void);
void k_dev_tty_in_out(void);
void k_dev_tty_ioctl(void);
void k_dev_cd_open(void);
void k_dev_cd_read(void);
void k_dev_cd_close(void);
void k_dev_cd_firstfile(void);
void k_dev_cd_nextfile(void);
void k_dev_cd_chdir(void);
void k_dev_card_open(void);
void k_dev_card_read(void);
void k_dev_card_write(void);
void k_dev_card_close(void);
void k_dev_card_firstfile(void);
void k_dev_card_nextfile(void);
void k_dev_card_erase(void);
void k_dev_card_undelete(void);
void k_dev_card_format(void);
void k_dev_card_rename(void);
/* Each table has its own stub because a call that lands in one shared function could not tell
   which table it came through, and k_unprovided needs that as its vector argument. */
void k_a0_unprovided(void);
void k_b0_unprovided(void);
void k_c0_unprovided(void);

/* Writable copies, all null until k_tables_install fills them. The constant arrays further down
   keep the original entries. */
void *k_b0_table[B0_COUNT];
void *k_c0_table[C0_COUNT];

static void *k_get_b0_table(void)
{
    /* Hands out the live table, not a copy: an entry written through this pointer is the one
       k_adjust_a0_table later carries over to A0. */
    return k_b0_table;
}

static void *k_get_c0_table(void)
{
    return k_c0_table;
}

/* HookEntryInt / ResetEntryInt: the saved state that interrupts leave through, or none. */
static u32 k_hook_entry_int(void *buf)
{
    /* Only the address is kept, so the caller's buffer must stay valid and unmoved until another
       hook replaces it or k_reset_entry_int removes it. */
    k_irq_hook = buf;
    return 1;
}

static u32 k_reset_entry_int(void)
{
    /* NULL stands for no hook; the buffer itself is left untouched. */
    k_irq_hook = NULL;
    return 1;
}

/* Turns functions of differing types into one pointer type that the tables can hold. The cast also
   hides any mismatch from the compiler, so a wrong function in a slot builds without complaint. */
#define F(f) ((void *)(f))

/* An entry set to Z is provided and answers 0 silently. One left out of the list becomes null and
   is given the reporting stub, which answers -1 and sets the error number. */
#define Z F(k_return_zero)

/* Each entry names its index, so the order of the lines does not matter and skipped numbers, such
   as 4F, 50, 53 and 6F, are null. Entries 00-09 and 3B-3E name the same functions as B0 32-3B and
   3C-3F, so k_adjust_a0_table changes nothing until one of the tables is patched; keep both lists
   alike when editing either. */
void *const k_a0_init[A0_COUNT] = {
    [0x00] = F(k_open),       [0x01] = F(k_lseek),     [0x02] = F(k_read),      [0x03] = F(k_write),
    [0x04] = F(k_close),      [0x05] = F(k_ioctl),     [0x06] = F(k_exit),      [0x07] = F(k_isatty),
    [0x08] = F(k_getc),       [0x09] = F(k_putc),      [0x0A] = F(k_todigit),   [0x0B] = F(k_atof),
    [0x0C] = F(strtoul),      [0x0D] = F(strtol),      [0x0E] = F(k_abs),       [0x0F] = F(k_abs),
    [0x10] = F(atoi),         [0x11] = F(atoi),        [0x12] = F(k_atob),      [0x13] = F(k_setjmp),
    [0x14] = F(OpenBIOS_restore_state),                [0x15] = F(strcat),      [0x16] = F(strncat),
    [0x17] = F(strcmp),       [0x18] = F(strncmp),     [0x19] = F(strcpy),      [0x1A] = F(strncpy),
    [0x1B] = F(strlen),       [0x1C] = F(strchr),      [0x1D] = F(strrchr),     [0x1E] = F(strchr),
    [0x1F] = F(strrchr),      [0x20] = F(strpbrk),     [0x21] = F(strspn),      [0x22] = F(strcspn),
    [0x23] = F(strtok),       [0x24] = F(strstr),      [0x25] = F(toupper),     [0x26] = F(tolower),
    [0x27] = F(bcopy),        [0x28] = F(bzero),       [0x29] = F(bcmp),        [0x2A] = F(memcpy),
    [0x2B] = F(memset),       [0x2C] = F(memmove),     [0x2D] = F(memcmp),      [0x2E] = F(memchr),
    [0x2F] = F(rand),         [0x30] = F(srand),       [0x31] = F(qsort),       [0x32] = F(k_strtod),
    [0x33] = F(k_malloc),     [0x34] = F(k_free),      [0x35] = F(k_lsearch),   [0x36] = F(bsearch),
    [0x37] = F(k_calloc),     [0x38] = F(k_realloc),   [0x39] = F(k_init_heap), [0x3A] = F(k_exit),
    [0x3B] = F(k_getchar),    [0x3C] = F(k_putchar),   [0x3D] = F(k_gets),      [0x3E] = F(k_puts),
    [0x3F] = F(k_printf),     [0x40] = F(k_unresolved_exception),               [0x41] = F(k_load_test),
    [0x42] = F(k_load),       [0x43] = F(k_exec),      [0x44] = F(k_flush_cache),
    [0x45] = F(k_install_call_vectors),                [0x46] = F(k_gpu_dw),    [0x47] = F(k_gpu_send_dma),
    [0x48] = F(k_send_gp1),   [0x49] = F(k_gpu_cw),    [0x4A] = F(k_gpu_cwp),
    [0x4B] = F(k_send_gpu_linked_list),                [0x4C] = F(k_gpu_abort_dma),
    [0x4D] = F(k_gpu_status), [0x4E] = F(k_gpu_sync),  [0x51] = F(k_load_exec), [0x52] = F(k_get_sys_sp),
    [0x54] = F(k_96_init),    [0x55] = F(k_card_nop),  [0x56] = F(k_96_remove), [0x57] = Z,
    [0x58] = Z,               [0x59] = Z,              [0x5A] = Z,              [0x5B] = F(k_dev_tty_init),
    [0x5C] = F(k_dev_tty_open), [0x5D] = F(k_dev_tty_in_out),                   [0x5E] = F(k_dev_tty_ioctl),
    [0x5F] = F(k_dev_cd_open), [0x60] = F(k_dev_cd_read), [0x61] = F(k_dev_cd_close),
    [0x62] = F(k_dev_cd_firstfile), [0x63] = F(k_dev_cd_nextfile),                [0x64] = F(k_dev_cd_chdir), [0x65] = F(k_dev_card_open),                    [0x66] = F(k_dev_card_read),
    [0x67] = F(k_dev_card_write), [0x68] = F(k_dev_card_close),                 [0x69] = F(k_dev_card_firstfile),
    [0x6A] = F(k_dev_card_nextfile), [0x6B] = F(k_dev_card_erase),              [0x6C] = F(k_dev_card_undelete),
    [0x6D] = F(k_dev_card_format), [0x6E] = F(k_dev_card_rename),               [0x70] = F(k_card_nop),
    [0x71] = F(k_96_init),    [0x72] = F(k_96_remove), [0x73] = Z,              [0x74] = Z,
    [0x75] = Z,               [0x76] = Z,              [0x77] = Z,              [0x78] = F(k_cd_async_seek),
    [0x79] = Z,               [0x7A] = Z,              [0x7B] = Z,              [0x7C] = F(k_cd_async_status),
    [0x7D] = Z,               [0x7E] = F(k_cd_async_read),                      [0x7F] = Z,
    [0x80] = Z,               [0x81] = F(k_cd_async_set_mode),                  [0x82] = Z,
    [0x83] = Z,               [0x84] = Z,              [0x85] = Z,              [0x86] = Z,
    [0x87] = Z,               [0x88] = Z,              [0x89] = Z,              [0x8A] = Z,
    [0x8B] = Z,               [0x8C] = Z,              [0x8D] = Z,              [0x8E] = Z,
    [0x8F] = Z,               [0x90] = F(k_cd_irq_verify),                      [0x91] = F(k_cd_dma_verify),
    [0x92] = F(k_cd_irq_handle),                       [0x93] = F(k_cd_dma_handle),
    [0x94] = F(k_cd_int5_code), [0x95] = F(k_cd_init_sub),                      [0x96] = F(k_add_cd_device),
    [0x97] = F(k_add_card_device), [0x98] = F(k_add_tty_device), [0x99] = F(k_add_tty_device),
    [0x9C] = F(k_set_conf),   [0x9D] = F(k_get_conf),  [0x9E] = F(k_cd_set_auto_abort),
    [0x9F] = F(k_set_mem),    [0xA0] = F(k_boot),      [0xA1] = F(k_system_error),
    [0xA2] = F(k_enqueue_cd_intr),                     [0xA3] = F(k_dequeue_cd_intr),
    [0xA4] = F(k_cd_get_lbn), [0xA5] = F(k_cd_read_sector),                     [0xA6] = F(k_cd_getstat),
    [0xA7] = F(k_bufs_cb_0),  [0xA8] = F(k_bufs_cb_1), [0xA9] = F(k_bufs_cb_2), [0xAA] = F(k_bufs_cb_3),
    [0xAB] = F(k_card_info),  [0xAC] = F(k_card_load), [0xAD] = F(k_card_set_auto),
    [0xAE] = F(k_bufs_cb_4),  [0xAF] = F(k_card_write_test),                    [0xB0] = Z,
    [0xB1] = Z,               [0xB2] = F(k_ioabort_raw),                        [0xB3] = Z,
    [0xB4] = F(k_get_system_info),
};

/* The gaps, such as 11, 1A-1F, 21-31, 52 and 5A, go to the B0 stub. Entries 32-3F must keep their
   order, because k_adjust_a0_table copies them by position as two runs of 10 and 4. */
void *const k_b0_init[B0_COUNT] = {
    [0x00] = F(k_alloc_kernel_memory), [0x01] = F(k_free_kernel_memory),
    [0x02] = F(k_init_timer),      [0x03] = F(k_get_timer),        [0x04] = F(k_enable_timer_irq),
    [0x05] = F(k_disable_timer_irq), [0x06] = F(k_restart_timer),  [0x07] = F(k_deliver_event),
    [0x08] = F(k_open_event),      [0x09] = F(k_close_event),      [0x0A] = F(k_wait_event),
    [0x0B] = F(k_test_event),      [0x0C] = F(k_enable_event),     [0x0D] = F(k_disable_event),
    [0x0E] = F(k_open_thread),     [0x0F] = F(k_close_thread),     [0x10] = F(k_change_thread),
    [0x12] = F(k_init_pad),        [0x13] = F(k_start_pad),        [0x14] = F(k_stop_pad),
    [0x15] = F(k_pad_init2),       [0x16] = F(k_pad_dr),
    [0x17] = F(k_return_from_exception), [0x18] = F(k_reset_entry_int), [0x19] = F(k_hook_entry_int),
    [0x20] = F(k_undeliver_event), [0x32] = F(k_open),             [0x33] = F(k_lseek),
    [0x34] = F(k_read),            [0x35] = F(k_write),            [0x36] = F(k_close),
    [0x37] = F(k_ioctl),           [0x38] = F(k_exit),             [0x39] = F(k_isatty),
    [0x3A] = F(k_getc),            [0x3B] = F(k_putc),             [0x3C] = F(k_getchar),
    [0x3D] = F(k_putchar),         [0x3E] = F(k_gets),             [0x3F] = F(k_puts),
    [0x40] = F(k_cd),              [0x41] = F(k_format),           [0x42] = F(k_firstfile),
    [0x43] = F(k_nextfile),        [0x44] = F(k_rename),           [0x45] = F(k_erase),
    [0x46] = F(k_undelete),        [0x47] = F(k_add_drv),          [0x48] = F(k_del_drv),
    [0x49] = F(k_print_devices),    [0x4A] = F(k_card_nop),
    [0x4B] = F(k_card_nop),        [0x4C] = F(k_card_nop),         [0x4D] = F(k_card_info),
    [0x4E] = F(k_card_write),      [0x4F] = F(k_card_read),        [0x50] = F(k_card_nop),
    [0x51] = F(k_krom2_none),      [0x53] = F(k_krom2_none),       [0x54] = F(k_get_errno),
    [0x55] = F(k_get_error),       [0x56] = F(k_get_c0_table),     [0x57] = F(k_get_b0_table),
    [0x58] = F(k_card_chan),       [0x59] = F(k_testdevice),       [0x5B] = F(k_change_clear_pad),
    [0x5C] = F(k_card_status),     [0x5D] = F(k_card_status),
};

/* Up to 1D the only gap is 0B; the other numbers without work to do are listed as Z, so calling
   them neither prints a message nor changes the error number. */
void *const k_c0_init[C0_COUNT] = {
    [0x00] = F(k_enqueue_timer_and_vblank), [0x01] = F(k_enqueue_syscall_handler), [0x02] = F(k_enq_int_rp),
    [0x03] = F(k_deq_int_rp),               [0x04] = F(k_get_free_evcb_slot),     [0x05] = F(k_get_free_tcb_slot),
    [0x06] = F(OpenBIOS_exception),         [0x07] = F(k_install_exception_vector),
    [0x08] = F(k_sys_init_memory),          [0x09] = F(k_interrupts_install),     [0x0A] = F(k_change_clear_rcnt),
    [0x0C] = F(k_init_def_int),             [0x0D] = F(k_set_irq_auto_ack),       [0x0E] = Z,
    [0x0F] = Z,                             [0x10] = Z,                           [0x11] = Z,
    [0x12] = F(k_install_devices),          [0x13] = Z,                           [0x14] = Z,
    [0x15] = F(k_cdevinput),                [0x16] = F(k_cdevscan),               [0x17] = F(k_circgetc),
    [0x18] = F(k_circputc),                 [0x19] = F(k_ioabort),                [0x1A] = F(k_set_card_find_mode),
    [0x1B] = F(k_kernel_redirect),          [0x1C] = F(k_adjust_a0_table),        [0x1D] = F(k_get_card_find_mode),
};

/* Writes every slot below count, so none of them is left null for a call to jump through. Both
   arrays must have at least count elements. */
static void fill(void **table, void *const *init, u32 count, void (*unprovided)(void))
{
    /* For example, A0 4F is null in k_a0_init, so its slot receives k_a0_unprovided, while A0 57
       holds k_return_zero and is copied as it is. */
    for (u32 i = 0; i < count; ++i) table[i] = init[i] ? init[i] : F(unprovided);
}

/* Must run before anything calls through the tables or adjusts A0. Running it again puts back the
   original entries and so discards every patch made since. */
void k_tables_install(void)
{
    /* The three calls are independent of each other, since each reads only its own constant array.
       Table, contents, count and stub must belong together, or a call would be reported under the
       wrong vector. */
    fill(A0_TABLE, k_a0_init, A0_COUNT, k_a0_unprovided);
    fill(k_b0_table, k_b0_init, B0_COUNT, k_b0_unprovided);
    fill(k_c0_table, k_c0_init, C0_COUNT, k_c0_unprovided);
}

/* One bit for each function number: three rows, one per table, of 32 bytes, or 256 bits. It starts
   as zeros and is not cleared by k_tables_install, so a number stays reported after the tables are
   reinstalled. */
static u8 k_reported[3][32];

/* Reached for a number without a function. The message appears once per table and number, so a
   program that polls such an entry does not flood the console, but the error result is given on
   every call. */
u32 k_unprovided(u32 vector, u32 function)
{
    /* Any vector other than A0 and B0 counts as C0, which keeps the row index within 0 to 2. */
    u32 t = vector == 0xA0 ? 0 : vector == 0xB0 ? 1 : 2;
    /* The low byte alone picks the bit, so the byte index f >> 3 cannot pass 31. Numbers that
       differ only above it share a bit: 4F and 14F are reported once between them. */
    u32 f = function & 0xFF;
    /* Number 4F gives byte 9 (4F >> 3) and bit 7 (4F & 7), so the mask is 0x80. */
    if (!(k_reported[t][f >> 3] & (1u << (f & 7)))) {
        /* Marked before printing, so a call to the same number made while the message is going out
           finds it already reported. */
        k_reported[t][f >> 3] |= (u8)(1u << (f & 7));
        /* Called directly and not through A0 3F, so a patched printf entry does not affect the
           message. Vector A0 with function 5 prints "A0(05)"; the function is shown in full, not
           cut to its low byte. */
        k_printf("BIOS: %X(%02X) is not provided\n", vector, function);
    }
    /* Outside the once-only test, so repeated calls also leave the error number set. */
    k_errno = E_INVAL;
    /* All bits set, which a caller that takes the result as a signed value reads as -1. */
    return 0xFFFFFFFFu;
}
