/* Shared declarations of the OpenBIOS kernel, its boot code and its shell.
 *
 * The kernel lives in low RAM (copied from the ROM) and answers the calls titles make through the
 * vectors at 0xA0, 0xB0 and 0xC0, the system calls and the interrupts; its variables, tables and
 * pools sit after its code, below 0x10000. This header gives the hardware registers the kernel
 * programs, the layout of its data in low RAM, the records titles see (thread and event blocks,
 * the executable header) and the functions the kernel modules share. */
#ifndef OPENBIOS_KERNEL_H
#define OPENBIOS_KERNEL_H

typedef unsigned char u8;
typedef unsigned short u16;
typedef unsigned int u32;
typedef signed char s8;
typedef short s16;
typedef int s32;
typedef unsigned int size_t;

#define NULL ((void *)0)

#define REG8(a) (*(volatile u8 *)(a))
#define REG16(a) (*(volatile u16 *)(a))
#define REG32(a) (*(volatile u32 *)(a))

/* I/O registers (KSEG1, uncached). */
#define IO_BASE 0xBF800000u
#define I_STAT REG32(0xBF801070)
#define I_MASK REG32(0xBF801074)
#define DPCR REG32(0xBF8010F0)
#define DICR REG32(0xBF8010F4)
#define TIMER_COUNT(n) REG32(0xBF801100 + 0x10 * (n))
#define TIMER_MODE(n) REG32(0xBF801104 + 0x10 * (n))
#define TIMER_TARGET(n) REG32(0xBF801108 + 0x10 * (n))
#define CD_REG(n) REG8(0xBF801800 + (n))
#define GPU_GP0 REG32(0xBF801810)
#define GPU_GP1 REG32(0xBF801814)
#define GPU_STAT REG32(0xBF801814)
#define SIO_DATA REG8(0xBF801040)
#define SIO_STAT REG16(0xBF801044)
#define SIO_MODE REG16(0xBF801048)
#define SIO_CTRL REG16(0xBF80104A)
#define SIO_BAUD REG16(0xBF80104E)
#define SPU_REG(off) REG16(0xBF801C00 + (off))
/* The development console's transmit register in expansion region 2: every byte stored here is a
 * character of guest console output. */
#define TTY_TX REG8(0xBF802023)

/* Kernel variables at fixed low-RAM addresses that titles and the runtime read. */
#define KVAR(off) REG32(0x80000000u + (off))
#define KV_PCB 0x108       /* address of the word holding the current thread's TCB */
#define KV_PCB_SIZE 0x10C
#define KV_TCB_ARRAY 0x110 /* address and size in bytes of the TCB array */
#define KV_TCB_SIZE 0x114
#define KV_EVCB_ARRAY 0x120 /* address and size in bytes of the EvCB array */
#define KV_EVCB_SIZE 0x124
#define A0_TABLE ((void **)0x80000200)
#define A0_COUNT 0xC0
#define B0_COUNT 0x60
#define C0_COUNT 0x20

/* Thread control block, 192 bytes. Registers are saved with r at 0x08 + 4r. */
typedef struct Tcb {
    u32 status; /* 0x4000 in use, 0x1000 free */
    u32 mode;
    u32 reg[32]; /* reg[0] unused */
    u32 pc;      /* 0x88 resume address */
    u32 hi, lo;  /* 0x8C, 0x90 */
    u32 sr;      /* 0x94, with the mode stack pushed */
    u32 cause;   /* 0x98 */
    u32 unused[9];
} Tcb;

#define TCB_FREE 0x1000
#define TCB_USED 0x4000

/* Event control block, 28 bytes. Handles are 0xF1000000 | index. */
typedef struct EvCb {
    u32 class_;
    u32 status; /* 0 free, 0x1000 disabled, 0x2000 enabled, 0x4000 delivered */
    u32 spec;
    u32 mode;   /* 0x1000 call the handler, 0x2000 mark as delivered */
    u32 handler;
    u32 unused[2];
} EvCb;

#define EV_FREE 0
#define EV_DISABLED 0x1000
#define EV_ENABLED 0x2000
#define EV_DELIVERED 0x4000
#define EV_MODE_CALL 0x1000
#define EV_MODE_MARK 0x2000

