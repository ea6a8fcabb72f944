#pragma once
// Password fields show every typed character as '*', whatever mask the desktop style would draw.
class QLineEdit;

namespace platform {

// Puts the field in password echo mode with '*' as its mask.
void makePasswordField(QLineEdit* edit);

} // namespace platform
