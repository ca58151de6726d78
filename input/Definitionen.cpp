#include "control/Tolvaric.h"

namespace tolvaric {

void Tolvaric::Schalter_SchalterGedrückt(int16_t /*Index*/) noexcept {
}

void Tolvaric::IniEingabe_EingabeFertig() noexcept {
}

void Tolvaric::IniEingabe_LostFocus() noexcept {
}

void Tolvaric::Wert_GotFocus(int16_t /*Index*/) noexcept {
}

}  // namespace tolvaric
