/* The C-library functions of the A0 table, each called through its vector with a few cases; the
 * results are printed one per line for the host test to compare with its own computation.
 * Pointers are printed as offsets from the string they point into (-1 for none). */
#include "bios_api.h"

static int off(const char *base, const char *p)
{
    return p ? (int)(p - base) : -1;
}

/* The subtraction gives a right sign only while the difference fits an int, which holds for the
   values used here, -7 to 9. */
static int cmp_int(const void *a, const void *b)
{
    return *(const int *)a - *(const int *)b;
}

static char heap[4096];

int main(void)
{
    static const char *const words[] = {"", "a", "hello", "hello world"};
    for (int i = 0; i < 4; ++i) bios_printf("strlen %d: %u\n", i, bios_strlen(words[i]));

    /* C fixes only the sign of a comparison, so results are reduced to -1, 0 or 1. In pair 0 the
       strings part at index 2, so strcmp gives -1 while strncmp over 2 characters gives 0. */
    static const char *const pairs[][2] = {{"abc", "abd"}, {"abc", "abc"}, {"b", "abc"}, {"", "a"}};
    for (int i = 0; i < 4; ++i) {
        int c = bios_strcmp(pairs[i][0], pairs[i][1]);
        int n = bios_strncmp(pairs[i][0], pairs[i][1], 2);
        bios_printf("strcmp %d: %d %d\n", i, c < 0 ? -1 : c > 0, n < 0 ? -1 : n > 0);
    }

    char buf[64];
    bios_strcpy(buf, "base");
    bios_strcat(buf, "+more");
    bios_printf("strcat: %s\n", buf);
    bios_strncat(buf, "123456", 3);
    bios_printf("strncat: %s\n", buf);
    /* The x fill shows how far strncpy writes: "ab" with a count of 5 stores two letters and three
       zeros, and buf[5] stays x. */
    bios_memset(buf, 'x', 8);
    bios_strncpy(buf, "ab", 5);
    bios_printf("strncpy: %d %d %d %c\n", buf[0], buf[2], buf[4], buf[5]);

    const char *s = "one,two;;three";
    bios_printf("index: %d rindex: %d strchr: %d strrchr: %d none: %d\n", off(s, bios_index(s, 'o')),
                off(s, bios_rindex(s, 'o')), off(s, bios_strchr(s, ';')), off(s, bios_strrchr(s, ';')),
                off(s, bios_strchr(s, 'z')));
    bios_printf("strpbrk: %d strspn: %u strcspn: %u strstr: %d %d\n", off(s, bios_strpbrk(s, ";,")),
                bios_strspn(s, "oen"), bios_strcspn(s, ";"), off(s, bios_strstr(s, "two")), off(s, bios_strstr(s, "four")));
    /* strtok writes terminators into its string, so it gets a writable copy. The two adjacent
       semicolons yield no empty token: one, two, three. */
    char tok[32];
    bios_strcpy(tok, "one,two;;three");
    for (char *t = bios_strtok(tok, ",;"); t; t = bios_strtok(0, ",;")) bios_printf("strtok: %s\n", t);

    bios_printf("toupper: %c%c%c tolower: %c%c%c\n", bios_toupper('a'), bios_toupper('Z'), bios_toupper('1'),
                bios_tolower('A'), bios_tolower('z'), bios_tolower('#'));

    /* Base 0 takes the base from the prefix while strtol gets base 10: by C's rules "0755" is 493
       to the first and 755 to the second. "zz" has no digits, so end stays at the start. */
    static const char *const numbers[] = {"42", "-17", "0x1F", "  +7z", "0755", "zz", "4294967295"};
    for (int i = 0; i < 7; ++i) {
        char *end;
        unsigned u = bios_strtoul(numbers[i], &end, 0);
        long l = bios_strtol(numbers[i], 0, 10);
        bios_printf("number %d: %u %d %ld %d %ld\n", i, u, (int)(end - numbers[i]), l, bios_atoi(numbers[i]),
                    bios_atol(numbers[i]));
    }
    bios_printf("strtoul base 2: %u base 36: %u\n", bios_strtoul("1011", 0, 2), bios_strtoul("zz", 0, 36));
    bios_printf("abs: %d %d labs: %ld\n", bios_abs(-5), bios_abs(9), bios_labs(-123456));

    unsigned char m[16];
    for (int i = 0; i < 16; ++i) m[i] = (unsigned char)i;
    bios_memcpy(m + 8, m, 4);
    /* Source and target overlap: m[1] to m[6] must become 0 to 5. A plain ascending byte copy
       would spread m[0] instead and leave m[6] at 0. */
    bios_memmove(m + 1, m, 6);
    bios_printf("memcpy memmove: %d %d %d %d %d\n", m[0], m[1], m[6], m[8], m[11]);
    /* bcopy takes the source first, unlike memcpy; m[2] and m[3] hold 1 and 2 after the memmove,
       and those go to m[12] and m[13]. */
    bios_bcopy(m + 2, m + 12, 2);
    bios_bzero(m, 2);
    bios_printf("bcopy bzero: %d %d %d %d\n", m[0], m[1], m[12], m[13]);
    bios_printf("memcmp: %d %d bcmp: %d %d\n", bios_memcmp("abc", "abd", 3) < 0, bios_memcmp("abc", "abd", 2),
                bios_bcmp("abc", "abd", 3) != 0, bios_bcmp("abc", "abd", 2));
    /* The first t is at offset 4, so a count of 14 finds it and a count of 4 stops just before it. */
    bios_printf("memchr: %d %d\n", off(s, bios_memchr(s, 't', 14)), off(s, bios_memchr(s, 't', 4)));

    bios_srand(1);
    int r1 = bios_rand(), r2 = bios_rand();
    bios_srand(1);
    bios_printf("rand: %d %d same: %d\n", r1, r2, bios_rand() == r1);

    int values[8] = {5, -2, 9, 0, 3, 3, -7, 1};
    bios_qsort(values, 8, sizeof values[0], cmp_int);
    bios_printf("qsort: %d %d %d %d %d %d %d %d\n", values[0], values[1], values[2], values[3], values[4], values[5],
                values[6], values[7]);
    /* bsearch needs the order qsort has just made. The value 3 occurs twice and either may be
       found, so the element is printed, not its position. */
    int key = 3, missing = 4;
    const int *hit = bios_bsearch(&key, values, 8, sizeof values[0], cmp_int);
    bios_printf("bsearch: %d %d\n", hit ? *hit : -1, bios_bsearch(&missing, values, 8, sizeof values[0], cmp_int) ? 1 : 0);

    /* The heap must be set up before the first malloc; its 4096 bytes also make the later request
       for 100000 impossible to meet. */
    bios_InitHeap(heap, sizeof heap);
    char *a = bios_malloc(100), *b = bios_malloc(200);
    bios_printf("malloc: %d %d %d\n", a != 0, b > a, (int)((unsigned)a & 7));
    bios_free(a);
    /* The request is smaller than the 100 bytes just freed at a, so the old block can serve it
       again. */
    char *c = bios_malloc(50);
    bios_printf("reuse: %d\n", c == a);
    unsigned *z = bios_calloc(4, 4);
    bios_printf("calloc: %u %u\n", z[0], z[3]);
    bios_strcpy(b, "kept");
    char *b2 = bios_realloc(b, 1000);
    bios_printf("realloc: %s\n", b2);
    bios_printf("too big: %d\n", bios_malloc(100000) == 0);

    bios_printf("printf: [%5d] [%-4d] [%04x] [%X] [%c] [%s] [%.2s] [%3s] [%u] [%o] [%%] [%+d]\n", 42, 7, 0xBEEF,
                0xABCDEF, 'q', "str", "abc", "z", 4000000000u, 8, 5);
    int n = bios_printf("%s\n", "count");
    bios_printf("printf count: %d\n", n);
    bios_putchar('p');
    bios_putchar('\n');
    bios_puts("puts line");
    return 0;
}
