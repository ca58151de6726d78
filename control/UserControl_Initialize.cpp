#include "control/Tolvaric.h"

namespace tolvaric {

void Tolvaric::UserControl_Initialize() noexcept {
}

}  // namespace tolvaric
