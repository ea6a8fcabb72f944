#pragma once
// Waits for a top-level widget to appear while modal code runs, then drives it.
#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace testing_support {

// Runs fn once, when the first visible top-level widget of type W (with the object name, when given)
// appears; polls while the object lives, so a watcher whose widget never came does not outlive its test.
template <class W>
class WhenShown {
public:
    WhenShown(std::function<void(W*)> fn, QString objectName = {}) : fn_(std::move(fn)), name_(std::move(objectName)) {
        QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
        timer_.start(20);
    }
    bool fired() const { return fired_; }

private:
    void poll() {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* target = qobject_cast<W*>(w);
            if (target && target->isVisible() && (name_.isEmpty() || target->objectName() == name_)) {
                timer_.stop();
                fired_ = true;
                fn_(target);
                return;
            }
        }
    }

    std::function<void(W*)> fn_;
    QString name_;
    QTimer timer_;
    bool fired_ = false;
};

} // namespace testing_support
