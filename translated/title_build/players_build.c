/* Linked into the executables a title build makes for a player's own disc: marks their title
 * image as one built for a player's disc (core/dispatch.h) before main runs, so that its code that
 * nothing else takes runs in the interpreter as the disc's code does when it is not translated. */
#include "core/dispatch.h"

__attribute__((constructor)) static void psx_players_build_mark(void) { psx_title_image_mark_players_build(); }
