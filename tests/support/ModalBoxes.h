#pragma once
// Answers the message boxes that modal code opens while a test drives it: every visible QMessageBox is
// recorded (title and text) and answered with the button the policy picks (OK/Yes by default).
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <functional>
#include <vector>

namespace testsupport {

struct SeenBox {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};

class ModalBoxes {
public:
    using Policy = std::function<QMessageBox::StandardButton(const SeenBox& box)>;

    explicit ModalBoxes(Policy policy = {}) : policy_(std::move(policy)) {
        QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
        timer_.start(20);
    }

    const std::vector<SeenBox>& seen() const { return seen_; }
    std::vector<QString> texts() const {
        std::vector<QString> out;
        for (const auto& b : seen_) out.push_back(b.text);
        return out;
    }
    void clear() { seen_.clear(); }

private:
    void poll() {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (!box || !box->isVisible() || box->property("answeredByTest").toBool()) continue;
            box->setProperty("answeredByTest", true);
            const SeenBox seen{box->windowTitle(), box->text(), box->icon()};
            seen_.push_back(seen);
            QMessageBox::StandardButton choice = policy_ ? policy_(seen) : QMessageBox::NoButton;
            QAbstractButton* button = choice != QMessageBox::NoButton ? box->button(choice) : nullptr;
            if (!button) button = box->button(QMessageBox::Ok);
            if (!button) button = box->button(QMessageBox::Yes);
            if (!button) button = box->defaultButton();
            QPointer<QMessageBox> guard(box);
            QTimer::singleShot(0, box, [guard, button] {
                if (guard && button) button->click();
                else if (guard) guard->accept();
            });
        }
    }

    Policy policy_;
    QTimer timer_;
    std::vector<SeenBox> seen_;
};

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

} // namespace testsupport
