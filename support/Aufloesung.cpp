#include "support/Aufloesung.h"

namespace tolvaric {

void HoleAufloesung(Kontext&, int16_t) noexcept {}
void PosObjekt(Kontext&, host::Child*, float, float, float, float, bool, int16_t, int16_t, int16_t, int16_t,
               bool) noexcept {}

}  // namespace tolvaric
