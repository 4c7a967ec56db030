// Start-up hands the title profile's widescreen, culling, background, draw-distance and backdrop
// tables to their runtime owners, once, while the profile is held; the setters copy what they
// need and start-up keeps nothing of the tables.
#pragma once

#include "config/game_config.h"

void apply_widescreen_tables(const VandorielV4::GameConfig &cfg);
