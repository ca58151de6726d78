/*
 * Builds the control's children at their design positions on a 19200 x 15360 surface, starts it
 * up, and hands the children out by their one-based or offset index. The host creates each child
 * and the control owns it until destruction, which also terminates the control if that has not
 * happened yet.
 */
#include "control/Tolvaric.h"

namespace tolvaric {
namespace {

// Two label rows per switch, 60 and 690 below the switch top, repeating every 1425: 2340 + 60 =
// 2400, 2340 + 690 = 3030, then 3825.
constexpr float kBeschriftungOben[16] = {2400, 3030, 3825, 4455, 5250, 5880, 6675, 7305,
                                         8100, 8730, 9525, 10155, 10950, 11580, 12375, 13005};

host::Design Entwurf(float left, float top, float width, float height) {
  host::Design d;
  d.left = left;
  d.top = top;
  d.width = width;
  d.height = height;
  return d;
}

host::Design MitSchrift(host::Design d, double groesse) {
  d.font_name = "Lucida Sans Unicode";
  d.font_bold = true;
  d.font_size = groesse;
  return d;
}

Fehler FeldelementFehlt() {
  return Fehler(340, "Control array element doesn't exist", kEigeneQuelle);
}

}  // namespace

Tolvaric::Tolvaric(host::Host& host, ModulZustand& modul) : host_(host), modul_(modul) {
  TastenFarbe.fill(kGrau);
  timer_ = host_.CreateTimer(500);
  eingabemaske_ = host_.CreateInputMask(Entwurf(19000, 2235, 4125, 9315));
  host::Design ini = Entwurf(19000, 2235, 7530, 4920);
  ini.properties = {{"passwort", Variant(true)}, {"grenzen", Variant(false)}};
  ini_eingabe_ = host_.CreateDefinitionInput(ini);
  for (int k = 1; k <= 16; ++k) {
    float links = k <= 8 ? 8340 : 17925;
    schalter_[k - 1] = host_.CreateSwitch(static_cast<int16_t>(k), Entwurf(links, 2340 + 1425 * ((k - 1) % 8), 1185, 1290));
  }
  for (int i = 1; i <= 32; ++i) {
    float oben = kBeschriftungOben[(i - 1) % 16];
    float links_text = i <= 16 ? 165 : 9765;
    host::Design text = MitSchrift(Entwurf(links_text, oben, 7200, 525), 18);
    text.text = "Beschriftung";
    beschriftung_[i - 1] = host_.CreateIndexedText("Beschriftung", static_cast<int16_t>(i), text);
    float links_wert = i <= 16 ? 7815 : 17400;
    host::Design wert = MitSchrift(Entwurf(links_wert, oben, 1710, 525), 15.75);
    // The index is padded to two digits, so box 7 is bound to l1_07 and box 12 to l1_12.
    wert.properties = {{"binding", Variant("Ch-1.intern_v<.l1_" + std::string(i < 10 ? "0" : "") +
                                           std::to_string(i) + ">")}};
    wert_[i - 1] = host_.CreateValueBox(static_cast<int16_t>(i + 20), wert);
  }
  header_ = host_.CreateHeader(Entwurf(0, 0, 19200, 1560));
  host::Design fuss = Entwurf(0, 13740, 19200, 1620);
  fuss.properties = {{"mithilfe", Variant(false)}};
  fusszeile_ = host_.CreateFooterBar(fuss);
  host::Design titel = MitSchrift(Entwurf(0, 1560, 19200, 675), 26.25);
  titel.text = "Überschrift";
  ueberschrift_ = host_.CreateIndexedText("Überschrift", 0, titel);
  sprache_ = host_.CreateLanguageSelector();
  flaeche_ = host_.CreateSurface(Entwurf(0, 0, 19200, 15360));
  // Has to stay last: startup positions and hides the children, so they must all exist by then.
  UserControl_Initialize();
}

Tolvaric::~Tolvaric() {
  if (!beendet_) UserControl_Terminate();
}

host::Switch& Tolvaric::Schalter(int k) {
  if (k < 1 || k > 16) throw FeldelementFehlt();
  return *schalter_[k - 1];
}

host::ValueBox& Tolvaric::Wert(int i) {
  // Value boxes are numbered 20 above their labels, so 21 maps to element 0 and 52 to element 31.
  if (i < 21 || i > 52) throw FeldelementFehlt();
  return *wert_[i - 21];
}

host::IndexedText& Tolvaric::Beschriftung(int i) {
  if (i < 1 || i > 32) throw FeldelementFehlt();
  return *beschriftung_[i - 1];
}

}  // namespace tolvaric
