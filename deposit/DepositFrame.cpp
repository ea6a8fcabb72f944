/*
 * Shows deposit balances one server page at a time and lets the broker's roles switch the deposit
 * control. Clicks and refresh requests pass through guarded(), which drops or postpones them while
 * a server call is running and shows errors. The work ends in Reload(), which asks for the page
 * given by FFrameNum and FPageCount, rebuilds the grid and restores the selection. FRecordNumber
 * only numbers the rows, so paging code has to move it together with FFrameNum and the range
 * label. InitialisationFrame() must run before any action has an effect.
 */
#include "deposit/DepositFrame.h"

#include "ui_DepositFrame.h"

#include "base/AppSettings.h"
#include "core/GlobalDataModule.h"
#include "core/WindowMessages.h"
#include "server/TextTable.h"
#include "server/TradingCodes.h"

#include <QEvent>
#include <QHeaderView>
#include <QMessageBox>

using namespace vemlo;

namespace {

const QString kHeaderStyle = QStringLiteral("QHeaderView::section { background-color: rgb(249, 215, 115); }");
const QString kControlOn = QStringLiteral("Включить контроль");
const QString kControlOff = QStringLiteral("Отключить контроль");
const QString kControlAllOn = QStringLiteral("Включить контроль всем");
const QString kControlAllOff = QStringLiteral("Отключить контроль всем");

bool runsDepositControl(int role) {
    return role == trading::Role::Broker || role == trading::Role::BrokerAssistant;
}

// Any way of leaving the box other than Yes counts as a refusal.
bool askInBox(const QString& question) {
    QMessageBox box(QMessageBox::Information, QStringLiteral("Задаток"), question,
                    QMessageBox::Yes | QMessageBox::No);
    box.setWindowModality(Qt::ApplicationModal);
    return box.exec() == QMessageBox::Yes;
}

// The caller hands the item to setItem(), which makes the table its owner; clearContents() later
// deletes it.
QTableWidgetItem* cell(const QString& text, Qt::Alignment align) {
    auto* item = new QTableWidgetItem(text);
    item->setTextAlignment(align);
    return item;
}

} // namespace

TDepositFrame::TDepositFrame(QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::TDepositFrame>()), FConfirm(askInBox) {
    ui->setupUi(this);
    ui->btnPrev->hide();
    // The switches stay hidden until InitialisationFrame() knows the user's role.
    ui->gbActions->hide();
    ui->sgFirms->setColumnCount(8);
    ui->sgFirms->verticalHeader()->hide();
    ui->sgFirms->horizontalHeader()->setStyleSheet(kHeaderStyle);
    // The long amount captions wrap onto a second line instead of being cut.
    ui->sgFirms->horizontalHeader()->setDefaultAlignment(Qt::Alignment(Qt::AlignCenter | Qt::TextWordWrap));
    ui->sgFirms->horizontalHeader()->setFixedHeight(3 * fontMetrics().height() + 8);
    ui->sgFirms->setRowCount(1);
    // The filter sits on the viewport because its width, not that of the whole table, is what the
    // columns share.
    ui->sgFirms->viewport()->installEventFilter(this);
    connect(ui->btnNext, &QPushButton::clicked, this, [this] { guarded([this] { NextPage(); }); });
    connect(ui->btnPrev, &QPushButton::clicked, this, [this] { guarded([this] { PreviousPage(); }); });
    connect(ui->cbPageSize, &QComboBox::currentIndexChanged, this, [this] { guarded([this] { PageSizeChanged(); }); });
    connect(ui->btnApply, &QPushButton::clicked, this, [this] {
        guarded([this] {
            FRecordNumber = 1;
            Reload();
        });
    });
    connect(ui->btnClear, &QPushButton::clicked, this, [this] {
        guarded([this] {
            ui->edFirmName->clear();
            ui->edClientName->clear();
            FRecordNumber = 1;
            Reload();
        });
    });
    connect(ui->btnControl, &QPushButton::clicked, this, [this] { guarded([this] { SwitchRow(); }); });
    connect(ui->btnControlAll, &QPushButton::clicked, this, [this] { guarded([this] { SwitchAll(); }); });
    connect(ui->sgFirms, &QTableWidget::itemSelectionChanged, this, [this] { UpdateButtons(); });
}

