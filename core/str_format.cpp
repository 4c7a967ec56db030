/*
 * Formats into a stack buffer first, and a second time into a string of the measured size only
 * when the text does not fit.
 */
#include "core/str_format.h"

#include <cstdarg>
#include <cstdio>

std::string psx_format(const char *format, ...)
{
    char buf[2048];
    va_list ap;
    va_start(ap, format);
    const int n = std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    if (n < 0) return {};
    if (size_t(n) < sizeof buf) return std::string(buf, size_t(n));
    std::string big(size_t(n) + 1, '\0');
    // The first pass used up ap, so the arguments must be restarted.
    va_start(ap, format);
    std::vsnprintf(big.data(), big.size(), format, ap);
    va_end(ap);
    big.resize(size_t(n));
    return big;
}
