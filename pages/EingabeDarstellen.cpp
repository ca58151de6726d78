#include "control/Tolvaric.h"

namespace tolvaric {

void Tolvaric::EingabeDarstellen(bool /*MitGruen*/) noexcept {
}

}  // namespace tolvaric
