// Test helper: what a writer puts into a FILE stream, as text.
#ifndef VANDORIEL_TESTS_DEBUG_STREAM_TEXT_H
#define VANDORIEL_TESTS_DEBUG_STREAM_TEXT_H

#include <cstdio>
#include <string>

template <typename Write> std::string stream_text(Write write)
{
    FILE *f = std::tmpfile();
    if (f == nullptr) return "<no tmpfile>";
    write(f);
    std::fflush(f);
    std::rewind(f);
    std::string out;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
    return out;
}

#endif
