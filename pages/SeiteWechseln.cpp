#include "control/Tolvaric.h"

namespace tolvaric {

void Tolvaric::SeiteWechseln() noexcept {
}

}  // namespace tolvaric