/* Event classes and specs the kernel delivers. */
#define EVCLASS_VBLANK 0xF2000003u   /* root counter 3: the vertical blank */
#define EVCLASS_RCNT(n) (0xF2000000u + (n))
#define EVCLASS_CDROM 0xF0000003u
#define EVCLASS_DMA 0xF0000004u
#define EVCLASS_GPU 0xF0000002u
#define EVCLASS_CNTL 0xF0000008u     /* controller and memory-card port */
#define EVCLASS_SPU 0xF0000009u
#define EVCLASS_PIO 0xF000000Au
#define EVCLASS_SIO 0xF000000Bu
#define EVCLASS_SYSCALL 0xF0000010u
#define EVCLASS_CARD_HW 0xF0000011u
#define EVCLASS_CARD_SW 0xF4000001u
#define EVSPEC_INT 0x0002
#define EVSPEC_IOE 0x0004
#define EVSPEC_ACK 0x0010
#define EVSPEC_COMPLETE 0x0020
#define EVSPEC_DATA_READY 0x0040
#define EVSPEC_DATA_END 0x0080
#define EVSPEC_TIMEOUT 0x0100
#define EVSPEC_NEW 0x2000
#define EVSPEC_SYSCALL 0x4000
#define EVSPEC_ERROR 0x8000

/* The executable header as Load fills it and Exec reads it (the PS-X EXE header from offset 0x10),
 * with the words Exec keeps while the program runs. */
typedef struct ExecInfo {
    u32 pc0, gp0, t_addr, t_size, d_addr, d_size, b_addr, b_size, s_addr, s_size;
    u32 saved_sp, saved_fp, saved_gp, saved_ra, saved_s0;
} ExecInfo;

/* A saved register state (setjmp/longjmp, the exception hook): ra, sp, fp, s0-s7, gp. */
typedef u32 JmpBuf[12];

/* An entry of an interrupt priority chain (SysEnqIntRP), 16 bytes in the caller's memory: the next
 * entry, the handler (run with the verifier's answer when that is non-zero), the verifier. */
typedef struct IntRP {
    struct IntRP *next;
    u32 handler;
    u32 verifier;
    u32 unused;
} IntRP;

/* Directory entry of firstfile/nextfile. */
typedef struct DirEntry {
    char name[20];
    u32 attr;
    u32 size;
    struct DirEntry *next;
    u32 head;
    char system[4];
} DirEntry;

/* A file control block, 44 bytes: one per descriptor, and the block a device function works on. */
struct Dcb;
typedef struct Fcb {
    u32 status;    /* the access mode while open, 0 when closed */
    u32 disk;      /* the device number ("bu10:" is 0x10) */
    u32 addr;      /* transfer address and length of a device's in_out function */
    u32 length;
    u32 pos;       /* the file position, which the device's functions move */
    u32 dev_flags; /* the device's flags */
    u32 error;
    struct Dcb *dcb; /* the device */
    u32 size;      /* the file's size */
    u32 lba;       /* its first sector (disc) or first block (card) */
    u32 index;     /* the descriptor */
} Fcb;

/* A device control block, 80 bytes: the device's lowercase name, flags (1 a console, 0x14 a block
 * device), sector size and description, and its functions; an entry of none is 0. */
typedef struct Dcb {
    const char *name;
    u32 flags;
    u32 sector_size;
    const char *desc;
    int (*init)(void);
    int (*open)(Fcb *f, const char *path, u32 mode);
    int (*in_out)(Fcb *f, u32 cmd);
    int (*close)(Fcb *f);
    int (*ioctl)(Fcb *f, u32 cmd, u32 arg);
    int (*read)(Fcb *f, void *dst, u32 n);
    int (*write)(Fcb *f, const void *src, u32 n);
    int (*erase)(Fcb *f, const char *path);
    int (*undelete)(Fcb *f, const char *path);
    DirEntry *(*firstfile)(Fcb *f, const char *pattern, DirEntry *out);
    DirEntry *(*nextfile)(Fcb *f, DirEntry *out);
    int (*format)(Fcb *f);
    int (*chdir)(Fcb *f, const char *path);
    int (*rename)(Fcb *f1, const char *path1, Fcb *f2, const char *path2);
    int (*remove)(void);
    int (*testdevice)(const char *name);
} Dcb;

/* File open flags. */
#define F_READ 0x0001
#define F_WRITE 0x0002
#define F_NBLOCK 0x0004
#define F_CREAT 0x0200

/* Error numbers (errno). */
#define E_NOENT 2
#define E_IO 5
#define E_BADF 9
#define E_BUSY 16
#define E_EXIST 17
#define E_NODEV 19
#define E_INVAL 22
#define E_NFILE 23
#define E_NOSPC 28

/* Kernel state shared between modules. */
extern u32 k_errno;
extern Tcb *k_pcb;           /* the word 0x108 points at: the current TCB */
extern u32 k_stack_top;      /* SetConf's stack top, the default stack of LoadExec */
extern void *k_irq_hook;     /* HookEntryInt buffer, or none */
extern u8 k_unresolved_pending; /* the exception handler is calling A0 40 */
extern u8 k_pads_started;

