/*
 * Turns the configured screen width into scale factors held in the module state and applies them
 * to child controls. HoleAufloesung has to run before PosObjekt, which takes the width, both
 * factors and the twips per pixel from that shared state. Both run their steps through a Prozedur,
 * so a failing step is reported and the next ones still run. PixelGenau offers the same pixel
 * arithmetic without a child and lets a failure reach its caller.
 */
#include "support/Aufloesung.h"

#include <cmath>

#include "support/Umwandlung.h"

namespace tolvaric {
namespace {

// Division with the failures of the classic runtime.
template <class T>
T Geteilt(T a, T b) {
  // Without this check a float division would yield infinity or NaN, and std::floor would pass it
  // on into a control's geometry.
  if (b == 0) throw Fehler::Standard(a == 0 ? fehlernummer::Ueberlauf : fehlernummer::DivisionDurchNull);
  return a / b;
}

float PixelFaktor(float twips_pro_pixel, int16_t entwurfs_twips) {
  return Geteilt(twips_pro_pixel * twips_pro_pixel, static_cast<float>(entwurfs_twips));
}

// Int(wert * faktor / pix) * tpp: a whole number of screen pixels, in twips.
float AufPixel(float wert, float faktor, float pix, float twips_pro_pixel) {
  // Floor rounds towards minus infinity: at 15 twips, 6.9 pixels become 6 (90 twips), but -1.3
  // pixels become -2 (-30 twips).
  return std::floor(Geteilt(wert * faktor, pix)) * twips_pro_pixel;
}

}  // namespace

float PixelGenau(float wert, float faktor, float twips_pro_pixel, int16_t entwurfs_twips) {
  return AufPixel(wert, faktor, PixelFaktor(twips_pro_pixel, entwurfs_twips), twips_pro_pixel);
}

void HoleAufloesung(Kontext& k, int16_t Entwurfsbreite) noexcept {
  Prozedur p(k, "HoleAufloesung");
  ModulZustand& m = k.modul;
  const int16_t E = Entwurfsbreite;
  int16_t H = 0;
  if (E == 800) H = 600;
  if (E == 1024) H = 768;
  if (E == 1280) H = 1024;
  // A failed read leaves the earlier width in place, so the range check has to come next, before
  // text and factors are derived from it.
  p([&] { m.Aufloesung = CInt(k.host.Variables().Read("parameter<.aufloesung>")); });
  if (p.Wenn([&] { return m.Aufloesung > E || m.Aufloesung < 800; })) p([&] { m.Aufloesung = E; });
  p([&] { m.AufloesungText = ZahlText(m.Aufloesung); });
  p([&] { m.TwipsProPixelX = k.host.Os().TwipsPerPixelX(); });
  p([&] { m.TwipsProPixelY = k.host.Os().TwipsPerPixelY(); });
  p([&] { m.FaktorX = static_cast<float>(Geteilt<double>(m.Aufloesung, E)); });
  // The heights do not follow the width's ratio: 1024 on a 1280 design gives 768 / 1024 = 0.75,
  // while FaktorX is 0.8.
  if (m.Aufloesung == 800)
    p([&] { m.FaktorY = static_cast<float>(Geteilt<double>(600, H)); });
  else if (m.Aufloesung == 1024)
    p([&] { m.FaktorY = static_cast<float>(Geteilt<double>(768, H)); });
  else if (m.Aufloesung == 1280)
    p([&] { m.FaktorY = static_cast<float>(Geteilt<double>(1024, H)); });
  else
    p([&] { m.FaktorY = m.FaktorX; });
  p([&] { m.Arabisch = CBool(k.host.Variables().Read("Ch-1.param_client<.arabisch>")); });
}

void PosObjekt(Kontext& k, host::Child* Objekt, float Hoehe, float Links, float Oben, float Breite,
               bool SchriftSkalieren, int16_t MinSchrift, int16_t Entwurfsbreite, int16_t TwipsX,
               int16_t TwipsY, bool NichtSpiegeln) noexcept {
  Prozedur p(k, "PosObjekt");
  ModulZustand& m = k.modul;
  // The null check sits inside each guarded step, so a missing child becomes a reported failure
  // instead of a crash.
  auto objekt = [&]() -> host::Child& {
    if (Objekt == nullptr) throw Fehler::Standard(fehlernummer::ObjektNichtGesetzt);
    return *Objekt;
  };
  float PixX = 0, PixY = 0;
  // If this fails, the 0 stays and AufPixel fails in turn, so the child keeps its geometry.
  p([&] { PixX = PixelFaktor(m.TwipsProPixelX, TwipsX); });
  p([&] { PixY = PixelFaktor(m.TwipsProPixelY, TwipsY); });

  if (SchriftSkalieren) {
    int16_t Groesse = 0;
    p([&] { Groesse = RundeInt16(objekt().FontSize()); });
    if (p.Wenn([&] { return m.Aufloesung != Entwurfsbreite; })) {
      // Reads the size again because Groesse is already rounded: 15.75 has to be scaled, not 16.
      // The minimum applies only on this path, not at the design width.
      p([&] { Groesse = RundeInt16(std::floor(objekt().FontSize() * static_cast<double>(m.FaktorY))); });
      if (p.Wenn([&] { return Groesse < MinSchrift; })) p([&] { Groesse = MinSchrift; });
    }
    if (p.Wenn([&] { return GrossText(objekt().TypeName()) == "VWSINDEX"; })) {
      p([&] { objekt().SetFontClass("LSU" + ZahlText(Groesse)); });
      // Values 3 to 5 are mirrored already and fall outside the range, so a repeated call does not
      // shift them again.
      if (p.Wenn([&] {
            if (NichtSpiegeln || !m.Arabisch) return false;
            int16_t a = objekt().Alignment();
            return a >= 0 && a <= 2;
          }))
        p([&] { objekt().SetAlignment(static_cast<int16_t>(objekt().Alignment() + 3)); });
    } else {
      p([&] { objekt().SetFontSize(Groesse); });
    }
  }

  // Height, Left, Top, Width in this order: an argument is set as given, a 0 scales the current value.
  auto Geometrie = [&](float argument, float (host::Child::*lesen)(), void (host::Child::*setzen)(float),
                       float faktor, float pix, float tpp) {
    // Since 0 means "scale", a position of exactly 0 cannot be requested. Scaling starts from the
    // current value, so a second call at a reduced width shrinks the child again.
    if (p.Wenn([&] { return argument != 0; })) {
      p([&] { (objekt().*setzen)(argument); });
    } else if (p.Wenn([&] { return m.Aufloesung != Entwurfsbreite; })) {
      p([&] { (objekt().*setzen)(AufPixel((objekt().*lesen)(), faktor, pix, tpp)); });
    }
  };
  Geometrie(Hoehe, &host::Child::Height, &host::Child::SetHeight, m.FaktorY, PixY, m.TwipsProPixelY);
  Geometrie(Links, &host::Child::Left, &host::Child::SetLeft, m.FaktorX, PixX, m.TwipsProPixelX);
  Geometrie(Oben, &host::Child::Top, &host::Child::SetTop, m.FaktorY, PixY, m.TwipsProPixelY);
  Geometrie(Breite, &host::Child::Width, &host::Child::SetWidth, m.FaktorX, PixX, m.TwipsProPixelX);
}

}  // namespace tolvaric
