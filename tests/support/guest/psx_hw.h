/* Registers of the console for guest test programs (uncached KSEG1 addresses), and the words
 * through which a program and its host test talk: the program writes its results at 0x80100000
 * and may read inputs the test placed at 0x80100100. */
#ifndef VANDORIEL_TESTS_GUEST_PSX_HW_H
#define VANDORIEL_TESTS_GUEST_PSX_HW_H

#define PSX_HW32(a) (*(volatile unsigned int *)(a))
#define PSX_HW16(a) (*(volatile unsigned short *)(a))
#define PSX_HW8(a) (*(volatile unsigned char *)(a))

#define I_STAT PSX_HW32(0xBF801070u)
#define I_MASK PSX_HW32(0xBF801074u)

#define SIO_DATA PSX_HW8(0xBF801040u)
#define SIO_STAT PSX_HW16(0xBF801044u)
#define SIO_MODE PSX_HW16(0xBF801048u)
#define SIO_CTRL PSX_HW16(0xBF80104Au)
#define SIO_BAUD PSX_HW16(0xBF80104Eu)

#define DMA_MADR(n) PSX_HW32(0xBF801080u + 16u * (n))
#define DMA_BCR(n) PSX_HW32(0xBF801084u + 16u * (n))
#define DMA_CHCR(n) PSX_HW32(0xBF801088u + 16u * (n))
#define DMA_DPCR PSX_HW32(0xBF8010F0u)
#define DMA_DICR PSX_HW32(0xBF8010F4u)

#define TIMER_VALUE(n) PSX_HW32(0xBF801100u + 16u * (n))
#define TIMER_MODE(n) PSX_HW32(0xBF801104u + 16u * (n))
#define TIMER_TARGET(n) PSX_HW32(0xBF801108u + 16u * (n))

#define GPU_GP0 PSX_HW32(0xBF801810u)
#define GPU_GP1 PSX_HW32(0xBF801814u)

/* Interrupt lines (bits of I_STAT and I_MASK). */
#define IRQ_VBLANK 0x001u
#define IRQ_DMA 0x008u
#define IRQ_SIO 0x080u
#define IRQ_TIMER(n) (0x010u << (n))

#define TEST_RESULTS ((volatile unsigned int *)0x80100000u)
#define TEST_INPUTS ((volatile unsigned int *)0x80100100u)

#endif
