/* Console output: putchar, puts and printf on the guest console.
 *
 * Every character goes to the development console's transmit register (an 8-bit store to
 * 0x1F802023), which the runtime turns into its guest TTY lines. printf knows the conversions
 * titles print with: %d %i %u %x %X %o %c %s %p %%, with the flags '-', '0', '+', ' ', a width and
 * a precision ('*' for either), and ignores the size letters h and l (everything is 32 bits). */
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

static void out_pad(Out *o, char c, int n)
{
    while (n-- > 0) out_char(o, c);
}

/* One converted field: sign/prefix, zero or space padding to the width, the digits or text. */
static void out_field(Out *o, const char *prefix, const char *body, int len, int width, int left, int zero)
{
    int plen = (int)strlen(prefix);
    int pad = width - plen - len;
    if (!left && !zero) out_pad(o, ' ', pad);
    k_tty_write(prefix, (u32)plen);
    o->count += (u32)plen;
    if (!left && zero) out_pad(o, '0', pad);
    k_tty_write(body, (u32)len);
    o->count += (u32)len;
    if (left) out_pad(o, ' ', pad);
}

int k_printf(const char *fmt, ...)
{
    Out o = {0};
    va_list ap;
    va_start(ap, fmt);
    for (const char *p = fmt; *p; ++p) {
        if (*p != '%') {
            out_char(&o, *p);
            continue;
        }
        int left = 0, zero = 0, plus = 0, space = 0, width = 0, prec = -1;
        for (;; ++p) {
            char f = p[1];
            if (f == '-') left = 1;
            else if (f == '0') zero = 1;
            else if (f == '+') plus = 1;
            else if (f == ' ') space = 1;
            else break;
        }
        ++p;
        if (*p == '*') {
            width = va_arg(ap, int);
            if (width < 0) left = 1, width = -width;
            ++p;
        } else {
            while (*p >= '0' && *p <= '9') width = width * 10 + (*p++ - '0');
        }
        if (*p == '.') {
            ++p;
            prec = 0;
            if (*p == '*') {
                prec = va_arg(ap, int);
                ++p;
            } else {
                while (*p >= '0' && *p <= '9') prec = prec * 10 + (*p++ - '0');
            }
        }
        while (*p == 'l' || *p == 'h') ++p;
        char buf[16];
        char *end = buf + sizeof buf, *d = end;
        const char *prefix = "";
        switch (*p) {
        case 'd':
        case 'i': {
            int v = va_arg(ap, int);
            u32 u = v < 0 ? 0u - (u32)v : (u32)v;
            do *--d = (char)('0' + u % 10); while (u /= 10);
            prefix = v < 0 ? "-" : plus ? "+" : space ? " " : "";
            break;
        }
        case 'u': {
            u32 u = va_arg(ap, u32);
            do *--d = (char)('0' + u % 10); while (u /= 10);
            break;
        }
        case 'o': {
            u32 u = va_arg(ap, u32);
            do *--d = (char)('0' + (u & 7)); while (u >>= 3);
            break;
        }
        case 'p':
        case 'x':
        case 'X': {
            const char *digits = *p == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
            u32 u = va_arg(ap, u32);
            do *--d = digits[u & 15]; while (u >>= 4);
            break;
        }
        case 'c':
            *--d = (char)va_arg(ap, int);
            break;
        case 's': {
            const char *s = va_arg(ap, const char *);
            if (!s) s = "<NULL>";
            int len = (int)strlen(s);
            if (prec >= 0 && prec < len) len = prec;
            out_field(&o, "", s, len, width, left, 0);
            continue;
        }
        case '%':
            out_char(&o, '%');
            continue;
        case 0:
            --p;
            continue;
        default:
            out_char(&o, '%');
            out_char(&o, *p);
            continue;
        }
        int len = (int)(end - d);
        if (prec >= 0 && *p != 'c') {
            /* a precision gives the least number of digits and turns off zero padding */
            while (len < prec && d > buf) *--d = '0', ++len;
            zero = 0;
        }
        out_field(&o, prefix, d, len, width, left, zero);
    }
    va_end(ap);
    return (int)o.count;
}