/* Assembly helpers (kernel_entry.S). */
void OpenBIOS_exception(void);
void OpenBIOS_event_anchor(void);
void OpenBIOS_restore_state(const JmpBuf buf, u32 value) __attribute__((noreturn));
int k_setjmp(JmpBuf buf) __attribute__((returns_twice));
void k_return_from_exception(void) __attribute__((noreturn));
void k_a0_dispatch(void);
void k_b0_dispatch(void);
void k_c0_dispatch(void);
u32 k_enter_critical(void);
void k_exit_critical(void);
u32 k_get_sr(void);
void k_set_sr(u32 sr);
int k_change_thread(u32 handle);
void k_flush_cache(void);
void k_call_exec(ExecInfo *info, u32 argc, u32 argv) __attribute__((noreturn));

/* libc (kernel_libc.c, kernel_printf.c, kernel_heap.c). */
void *memcpy(void *dst, const void *src, size_t n);
void *memmove(void *dst, const void *src, size_t n);
void *memset(void *dst, int c, size_t n);
int memcmp(const void *a, const void *b, size_t n);
size_t strlen(const char *s);
int strcmp(const char *a, const char *b);
int strncmp(const char *a, const char *b, size_t n);
char *strcpy(char *d, const char *s);
char *strcat(char *d, const char *s);
char *strncpy(char *d, const char *s, size_t n);
char *strchr(const char *s, int c);
int toupper(int c);
int tolower(int c);
long strtol(const char *s, char **end, int base);
u32 strtoul(const char *s, char **end, int base);
int k_printf(const char *fmt, ...);
int k_putchar(int c);
int k_puts(const char *s);
void k_tty_write(const char *s, u32 n);

/* Events and threads (kernel_events.c, kernel_threads.c). */
u32 k_deliver_event(u32 class_, u32 spec);
u32 k_open_event(u32 class_, u32 spec, u32 mode, u32 handler);
u32 k_enable_event(u32 ev);
u32 k_test_event(u32 ev);
u32 k_close_event(u32 ev);
void k_set_conf(u32 events, u32 threads, u32 stack);
void k_threads_reset(void);

/* Devices. */
void k_pad_vblank(void);
int k_cd_init(void);
int k_cd_read(u32 lba, u32 skip, u32 count, u8 *dst);
int k_cd_stream(u32 lba, u32 skip, u32 count, u8 *dst, u32 sector_size);
int k_iso_find(const char *path, u32 *lba, u32 *size);
int k_iso_lookup(const char *path, u32 *lba, u32 *size, int want_dir);
DirEntry *k_iso_firstfile(const char *path, DirEntry *out);
DirEntry *k_iso_nextfile(DirEntry *out);
int k_cd_getstat(void);
int k_card_read_sector(u32 port, u32 sector, u8 *buf);
int k_card_write_sector(u32 port, u32 sector, const u8 *buf);
int k_name_match(const char *pattern, const char *name, int disc);
extern const Dcb k_tty_dcb, k_cd_dcb, k_card_dcb;

/* Files and programs (kernel_file.c, kernel_exec.c). */
int k_open(const char *name, u32 flags);
int k_read(int fd, void *dst, u32 n);
int k_lseek(int fd, s32 offset, u32 whence);
int k_write(int fd, const void *src, u32 n);
DirEntry *k_firstfile(const char *pattern, DirEntry *out);
DirEntry *k_nextfile(DirEntry *out);
int k_erase(const char *name);
int k_format(const char *device);
int k_close(int fd);
u32 k_add_drv(const Dcb *d);
void k_files_reset(void);
int k_load(const char *name, ExecInfo *info);
u32 k_exec(ExecInfo *info, u32 argc, u32 argv);

void k_install(void);

/* Tables (kernel_tables.c). */
extern void *const k_a0_init[A0_COUNT];
extern void *const k_b0_init[B0_COUNT];
extern void *const k_c0_init[C0_COUNT];
extern void *k_b0_table[B0_COUNT];
extern void *k_c0_table[C0_COUNT];
u32 k_unprovided(u32 vector, u32 function);
void k_tables_install(void);

/* Exception side (kernel_exception.c). */
void k_exception_main(Tcb *tcb);
void k_interrupts_install(void);
u32 k_enq_int_rp(u32 priority, IntRP *e);
u32 k_deq_int_rp(u32 priority, IntRP *e);

/* The shell's entry, in high RAM (shell_main.c). */
int OpenBIOS_shell_entry(const char *message);

#endif
