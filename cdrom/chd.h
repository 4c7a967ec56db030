// CHD disc images (MAME's compressed hunks of 2448-byte CD frames).
//
// Scaffold: the CHD reader of our own is not written yet. Until it is, the disc image reader's CHD
// entry points (`PS1::ISOReader::OpenCHD`, `ReadCHDRawSector`, the `CHDState` deleter) are defined
// in chd.cpp and refuse every CHD image with the error "CHD images are not supported yet".
// Missing: the CHD v5 container (header, compressed hunk map, CRCs, parent references), the CD
// codecs, the track metadata (CHT2/CHTR) and the LBA map of CHD tracks with their pregaps.
#pragma once

#include "cdrom/disc_image.h"
