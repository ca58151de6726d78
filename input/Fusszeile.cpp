#include "control/Tolvaric.h"

namespace tolvaric {

void Tolvaric::FußzeileFreigabe(bool /*Freigabe*/) noexcept {
}

void Tolvaric::Fußzeile_TasteClick(int16_t /*Taste*/) noexcept {
}

}  // namespace tolvaric
