// The pieces of the netplay commits that work on feature lists and on the title profile's settings
// package, for the commits in mod_runtime_netplay.cpp and their tests. Internal to mods/.
//
// A feature list is what a host offers for one package: comma-separated tokens, each a feature id
// optionally followed by "=" and that feature's options, options separated by "+", each its id,
// "~" and its value (possibly empty): featA=optX~1+optY~on,featB. A feature absent from a
// non-empty list is off; an empty list turns every feature on.
#pragma once

#include "mods/mod_netplay_profile.h"
#include "mods/mod_package_manager.h"
#include "mods/mod_runtime_launch.h"

#include <string>

namespace VandorielV4 {

// Splits at the first "=": the key before it, the value after; without one the key is the token.
void feat_token_split(const std::string &token, std::string &key, std::string &value);
// True when the list is empty or holds a token whose key is the feature id.
bool feat_csv_wants(const std::string &list, const std::string &feature);
// Applies the options of the first token naming the feature to the manager; true when there is no
// such token. False with error for an option without "~" after a non-empty id, or one the manager
// refuses.
bool feat_csv_apply_options(ModPackageManager &manager, const std::string &package, const std::string &feature,
                            const std::string &list, std::string &error);

// The title profile's settings package as the session will run it: the feature enabled on a copy
// of the manager with the player's option values (no offer) or the host's (an offer), recorded as
// a selection in `resolution`, and the settings identity (64 lower-case hex digits) of the result.
// True at once with an empty identity when the profile has no settings package.
bool prepare_profile_settings(const PSXModNetplayProfile &profile, const ModLobbyRecord *lobby,
                              ModResolution &resolution, std::string &identity, std::string &error);

} // namespace VandorielV4
