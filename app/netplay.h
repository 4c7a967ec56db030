/* The netplay front. This build carries no netplay transport, so no match ever runs.
 *
 * Scaffold: only the query the GTE asks exists; the options, messages and the refused start come
 * with start-up. */
#ifndef VANDORIEL_APP_NETPLAY_H
#define VANDORIEL_APP_NETPLAY_H

#ifdef __cplusplus
extern "C" {
#endif

/* Always 0: no netplay session runs. */
int psx_netplay_active(void);

#ifdef __cplusplus
}
#endif

#endif
