/* Console output: putchar, puts and printf on the guest console.
 *
 * Every character goes to the development console's transmit register (an 8-bit store to
 * 0x1F802023), which the runtime turns into its guest TTY lines. */
#include "kernel.h"

int k_putchar(int c)
{
    TTY_TX = (u8)c;
    return c & 0xFF;
}

void k_tty_write(const char *s, u32 n)
{
    while (n--) TTY_TX = (u8)*s++;
}

int k_puts(const char *s)
{
    if (!s) s = "<NULL>";
    k_tty_write(s, strlen(s));
    k_putchar('\n');
    return 1;
}

typedef __builtin_va_list va_list;
#define va_start(ap, last) __builtin_va_start(ap, last)
#define va_arg(ap, type) __builtin_va_arg(ap, type)
#define va_end(ap) __builtin_va_end(ap)

typedef struct Out {
    u32 count;
} Out;

static void out_char(Out *o, char c)
{
    TTY_TX = (u8)c;
    ++o->count;
}

static void out_repeat(Out *o, char c, int n)
{
    while (n-- > 0) out_char(o, c);
}

static void out_text(Out *o, const char *s, int n)
{
    k_tty_write(s, (u32)n);
    o->count += (u32)n;
}

/* One converted field: the prefix (sign, "0x"), `zeros` zeros, the body, padded with spaces to the
 * width on the left or (with '-') on the right. */
static void out_field(Out *o, const char *prefix, int zeros, const char *body, int len, int width, int left)
{
    int plen = (int)strlen(prefix);
    int pad = width - plen - zeros - len;
    if (!left) out_repeat(o, ' ', pad);
    out_text(o, prefix, plen);
    out_repeat(o, '0', zeros);
    out_text(o, body, len);
    if (left) out_repeat(o, ' ', pad);
}

/* printf: the conversions d i u o x X c s p n %, the flags '-' (left-justify), '0' (pad with
 * zeros), '+' and ' ' (sign of a positive d or i), '#' (0 before octal, 0x/0X before hex and
 * pointers), also after the width, a width and a precision ('*' takes either from the arguments; a negative width
 * left-justifies, a negative precision counts as none) and the size letters h (a 16-bit value)
 * and l (32 bits, as without it). %p is a pointer as eight lower-case hex digits. %n stores
 * nothing: it takes its argument and prints nothing, so a format cannot write to memory. Any other
 * conversion prints as written. Answers the number of characters printed. */
__attribute__((optimize("Os"))) int k_printf(const char *fmt, ...)
{
    Out o = {0};
    va_list ap;
    va_start(ap, fmt);
    for (const char *p = fmt; *p; ++p) {
        if (*p != '%') {
            out_char(&o, *p);
            continue;
        }
        const char *start = p;
        int left = 0, zero = 0, plus = 0, space = 0, alt = 0, width = 0, prec = -1, half = 0;
        /* Flags come before the width, and, as the console's printf takes them, after it too
         * ("%2-d" is left-justified in two columns). */
        for (int pass = 0; pass < 2; ++pass) {
            for (;; ++p) {
                char f = p[1];
                if (f == '-') left = 1;
                else if (f == '0' && pass == 0) zero = 1;
                else if (f == '+') plus = 1;
                else if (f == ' ') space = 1;
                else if (f == '#') alt = 1;
                else break;
            }
            if (pass == 1) break;
            if (p[1] == '*') {
                width = va_arg(ap, int);
                if (width < 0) left = 1, width = -width;
                ++p;
            } else {
                while (p[1] >= '0' && p[1] <= '9') width = width * 10 + (*++p - '0');
            }
        }
        ++p;
        if (*p == '.') {
            ++p;
            prec = 0;
            if (*p == '*') {
                prec = va_arg(ap, int);
                if (prec < 0) prec = -1;
                ++p;
            } else {
                while (*p >= '0' && *p <= '9') prec = prec * 10 + (*p++ - '0');
            }
        }
        for (; *p == 'h' || *p == 'l'; ++p)
            if (*p == 'h') half = 1;
        char buf[12];
        char *end = buf + sizeof buf, *d = end;
        const char *prefix = "";
        u32 u;
        switch (*p) {
        case 'd':
        case 'i': {
            s32 v = va_arg(ap, s32);
            if (half) v = (s16)v;
            u = v < 0 ? 0u - (u32)v : (u32)v;
            prefix = v < 0 ? "-" : plus ? "+" : space ? " " : "";
            while (u) *--d = (char)('0' + u % 10), u /= 10;
            break;
        }
        case 'u':
            u = va_arg(ap, u32);
            if (half) u &= 0xFFFF;
            while (u) *--d = (char)('0' + u % 10), u /= 10;
            break;
        case 'o':
            u = va_arg(ap, u32);
            if (half) u &= 0xFFFF;
            while (u) *--d = (char)('0' + (u & 7)), u >>= 3;
            if (alt && (prec <= (int)(end - d))) *--d = '0';
            break;
        case 'p':
        case 'x':
        case 'X': {
            const char *digits = *p == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
            u = va_arg(ap, u32);
            if (half && *p != 'p') u &= 0xFFFF;
            if (alt && (u || *p == 'p')) prefix = *p == 'X' ? "0X" : "0x";
            while (u) *--d = digits[u & 15], u >>= 4;
            if (*p == 'p' && prec < 8) prec = 8;
            break;
        }
        case 'c': {
            char c = (char)va_arg(ap, int);
            out_field(&o, "", 0, &c, 1, width, left);
            continue;
        }
        case 's': {
            const char *s = va_arg(ap, const char *);
            if (!s) s = "<NULL>";
            int len = 0;
            while (s[len] && (prec < 0 || len < prec)) ++len;
            out_field(&o, "", 0, s, len, width, left);
            continue;
        }
        case 'n':
            (void)va_arg(ap, void *);
            continue;
        case '%':
            out_char(&o, '%');
            continue;
        case 0:
            out_text(&o, start, (int)(p - start));
            --p;
            continue;
        default:
            out_text(&o, start, (int)(p - start) + 1);
            continue;
        }
        int len = (int)(end - d);
        /* Zero has one digit unless a precision of 0 asks for none. */
        if (len == 0 && prec != 0) *--d = '0', len = 1;
        int zeros = prec > len ? prec - len : 0;
        if (zero && !left && prec < 0) {
            int fill = width - (int)strlen(prefix) - len;
            if (fill > zeros) zeros = fill;
        }
        out_field(&o, prefix, zeros, d, len, width, left);
    }
    va_end(ap);
    return (int)o.count;
}
