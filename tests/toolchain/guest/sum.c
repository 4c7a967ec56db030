/* Sums a table and keeps 64-bit quotients, so the program needs the guest run-time helpers. */
static const unsigned table[] = {1, 2, 3, 4, 5, 6, 7, 8};
unsigned long long results[4];
unsigned zeroed[16];

int main(void)
{
    unsigned s = 0;
    for (unsigned i = 0; i < sizeof table / sizeof table[0]; ++i) s += table[i];
    results[0] = s;
    results[1] = 0x123456789ULL / (unsigned long long)s;
    results[2] = 0x123456789ULL % (unsigned long long)s;
    results[3] = zeroed[3];
    return (int)s;
}
