#include "control/Tolvaric.h"

namespace tolvaric {

void Tolvaric::UserControl_Show() noexcept {
}

}  // namespace tolvaric