// Defined here, where Ui::TDepositFrame is a complete type, because unique_ptr needs that to
// delete it.
TDepositFrame::~TDepositFrame() = default;

template <class Fn> void TDepositFrame::guarded(Fn&& fn) {
    // A click made while a call is waiting is dropped, so two operations never overlap on the page
    // data. The same test makes signals harmless before the data module exists.
    if (!FDepositDataModule || FDepositDataModule->Busy()) return;
    try {
        fn();
    } catch (const std::exception& e) {
        ShowError(e);
    }
    // Runs a refresh that arrived during fn(). The request is cleared before the call, so a newer
    // one arriving meanwhile is kept and picked up by the next turn of the loop. Only the latest
    // sign is stored: two refreshes with 1 and then 0 lead to one reload with 0.
    while (FPendingRefresh && !FDepositDataModule->Busy()) {
        const int sign = *FPendingRefresh;
        FPendingRefresh.reset();
        try {
            GetFirmsDeposit(sign);
        } catch (const std::exception& e) {
            ShowError(e);
        }
    }
}

void TDepositFrame::initialise(const TScreenContext& context) {
    FContext = context;
    InitialisationFrame(context.DataModule->SOAPHeader, *context.DataModule->AppSettings);
}

void TDepositFrame::refresh(qintptr wParam) {
    if (FDepositDataModule && FDepositDataModule->Busy()) {
        FPendingRefresh = int(wParam); // runs when the waiting call is over
        return;
    }
    guarded([this, wParam] { GetFirmsDeposit(int(wParam)); });
}

// The role and session number are copied here, while the data module keeps a reference to the
// header itself. A change of session in the header therefore reaches FSessionID only through
// another call of this method.
void TDepositFrame::InitialisationFrame(const TTraderHeader& ASoapHeader, const TAppSettings& AAppSettings) {
    FRole = ASoapHeader.Role;
    FSessionID = ASoapHeader.Session_ID;
    FDepositDataModule = std::make_unique<TDepositDataModule>(
        AAppSettings, ASoapHeader, [] {}, [this](const std::exception&) {
            if (FContext.MainWindow) postMessage(FContext.MainWindow, WM_SERVER_FAULT, 0);
        });
    ui->sgFirms->setHorizontalHeaderLabels(
        {QStringLiteral("№ п\\п"), QStringLiteral("Участник"), QStringLiteral("Клиент"),
         QStringLiteral("Свободный задаток"), QStringLiteral("Текущий свободный задаток"),
         QStringLiteral("Текущий заблокированный задаток"), QStringLiteral("Валюта"),
         QStringLiteral("Контроль задатка")});
    ui->gbActions->setVisible(runsDepositControl(FRole));
}

void TDepositFrame::GetFirmsDeposit(int AIsNeedControlDeposit) {
    FIsNeedControlDeposit = AIsNeedControlDeposit;
    Reload();
    UpdateButtons();
}

// Gives -1 for no selection and also for the blank row that Reload() keeps on an empty page, so a
// result of 0 or more can index FFirmsDepositInfo.
int TDepositFrame::SelectedRow() const {
    const int row = ui->sgFirms->currentRow();
    return row >= 0 && row < int(FFirmsDepositInfo.size()) ? row : -1;
}

