#pragma once
// Screen resolution, scale factors and placement of child controls.
#include <cstdint>

#include "host/Host.h"
#include "support/Modul.h"

namespace tolvaric {

void HoleAufloesung(Kontext& k, int16_t Entwurfsbreite) noexcept;
// A geometry argument of 0 scales the child's current value; any other value is set unchanged.
void PosObjekt(Kontext& k, host::Child* Objekt, float Hoehe, float Links, float Oben, float Breite,
               bool SchriftSkalieren, int16_t MinSchrift, int16_t Entwurfsbreite, int16_t TwipsX, int16_t TwipsY,
               bool NichtSpiegeln) noexcept;

}  // namespace tolvaric
