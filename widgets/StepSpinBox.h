#pragma once
// A number editor that moves only by its steps: the text cannot be typed, the value changes through the
// arrows, the Up/Down and Page keys and the wheel. By default a step adds singleStep(); a stepper
// function computes the next value instead (the premium and offer rows step by amounts the screen
// works out). The result is kept within minimum() and maximum() and rounded to decimals().
#include <QDoubleSpinBox>

#include <functional>

namespace vemlo {

class StepSpinBox : public QDoubleSpinBox {
    Q_OBJECT

public:
    // The value after `steps` steps (negative: down) from `value`.
    using Stepper = std::function<double(double value, int steps)>;

    explicit StepSpinBox(QWidget* parent = nullptr);

    void setStepper(Stepper stepper) { stepper_ = std::move(stepper); }
    void stepBy(int steps) override;

private:
    Stepper stepper_;
};

} // namespace vemlo