void TDepositFrame::Reload() {
    const std::string response =
        FDepositDataModule->GetFirmsDeposit(FSessionID, ui->edFirmName->text().toStdString(),
                                            ui->edClientName->text().toStdString(), FFrameNum, FPageCount);
    const TextTable table(response);
    // Read the page aside first: a bad answer leaves the grid as it was.
    TFirmDepositInfo page;
    QString total = FTotal;
    for (std::size_t r = 0; r < table.rowCount(); ++r) {
        // Ten fields are required because the total number of records is repeated in each row as
        // field 9. The fields come in a different order from the record's members, so the
        // initialiser below picks them by number. An unreadable exclusion flag becomes 0, not
        // excluded.
        table.requireFields(r, 10);
        auto text = [&](std::size_t c) { return QString::fromUtf8(table.field(r, c)); };
        TFirmDepositRecord rec{text(2), text(0), text(3), text(1), text(4), text(5), text(6), text(7),
                               textfield::tryInt(table.field(r, 8)).value_or(0)};
        page.push_back(std::move(rec));
        total = text(9);
    }
    // The selected client must be remembered before the page is replaced, while the row still
    // indexes the old records. With nothing selected the earlier pair is kept, so that client is
    // selected again when it reappears.
    if (const int row = SelectedRow(); row >= 0) {
        FFirmID = FFirmsDepositInfo[std::size_t(row)].FirmID;
        FClientID = FFirmsDepositInfo[std::size_t(row)].ClientID;
    }
    FFirmsDepositInfo = std::move(page);
    FTotal = total;
    ui->lblTotal->setText(FTotal);
    // Silences itemSelectionChanged while the grid is rebuilt, so UpdateButtons() does not run
    // halfway through. GetFirmsDeposit(), SwitchRow() and SwitchAll() call it themselves
    // afterwards.
    const QSignalBlocker block(ui->sgFirms);
    ui->sgFirms->clearContents();
    ui->sgFirms->setRowCount(std::max(1, int(FFirmsDepositInfo.size())));
    int selected = -1;
    const Qt::Alignment centred = Qt::AlignCenter, left = Qt::AlignLeft | Qt::AlignVCenter;
    for (int i = 0; i < int(FFirmsDepositInfo.size()); ++i) {
        const TFirmDepositRecord& rec = FFirmsDepositInfo[std::size_t(i)];
        // A plus needs the session's control on and the client not excluded: with the session flag
        // 1 and Excluded 1 the row shows a minus.
        const bool controlled = FIsNeedControlDeposit != 0 && rec.Excluded == 0;
        ui->sgFirms->setItem(i, 0, cell(QString::number(FRecordNumber + i), centred));
        ui->sgFirms->setItem(i, 1, cell(rec.FirmName, left));
        ui->sgFirms->setItem(i, 2, cell(rec.ClientName, left));
        ui->sgFirms->setItem(i, 3, cell(rec.FreeDeposit, centred));
        ui->sgFirms->setItem(i, 4, cell(rec.CurrentFreeDeposit, centred));
        ui->sgFirms->setItem(i, 5, cell(rec.CurrentBlockedDeposit, centred));
        ui->sgFirms->setItem(i, 6, cell(rec.Currency, centred));
        ui->sgFirms->setItem(i, 7, cell(controlled ? QStringLiteral("+") : QStringLiteral("-"), centred));
        if (rec.FirmID == FFirmID && rec.ClientID == FClientID) selected = i;
    }
    if (selected >= 0) ui->sgFirms->selectRow(selected);
    else ui->sgFirms->clearSelection();
    ui->sgFirms->resizeRowsToContents();
}

void TDepositFrame::UpdateButtons() {
    if (ui->gbActions->isHidden() && !runsDepositControl(FRole)) return;
    const int row = SelectedRow();
    // With the session's control off there is nothing to switch for a single client, so only the
    // button for everyone is enabled.
    if (FIsNeedControlDeposit == 0) {
        ui->btnControl->setEnabled(false);
        ui->btnControlAll->setEnabled(true);
        ui->btnControlAll->setText(kControlAllOn);
        return;
    }
    ui->btnControlAll->setEnabled(true);
    ui->btnControlAll->setText(kControlAllOff);
    ui->btnControl->setEnabled(row >= 0);
    // The caption names the action to come, not the present state: an excluded client is offered
    // switching on. SwitchRow() builds its question from this text.
    if (row >= 0) ui->btnControl->setText(FFirmsDepositInfo[std::size_t(row)].Excluded ? kControlOn : kControlOff);
}

void TDepositFrame::SwitchRow() {
    const int row = SelectedRow();
    if (row < 0 || !FConfirm(ui->btnControl->text() + u'?')) return;
    const TFirmDepositRecord& rec = FFirmsDepositInfo[std::size_t(row)];
    // Sends the opposite of the current flag: 1 excludes a client who is under control, 0 brings
    // an excluded one back.
    FDepositDataModule->SetFirmDepositControlState(FSessionID, rec.FirmID.toInt(), rec.ClientID.toInt(),
                                                   rec.Excluded == 0 ? 1 : 0);
    Reload();
    UpdateButtons();
}

