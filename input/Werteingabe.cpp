#include "control/Tolvaric.h"

namespace tolvaric {

void Tolvaric::Wert_MouseDown(int16_t /*Index*/) noexcept {
}

void Tolvaric::Beschriftung_MouseDown(int16_t /*Index*/) noexcept {
}

void Tolvaric::WertGedrueckt(int16_t /*Index*/) noexcept {
}

void Tolvaric::Eingabemaske_EingabeAenderung() noexcept {
}

void Tolvaric::Eingabemaske_Eingabefertig() noexcept {
}

}  // namespace tolvaric
