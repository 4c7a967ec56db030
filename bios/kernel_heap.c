/* The title's heap (A0 33/34/37/38/39): InitHeap hands the kernel a region of the title's memory,
 * malloc and friends carve it. The kernel's own memory (B0 00/01, set up by SysInitMemory, C 08)
 * is a second heap of the same kind, the part of the kernel's pool that SetConf leaves.
 *
 * Blocks carry an 8-byte header (size of the whole block, in-use flag) and are 8-byte aligned;
 * malloc takes the first free block that fits and splits it, free merges a block with the free
 * blocks that follow it. This is O(blocks) per call: titles allocate little and seldom, and a list
 * walk keeps the heap inspectable in guest RAM. */
#include "kernel.h"

typedef struct Block {
    u32 size; /* bytes, header included */
    u32 used;
} Block;

typedef struct Heap {
    Block *start;
    u8 *end;
} Heap;

static Heap k_heap, k_kernel_heap;

static void heap_init(Heap *h, void *addr, u32 size)
{
    u32 a = ((u32)addr + 7) & ~7u;
    u32 end = ((u32)addr + size) & ~7u;
    if (end <= a + sizeof(Block)) {
        h->start = NULL;
        return;
    }
    h->start = (Block *)a;
    h->end = (u8 *)end;
    h->start->size = end - a;
    h->start->used = 0;
}

static Block *next_block(const Heap *h, Block *b)
{
    Block *n = (Block *)((u8 *)b + b->size);
    return (u8 *)n < h->end ? n : NULL;
}

static void *heap_alloc(Heap *h, u32 size)
{
    if (!h->start) return NULL;
    u32 need = ((size + 7) & ~7u) + sizeof(Block);
    for (Block *b = h->start; b; b = next_block(h, b)) {
        if (b->used || b->size < need) continue;
        if (b->size >= need + sizeof(Block) + 8) {
            Block *rest = (Block *)((u8 *)b + need);
            rest->size = b->size - need;
            rest->used = 0;
            b->size = need;
        }
        b->used = 1;
        return b + 1;
    }
    k_errno = E_NOSPC;
    return NULL;
}

static void heap_free(Heap *h, void *p)
{
    if (!p || !h->start) return;
    Block *b = (Block *)p - 1;
    b->used = 0;
    for (Block *n = next_block(h, b); n && !n->used; n = next_block(h, b)) b->size += n->size;
}

void k_init_heap(void *addr, u32 size)
{
    heap_init(&k_heap, addr, size);
}

void *k_malloc(u32 size)
{
    return heap_alloc(&k_heap, size);
}

void k_free(void *p)
{
    heap_free(&k_heap, p);
}

u32 k_sys_init_memory(void *addr, u32 size)
{
    heap_init(&k_kernel_heap, addr, size);
    return k_kernel_heap.start != NULL;
}

void *k_alloc_kernel_memory(u32 size)
{
    return heap_alloc(&k_kernel_heap, size);
}

void k_free_kernel_memory(void *p)
{
    heap_free(&k_kernel_heap, p);
}

void *k_calloc(u32 count, u32 size)
{
    u32 n = count * size;
    void *p = k_malloc(n);
    if (p) memset(p, 0, n);
    return p;
}

void *k_realloc(void *old, u32 size)
{
    if (!old) return k_malloc(size);
    if (!size) {
        k_free(old);
        return NULL;
    }
    Block *b = (Block *)old - 1;
    u32 have = b->size - sizeof(Block);
    if (have >= size) return old;
    void *p = k_malloc(size);
    if (!p) return NULL;
    memcpy(p, old, have);
    k_free(old);
    return p;
}