void TDepositFrame::SwitchAll() {
    if (!FConfirm(ui->btnControlAll->text() + u'?')) return;
    // The local flag flips only after the server agrees. Otherwise the reload below draws the page
    // with the old flag.
    if (FDepositDataModule->SetSessionDepositControlState(FSessionID, FIsNeedControlDeposit == 0 ? 1 : 0))
        FIsNeedControlDeposit = FIsNeedControlDeposit == 0 ? 1 : 0;
    Reload();
    UpdateButtons();
}

// The new start is read from the end of the shown range. With "1-30", a page of 30 and a total of
// 45 it becomes 31; the last record would be 60, so the label is cut to "31-45" and the next
// button disappears.
void TDepositFrame::NextPage() {
    if (FTotal == QStringLiteral("0")) return;
    const int total = FTotal.toInt();
    const QString range = ui->lblRange->text();
    FRecordNumber = range.section(u'-', 1).toInt() + 1;
    ++FFrameNum;
    const int last = FRecordNumber + FPageCount - 1;
    if (last >= total) {
        ui->lblRange->setText(QString::number(FRecordNumber) + u'-' + FTotal);
        ui->btnNext->hide();
    } else {
        ui->lblRange->setText(QString::number(FRecordNumber) + u'-' + QString::number(last));
    }
    ui->btnPrev->setVisible(FRecordNumber > 1);
    Reload();
}

void TDepositFrame::PreviousPage() {
    if (FTotal == QStringLiteral("0")) return;
    // Steps back from the start of the shown range: "31-45" with a page of 30 gives 1, and the
    // label becomes "1-30". The lower limit of 1 covers a start smaller than the page.
    FRecordNumber = std::max(1, ui->lblRange->text().section(u'-', 0, 0).toInt() - FPageCount);
    FFrameNum = std::max(1, FFrameNum - 1);
    const int last = FRecordNumber + FPageCount - 1;
    ui->lblRange->setText(QString::number(FRecordNumber) + u'-' + QString::number(last));
    ui->btnPrev->setVisible(FRecordNumber > 1);
    ui->btnNext->setVisible(last < FTotal.toInt());
    Reload();
}

void TDepositFrame::PageSizeChanged() {
    FRecordNumber = 1;
    // A page number means something only for one page size, so a new size starts again from the
    // first page.
    FFrameNum = 1;
    FPageCount = ui->cbPageSize->currentText().toInt();
    ui->lblRange->setText(QStringLiteral("1-") + QString::number(FPageCount));
    ui->btnPrev->hide();
    ui->btnNext->show();
    GetFirmsDeposit(FIsNeedControlDeposit);
}

bool TDepositFrame::eventFilter(QObject* watched, QEvent* event) {
    // The event is only observed here and still goes on to the base class.
    if (watched == ui->sgFirms->viewport() && event->type() == QEvent::Resize) LayOutColumns();
    return QWidget::eventFilter(watched, event);
}

void TDepositFrame::LayOutColumns() {
    const int w = ui->sgFirms->viewport()->width();
    // The last column takes what the others leave, less 8 pixels, but at least 20. A width of 1000
    // gives 40, 250, 250, 100, 100, 120 and 60, together 920, so the last one gets 72.
    const int widths[] = {40, w * 25 / 100, w * 25 / 100, w * 10 / 100, w * 10 / 100, w * 12 / 100, w * 6 / 100};
    int used = 0;
    for (int c = 0; c < 7; ++c) {
        ui->sgFirms->setColumnWidth(c, widths[c]);
        used += widths[c];
    }
    ui->sgFirms->setColumnWidth(7, std::max(20, w - used - 8));
    ui->sgFirms->resizeRowsToContents();
}

void TDepositFrame::ShowError(const std::exception& e) {
    // Without a context from initialise() there is nowhere to show the text, and the error is
    // dropped.
    if (FContext.DataModule)
        FContext.DataModule->uiReactions().showError(FContext.DataModule->AppSettings->AppCaption(),
                                                     QString::fromUtf8(e.what()));
}
