#include "platform/PasswordField.h"

#include <QLineEdit>

namespace platform {

void makePasswordField(QLineEdit* edit) {
    edit->setEchoMode(QLineEdit::Password);
    // The style sheet's password character overrides the style's bullet for this field only.
    edit->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));
}

} // namespace platform
