/*
 * Edits the alert choices in a table and offers them in a window's menu. The constructor fills the
 * table from Alerts, and nothing is written back until OK calls apply, which is why Cancel needs
 * no undo. The menu's mute item works on Alerts directly and follows its mutedChanged signal, so
 * it stays right when the dialog changes the mute. The Alerts object is held by reference and must
 * outlive both.
 */
#include "widgets/AlertSettingsDialog.h"

#include "ui_AlertSettingsDialog.h"

#include "widgets/Alerts.h"

#include <QAction>
#include <QHeaderView>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>

namespace vemlo {

namespace {

// Without the editable flag a click can only change the tick. The table that receives the item by
// setItem owns it.
QTableWidgetItem* tick(bool on) {
    auto* item = new QTableWidgetItem;
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    item->setCheckState(on ? Qt::Checked : Qt::Unchecked);
    return item;
}

} // namespace

TAlertSettingsDialog::TAlertSettingsDialog(Alerts& alerts, QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::TAlertSettingsDialog>()), alerts_(alerts) {
    ui->setupUi(this);
    ui->bbButtons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("OK"));
    ui->bbButtons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Отмена"));
    QTableWidget* t = ui->twEvents;
    t->setRowCount(kAlertEventCount);
    t->verticalHeader()->hide();
    // The row number is the event's number. apply() reads the rows back by the same rule, so the
    // table must not be sorted or rearranged.
    for (int i = 0; i < kAlertEventCount; ++i) {
        const AlertEvent event = AlertEvent(i);
        const AlertChoice c = alerts_.choice(event);
        auto* name = new QTableWidgetItem(Alerts::caption(event));
        name->setFlags(Qt::ItemIsEnabled);
        t->setItem(i, 0, name);
        t->setItem(i, 1, tick(c.notify));
        t->setItem(i, 2, tick(c.sound));
    }
    t->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    t->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    t->horizontalHeader()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    ui->cbMuted->setChecked(alerts_.muted());
    connect(ui->bbButtons, &QDialogButtonBox::accepted, this, [this] {
        // The ticks are read before accept() closes the dialog.
        apply();
        accept();
    });
    connect(ui->bbButtons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

TAlertSettingsDialog::~TAlertSettingsDialog() = default;

void TAlertSettingsDialog::apply() {
    // setChoice saves on every call, so one OK writes the settings once per event, and once more
    // if the mute has changed.
    for (int i = 0; i < kAlertEventCount; ++i)
        alerts_.setChoice(AlertEvent(i), {ui->twEvents->item(i, 1)->checkState() == Qt::Checked,
                                          ui->twEvents->item(i, 2)->checkState() == Qt::Checked});
    alerts_.setMuted(ui->cbMuted->isChecked());
}

QMenu* TAlertSettingsDialog::addMenu(QMenuBar* bar, Alerts& alerts) {
    QMenu* menu = bar->addMenu(QStringLiteral("&Сигналы"));
    menu->setObjectName(QStringLiteral("mnAlerts"));
    QAction* settings = menu->addAction(QStringLiteral("&Настройка сигналов..."));
    settings->setObjectName(QStringLiteral("miAlertSettings"));
    QAction* mute = menu->addAction(QStringLiteral("&Выключить все сигналы"));
    mute->setObjectName(QStringLiteral("miAlertsMuted"));
    mute->setCheckable(true);
    mute->setChecked(alerts.muted());
    // The two connections form a circle that stops by itself: setMuted returns early when the
    // value is the same, and setChecked emits nothing when the tick does not change.
    QObject::connect(mute, &QAction::toggled, &alerts, [&alerts](bool on) { alerts.setMuted(on); });
    QObject::connect(&alerts, &Alerts::mutedChanged, mute, [mute](bool on) { mute->setChecked(on); });
    // The window is looked up now, so the bar must already be placed in it. It is also the context
    // of the connection, which ends when the window is destroyed.
    QWidget* owner = bar->window();
    QObject::connect(settings, &QAction::triggered, owner, [owner, &alerts] {
        // Opened without a nested loop: the floor keeps polling and painting behind it.
        auto* dialog = new TAlertSettingsDialog(alerts, owner);
        // No one keeps the pointer after open() returns, so the dialog deletes itself on closing.
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setWindowModality(Qt::WindowModal);
        dialog->open();
    });
    return menu;
}

} // namespace vemlo
