/*
 * Steps through the stepper function if one is set, otherwise through QDoubleSpinBox, with a
 * read-only line edit that keeps typing out.
 */
#include "widgets/StepSpinBox.h"

#include <QLineEdit>

namespace vemlo {

StepSpinBox::StepSpinBox(QWidget* parent) : QDoubleSpinBox(parent) {
    lineEdit()->setReadOnly(true);
    setKeyboardTracking(false);
}

void StepSpinBox::stepBy(int steps) {
    if (!stepper_) {
        QDoubleSpinBox::stepBy(steps);
        return;
    }
    setValue(stepper_(value(), steps));
    selectAll();
}

} // namespace vemlo
