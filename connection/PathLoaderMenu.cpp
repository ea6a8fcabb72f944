/*
 * Builds a fixed-size dialog with one button per entry and returns the index of the one clicked.
 * The constructor derives the layout from two hidden template buttons, and each click stores its
 * index before closing the dialog. ShowMenuDialog runs it modally and reads that index only after
 * acceptance.
 */
#include "connection/PathLoaderMenu.h"

#include "platform/WorkArea.h"

#include <QGroupBox>
#include <QPushButton>

namespace {
// The designed template: the group inside the client area, and the two template buttons in it.
constexpr int kGroupLeft = 8, kGroupTop = 6, kGroupWidth = 314, kGroupHeight = 127;
constexpr int kButtonLeft = 24, kButtonTop = 32, kButtonWidth = 265, kButtonHeight = 25;
} // namespace

TfmPathLoaderMenu::TfmPathLoaderMenu(const QString& caption, const QStringList& entries, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("fmPathLoaderMenu"));
    setWindowTitle(caption);
    // The designed heights hold two buttons, and each further entry adds one step. Five entries
    // give 3 * 40 = 120 extra, so the client height becomes 141 + 120 = 261. The signed cast keeps
    // an empty list at 0 instead of wrapping around.
    const int extra = std::max<int>(0, static_cast<int>(entries.size()) - 2) * kButtonStep;
    setFixedSize(kClientWidth, kClientHeight + extra);

    gbChoice = new QGroupBox(QStringLiteral("Выберите подключение:"), this);
    gbChoice->setObjectName(QStringLiteral("gbChoice"));
    gbChoice->setGeometry(kGroupLeft, kGroupTop, kGroupWidth, kGroupHeight + extra);

    btnDummy1 = new QPushButton(gbChoice);
    btnDummy1->setObjectName(QStringLiteral("btnDummy1"));
    btnDummy1->setGeometry(kButtonLeft, kButtonTop, kButtonWidth, kButtonHeight);
    btnDummy1->hide();
    btnDummy2 = new QPushButton(gbChoice);
    btnDummy2->setObjectName(QStringLiteral("btnDummy2"));
    btnDummy2->setGeometry(kButtonLeft, kButtonTop + kButtonStep, kButtonWidth, kButtonHeight);
    btnDummy2->hide();

    // Entry i sits at 32 + i * 40, so the third button starts at 112.
    const int step = btnDummy2->y() - btnDummy1->y();
    for (qsizetype i = 0; i < entries.size(); ++i) {
        auto* button = new QPushButton(gbChoice);
        // A caption longer than the designed button is shortened on it and shown in full as its hint.
        const QString text = button->fontMetrics().elidedText(entries[i], Qt::ElideRight, kButtonWidth - 16);
        button->setText(text);
        if (text != entries[i])
            button->setToolTip(entries[i]);
        button->setAccessibleName(entries[i]);
        button->setObjectName(QStringLiteral("btnMenu%1").arg(i));
        button->setProperty("tag", static_cast<int>(i));
        button->setGeometry(btnDummy1->x(), btnDummy1->y() + static_cast<int>(i) * step, btnDummy1->width(),
                            btnDummy1->height());
        // Push buttons in a QDialog are auto-default, so Enter could otherwise pick a connection
        // by accident.
        button->setAutoDefault(false);
        connect(button, &QPushButton::clicked, this, [this, button] {
            FChoice = button->property("tag").toInt();
            accept();
        });
    }

    // Without a valid work area the placement is left to Qt.
    const QRect area = platform::workArea();
    if (area.isValid())
        move(area.center() - QPoint(width() / 2, height() / 2));
}

int ShowMenuDialog(const QString& caption, const QStringList& entries) {
    TfmPathLoaderMenu dialog(caption, entries);
    return dialog.exec() == QDialog::Accepted ? dialog.FChoice : -1;
}
