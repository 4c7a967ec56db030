/* Pad input resolution: the mod controller sources and pad transforms that sit between the host
 * frontend's local capture and the pad ports. C99 and C++ alike.
 *
 * Scaffold: no plug-in can install a controller source or a pad transform yet, so there is
 * nothing to reset. Missing: the resolver (pad_ext_resolve), the sources and the transforms. */
#ifndef VANDORIEL_DEVICES_PAD_EXT_H
#define VANDORIEL_DEVICES_PAD_EXT_H

#ifdef __cplusplus
extern "C" {
#endif

/* Removes both players' plug-in controller sources. */
void mod_controller_source_reset(void);
/* Removes both players' plug-in pad transforms. */
void mod_pad_transform_reset(void);

#ifdef __cplusplus
}
#endif

#endif
