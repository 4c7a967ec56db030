/* The BIOS calls of guest programs (see bios_api.S): the A0, B0 and C0 functions by number, with
 * the records they take, and the critical sections. Declarations only; C99. */
#ifndef GUEST_BIOS_API_H
#define GUEST_BIOS_API_H

/* The executable header that Load fills and Exec reads. */
struct BiosExec {
    /* Ten consecutive 32-bit words, offsets 0 to 39, filled and read by position, so reordering or
       widening a field breaks both Load and Exec. */
    unsigned pc0, gp0, t_addr, t_size, d_addr, d_size, b_addr, b_size, s_addr, s_size;
    /* Offsets 40 to 59, where Exec keeps the caller's registers so that it can come back. The
       record must therefore lie outside the memory the started program overwrites. */
    unsigned saved_sp, saved_fp, saved_gp, saved_ra, saved_s0;
};

/* A directory entry of firstfile/nextfile. */
struct BiosDirEntry {
    /* A name that fills all 20 bytes leaves no room for a NUL, so bound reads by the array size. */
    char name[20];
    unsigned attr, size;
    struct BiosDirEntry *next;
    unsigned head;
    char system[4];
};

/* An entry of an interrupt priority chain (SysEnqIntRP): the next entry (the kernel's), the
 * handler, run with the verifier's answer when that is non-zero, and the verifier. */
struct BiosIntRP {
    /* The chain links through this word while the entry is queued, so the entry needs static
       storage, or must be taken off with SysDeqIntRP before its memory goes away. */
    struct BiosIntRP *next;
    void (*handler)(unsigned verdict);
    /* Runs before the handler although it stands after it in the record; answering 0 leaves the
       handler uncalled. */
    unsigned (*verifier)(void);
    unsigned unused;
};

/* Event classes, specs and modes. */
#define BIOS_EV_VBLANK 0xF2000003u
/* The counter number is added to the class base, so BIOS_EV_RCNT(3) is 0xF2000003, the same class
   as BIOS_EV_VBLANK. */
#define BIOS_EV_RCNT(n) (0xF2000000u + (n))
#define BIOS_EV_CDROM 0xF0000003u
#define BIOS_EV_SYSCALL 0xF0000010u
#define BIOS_EV_CARD_HW 0xF0000011u
#define BIOS_EV_CARD_SW 0xF4000001u
/* Delivery matches class and spec for equality, so waiting for one of several outcomes takes a
   separate event for each spec, not an OR of them. */
#define BIOS_SPEC_INT 0x0002u
#define BIOS_SPEC_IOE 0x0004u
#define BIOS_SPEC_TIMEOUT 0x0100u
#define BIOS_SPEC_ERROR 0x8000u
#define BIOS_SPEC_SYSCALL 0x4000u
/* CALL runs the handler given to OpenEvent on delivery; MARK records the delivery for TestEvent or
   WaitEvent to find. */
#define BIOS_MODE_CALL 0x1000u
#define BIOS_MODE_MARK 0x2000u

/* File open flags. */
#define BIOS_O_RDONLY 0x0001u
#define BIOS_O_WRONLY 0x0002u
/* Read and write are separate bits here, 1 | 2 = 3, unlike hosts where read-only is 0. */
#define BIOS_O_RDWR 0x0003u
#define BIOS_O_CREAT 0x0200u
/* The block count sits in the upper half of the flags: BIOS_O_CREAT | BIOS_O_BLOCKS(1) is 0x10200.
   The cast keeps a count of 0x8000 or more from shifting into a sign bit; counts above 0xFFFF lose
   their top bits. */
#define BIOS_O_BLOCKS(n) ((unsigned)(n) << 16)

/* A0 */
int bios_open(const char *name, unsigned flags); /* 00 */
int bios_lseek(int fd, int offset, int whence); /* 01 */
int bios_read(int fd, void *dst, unsigned n); /* 02 */
int bios_write(int fd, const void *src, unsigned n); /* 03 */
int bios_close(int fd); /* 04 */
void bios_exit(int code); /* 06 */
int bios_isatty(int fd); /* 07 */
int bios_getc(int fd); /* 08 */
int bios_putc(int c, int fd); /* 09 */
unsigned bios_strtoul(const char *s, char **end, int base); /* 0C */
long bios_strtol(const char *s, char **end, int base); /* 0D */
int bios_abs(int v); /* 0E */
long bios_labs(long v); /* 0F */
int bios_atoi(const char *s); /* 10 */
long bios_atol(const char *s); /* 11 */
/* Returns 0 at first, then again with longjmp's value. The calling function must still be active
   at that point, and its locals changed in between must be volatile to be relied on. */
