/* A library whose exported functions have names a JSON string cannot hold as they are, for the
 * freeze dumps' stack samples: the test copies it to a file whose name holds the same bytes, loads
 * the copy and waits in the callback it hands the outer function. A symbol (like a file
 * name) may hold any byte but NUL; the assembler takes such a name between double quotes, with a
 * backslash before a quote or a backslash. */

typedef void (*Callback)(void);
typedef int (*Wait)(Callback);

/* 'x' and then 300 em dashes (U+2014, three bytes each): 901 bytes. */
#define DASH10 "\xE2\x80\x94\xE2\x80\x94\xE2\x80\x94\xE2\x80\x94\xE2\x80\x94" \
               "\xE2\x80\x94\xE2\x80\x94\xE2\x80\x94\xE2\x80\x94\xE2\x80\x94"
#define DASH100 DASH10 DASH10 DASH10 DASH10 DASH10 DASH10 DASH10 DASH10 DASH10 DASH10
#define LONG_NAME "\"x" DASH100 DASH100 DASH100 "\""

/* `wait "in" \ here`, a control byte (0x01), `caf` and a Latin-1 e acute (0xE9), a space, a UTF-8
 * e acute (0xC3 0xA9) and the first two bytes of an em dash. */
#define ODD_NAME "\"wait \\\"in\\\" \\\\ here\x01" "caf\xE9 \xC3\xA9\xE2\x80\""

/* The assembler reads such a name where it is defined but not where code refers to it, so the
 * outer function calls the other through the pointer the test hands it (the address of the
 * function of the odd name). Neither call is a tail call: each function keeps its frame while the
 * callback runs. */
int fixture_stack_names_wait(Callback callback) __asm__(ODD_NAME);
int fixture_stack_names_outer(Wait wait, Callback callback) __asm__(LONG_NAME);

int fixture_stack_names_wait(Callback callback)
{
    callback();
    __asm__ volatile("" ::: "memory");
    return 1;
}

int fixture_stack_names_outer(Wait wait, Callback callback)
{
    const int r = wait(callback);
    __asm__ volatile("" ::: "memory");
    return r + 1;
}
