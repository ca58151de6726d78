#include "control/Tolvaric.h"

namespace tolvaric {

void Tolvaric::WerteSchreiben() noexcept {
}

}  // namespace tolvaric
