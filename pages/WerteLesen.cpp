#include "control/Tolvaric.h"

namespace tolvaric {

void Tolvaric::WerteLesen(bool /*NurLesen*/) noexcept {
}

}  // namespace tolvaric
