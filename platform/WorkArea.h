#pragma once
// The desktop work area: the primary screen without panels and task bars (vemlo_platform_gui).
#include <QRect>

namespace platform {

// Invalid when the application has no screen.
QRect workArea();

} // namespace platform