int bios_setjmp(unsigned *buf); /* 13 */
void bios_longjmp(unsigned *buf, int value); /* 14 */
char *bios_strcat(char *d, const char *s); /* 15 */
char *bios_strncat(char *d, const char *s, unsigned n); /* 16 */
int bios_strcmp(const char *a, const char *b); /* 17 */
int bios_strncmp(const char *a, const char *b, unsigned n); /* 18 */
char *bios_strcpy(char *d, const char *s); /* 19 */
char *bios_strncpy(char *d, const char *s, unsigned n); /* 1A */
unsigned bios_strlen(const char *s); /* 1B */
char *bios_index(const char *s, int c); /* 1C */
char *bios_rindex(const char *s, int c); /* 1D */
char *bios_strchr(const char *s, int c); /* 1E */
char *bios_strrchr(const char *s, int c); /* 1F */
char *bios_strpbrk(const char *s, const char *set); /* 20 */
unsigned bios_strspn(const char *s, const char *set); /* 21 */
unsigned bios_strcspn(const char *s, const char *set); /* 22 */
/* The position is kept between calls: pass the string first, then null to continue. The string is
   modified, and two scans cannot be interleaved. */
char *bios_strtok(char *s, const char *set); /* 23 */
char *bios_strstr(const char *s, const char *sub); /* 24 */
int bios_toupper(int c); /* 25 */
int bios_tolower(int c); /* 26 */
/* Source comes first, the reverse of memcpy. */
void bios_bcopy(const void *src, void *dst, unsigned n); /* 27 */
void bios_bzero(void *dst, unsigned n); /* 28 */
int bios_bcmp(const void *a, const void *b, unsigned n); /* 29 */
void *bios_memcpy(void *d, const void *s, unsigned n); /* 2A */
void *bios_memset(void *d, int c, unsigned n); /* 2B */
void *bios_memmove(void *d, const void *s, unsigned n); /* 2C */
int bios_memcmp(const void *a, const void *b, unsigned n); /* 2D */
void *bios_memchr(const void *s, int c, unsigned n); /* 2E */
int bios_rand(void); /* 2F */
void bios_srand(unsigned seed); /* 30 */
void bios_qsort(void *base, unsigned count, unsigned width, int (*cmp)(const void *, const void *)); /* 31 */
void *bios_malloc(unsigned size); /* 33 */
void bios_free(void *p); /* 34 */
/* The array must already be sorted by the order cmp defines. */
void *bios_bsearch(const void *key, const void *base, unsigned count, unsigned width, int (*cmp)(const void *, const void *)); /* 36 */
void *bios_calloc(unsigned count, unsigned size); /* 37 */
void *bios_realloc(void *p, unsigned size); /* 38 */
/* Gives malloc, calloc and realloc their memory, so it comes before the first of them. */
void bios_InitHeap(void *addr, unsigned size); /* 39 */
void bios__exit(int code); /* 3A */
int bios_putchar(int c); /* 3C */
int bios_puts(const char *s); /* 3E */
int bios_printf(const char *fmt, ...); /* 3F */
/* Reads just the header into exec, whereas Load also brings the program's body into memory. */
unsigned bios_LoadTest(const char *name, struct BiosExec *exec); /* 41 */
int bios_Load(const char *name, struct BiosExec *exec); /* 42 */
int bios_Exec(struct BiosExec *exec, int argc, char **argv); /* 43 */
/* Needed after writing instructions to RAM, because the R3000A's instruction cache does not notice
   stores and could run the old code. */
void bios_FlushCache(void); /* 44 */
int bios_LoadExec(const char *name, unsigned stack_base, unsigned stack_offset); /* 51 */
int bios__bu_init(void); /* 55 */
int bios__96_init(void); /* 71 */
int bios__96_remove(void); /* 72 */
void bios_SetConf(unsigned events, unsigned threads, unsigned stack); /* 9C */
void bios_GetConf(unsigned *events, unsigned *threads, unsigned *stack); /* 9D */
int bios_EnqueueCdIntr(void); /* A2 */
int bios_DequeueCdIntr(void); /* A3 */
/* Starts the request; its outcome arrives later as a card event, so open and enable those events
   beforehand. */
int bios__card_info(unsigned chan); /* AB */
int bios__card_load(unsigned chan); /* AC */
int bios__card_auto(int flag); /* AD */

