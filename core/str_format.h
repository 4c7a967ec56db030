// printf-style formatting into a std::string, of any length. Any thread.
#pragma once

#include <string>

std::string psx_format(const char *format, ...) __attribute__((format(printf, 1, 2)));
