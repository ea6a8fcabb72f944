#pragma once
// Answers the message boxes that a modal step opens: every box that appears is recorded (caption, text,
// icon, buttons) and answered with the chosen button, so a test can drive code that calls exec().
#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <vector>

namespace testing_support {

struct SeenBox {
    QString caption;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    bool applicationModal = false;
};

class ModalBoxes {
public:
    // answer: the button pressed in each box (a box without it gets its escape or first button).
    explicit ModalBoxes(QMessageBox::StandardButton answer = QMessageBox::Ok) : answer_(answer) {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
        timer_.start();
    }

    void setAnswer(QMessageBox::StandardButton answer) { answer_ = answer; }
    const std::vector<SeenBox>& seen() const { return seen_; }
    void clear() { seen_.clear(); }
    // Runs before a box is answered (e.g. to take a screenshot).
    void setOnBox(std::function<void(QMessageBox*)> hook) { onBox_ = std::move(hook); }

private:
    void poll() {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (!box || !box->isVisible() || box->property("answered").toBool())
                continue;
            box->setProperty("answered", true);
            seen_.push_back({box->windowTitle(), box->text(), box->icon(), box->standardButtons(),
                             box->windowModality() == Qt::ApplicationModal});
            if (onBox_)
                onBox_(box);
            QAbstractButton* button = box->button(answer_);
            if (!button)
                button = box->escapeButton();
            if (!button && !box->buttons().isEmpty())
                button = box->buttons().first();
            if (button)
                QMetaObject::invokeMethod(button, "click", Qt::QueuedConnection);
            else
                box->reject();
        }
    }

    QMessageBox::StandardButton answer_;
    QTimer timer_;
    std::vector<SeenBox> seen_;
    std::function<void(QMessageBox*)> onBox_;
};

} // namespace testing_support
