/* A program that another one loads and runs (Load/Exec/LoadExec): it reports its arguments and
 * ends through exit() when given one argument, through _exit() when given two, else by returning.
 * Linked high in RAM, clear of the program that runs it. */
#include "bios_api.h"

static int bss_word;

int main(int argc, char **argv)
{
    (void)argv;
    bios_printf("child: argc %d bss %d\n", argc, bss_word);
    bss_word = 1;
    if (argc == 1) bios_exit(5);
    if (argc == 2) bios__exit(6);
    return 9;
}
