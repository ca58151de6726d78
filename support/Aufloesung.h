#pragma once
// Screen resolution, scale factors and placement of child controls. The control is designed on
// 1280 x 1024 pixels at 15 twips per pixel and shown at 800, 1024 or 1280 pixels width.
#include <cstdint>

#include "host/Host.h"
#include "support/Modul.h"

namespace tolvaric {

// Fills the resolution state of the module from "parameter<.aufloesung>" and "Ch-1.param_client<.arabisch>".
// A width outside 800..Entwurfsbreite becomes Entwurfsbreite. FaktorX = Aufloesung / Entwurfsbreite;
// FaktorY is 600/600, 768/H or 1024/H for 800, 1024 and 1280 (H = 600, 768, 1024 for the three design
// widths). Any other width in between (say 900) gets FaktorY = FaktorX, so the control keeps its
// proportions instead of collapsing to height 0 or keeping a factor of an earlier object.
void HoleAufloesung(Kontext& k, int16_t Entwurfsbreite) noexcept;

// Scales or places one child. A geometry argument of 0 scales the child's current value to whole screen
// pixels (nothing changes at the design width); any other value is set unchanged. With SchriftSkalieren
// the font is scaled (not below MinSchrift); an indexed text ("VWSINDEX") gets FontClass "LSU" & size
// instead, and its alignment 0..2 is mirrored to 3..5 for right-to-left languages unless NichtSpiegeln.
// The child is only used during the call (the caller's reference is not kept).
void PosObjekt(Kontext& k, host::Child* Objekt, float Hoehe, float Links, float Oben, float Breite,
               bool SchriftSkalieren, int16_t MinSchrift, int16_t Entwurfsbreite, int16_t TwipsX,
               int16_t TwipsY, bool NichtSpiegeln) noexcept;

// A design value in twips scaled by `faktor` to whole screen pixels, in twips of the screen:
// Int(wert * faktor / (tpp * tpp / entwurfs_twips)) * tpp, in 32-bit float arithmetic (Int = floor).
// The arithmetic of PosObjekt for one geometry property. Division by zero is failure 11 (6 for 0 / 0).
float PixelGenau(float wert, float faktor, float twips_pro_pixel, int16_t entwurfs_twips);

}  // namespace tolvaric
