// CHD entry points of the disc image reader (scaffold; see chd.h for what is missing).

#include "cdrom/chd.h"

namespace PS1 {

struct CHDState {};

void CHDStateDeleter::operator()(CHDState *state) const { delete state; }

bool ISOReader::OpenCHD(const std::string &path)
{
    return Fail(path + ": CHD images are not supported yet");
}

bool ISOReader::ReadCHDRawSector(uint32_t, uint8_t *, CHDTrackMode *)
{
    return false;
}

} // namespace PS1
