#include "control/Tolvaric.h"

namespace tolvaric {

void Tolvaric::IniLesen() noexcept {
}

void Tolvaric::IniSchreiben() noexcept {
}

}  // namespace tolvaric