/* B0 */
int bios_init_timer(unsigned t, unsigned reload, unsigned flags); /* 02 */
unsigned bios_get_timer(unsigned t); /* 03 */
int bios_enable_timer_irq(unsigned t); /* 04 */
int bios_disable_timer_irq(unsigned t); /* 05 */
int bios_restart_timer(unsigned t); /* 06 */
int bios_DeliverEvent(unsigned cls, unsigned spec); /* 07 */
/* The event starts disabled, and deliveries are missed until EnableEvent is called on the returned
   descriptor. */
unsigned bios_OpenEvent(unsigned cls, unsigned spec, unsigned mode, void (*handler)(void)); /* 08 */
int bios_CloseEvent(unsigned ev); /* 09 */
int bios_WaitEvent(unsigned ev); /* 0A */
/* A ready event is reported once: the test sets it back to waiting for the next delivery. */
int bios_TestEvent(unsigned ev); /* 0B */
int bios_EnableEvent(unsigned ev); /* 0C */
int bios_DisableEvent(unsigned ev); /* 0D */
/* Creates the thread without running it; ChangeTh switches to it. The stack grows down, so sp is
   the high end of its area. */
unsigned bios_OpenTh(void (*pc)(void), unsigned sp, unsigned gp); /* 0E */
int bios_CloseTh(unsigned th); /* 0F */
int bios_ChangeTh(unsigned th); /* 10 */
/* The kernel keeps writing to both buffers after StartPAD, so they must outlive the calling
   function. */
int bios_InitPAD(unsigned char *buf1, unsigned size1, unsigned char *buf2, unsigned size2); /* 12 */
int bios_StartPAD(void); /* 13 */
int bios_StopPAD(void); /* 14 */
void bios_ReturnFromException(void); /* 17 */
int bios_ResetEntryInt(void); /* 18 */
/* Takes a buffer laid out as setjmp fills it, which must stay valid until ResetEntryInt. */
int bios_HookEntryInt(unsigned *buf); /* 19 */
int bios_UnDeliverEvent(unsigned cls, unsigned spec); /* 20 */
int bios_format(const char *device); /* 41 */
struct BiosDirEntry *bios_firstfile(const char *pattern, struct BiosDirEntry *out); /* 42 */
struct BiosDirEntry *bios_nextfile(struct BiosDirEntry *out); /* 43 */
int bios_erase(const char *name); /* 45 */
int bios_InitCARD(int pad_enable); /* 4A */
int bios_StartCARD(void); /* 4B */
int bios_StopCARD(void); /* 4C */
/* Returns before the transfer is done, so the 128-byte buffer must stay untouched until the card
   event arrives. */
int bios__card_write(unsigned chan, unsigned sector, const void *buf); /* 4E */
int bios__card_read(unsigned chan, unsigned sector, void *buf); /* 4F */
int bios__new_card(void); /* 50 */
unsigned bios__get_errno(void); /* 54 */
unsigned bios__get_error(int fd); /* 55 */
void **bios_GetC0Table(void); /* 56 */
/* Entry n holds the address of B0 function n; storing another address there redirects later calls. */
void **bios_GetB0Table(void); /* 57 */
unsigned bios__card_chan(void); /* 58 */
int bios_ChangeClearPAD(int flag); /* 5B */

/* C0 */
int bios_EnqueueTimerAndVblankIrqs(unsigned priority); /* 00 */
int bios_EnqueueSyscallHandler(unsigned priority); /* 01 */
int bios_SysEnqIntRP(unsigned priority, struct BiosIntRP *entry); /* 02 */
int bios_SysDeqIntRP(unsigned priority, struct BiosIntRP *entry); /* 03 */
int bios_get_free_EvCB_slot(void); /* 04 */
int bios_get_free_TCB_slot(void); /* 05 */
int bios_ChangeClearRCnt(unsigned t, int flag); /* 0A */
int bios_InitDefInt(unsigned priority); /* 0C */
int bios_SetIrqAutoAck(unsigned irq, int flag); /* 0D */

/* Calls by number with at most three arguments, pointers cast to unsigned; OpenEvent, with four,
   does not fit this form. */
unsigned bios_call_a0(unsigned function, unsigned a0, unsigned a1, unsigned a2);
unsigned bios_call_b0(unsigned function, unsigned a0, unsigned a1, unsigned a2);
unsigned bios_call_c0(unsigned function, unsigned a0, unsigned a1, unsigned a2);

/* System calls 1 and 2; Enter answers whether interrupts were enabled. */
int bios_EnterCriticalSection(void);
/* Enables interrupts whatever their state before Enter. In nested sections, call it just where
   Enter answered non-zero: if the outer Enter gives 1 and the inner 0, an inner Exit would end the
   outer section early. */
void bios_ExitCriticalSection(void);

#endif
