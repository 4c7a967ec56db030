/* The title's heap (A0 33/34/37/38/39): InitHeap hands the kernel a region of the title's memory,
 * malloc and friends carve it.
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

static Block *k_heap_start;
static u8 *k_heap_end;

void k_init_heap(void *addr, u32 size)
{
    u32 a = ((u32)addr + 7) & ~7u;
    u32 end = ((u32)addr + size) & ~7u;
    if (end <= a + sizeof(Block)) {
        k_heap_start = NULL;
        return;
    }
    k_heap_start = (Block *)a;
    k_heap_end = (u8 *)end;
    k_heap_start->size = end - a;
    k_heap_start->used = 0;
}

static Block *next_block(Block *b)
{
    Block *n = (Block *)((u8 *)b + b->size);
    return (u8 *)n < k_heap_end ? n : NULL;
}

void *k_malloc(u32 size)
{
    if (!k_heap_start) return NULL;
    u32 need = ((size + 7) & ~7u) + sizeof(Block);
    for (Block *b = k_heap_start; b; b = next_block(b)) {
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

void k_free(void *p)
{
    if (!p || !k_heap_start) return;
    Block *b = (Block *)p - 1;
    b->used = 0;
    for (Block *n = next_block(b); n && !n->used; n = next_block(b)) b->size += n->size;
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
