/*
 * Maps a payment condition onto the dialog's controls and back, and has the server word it after
 * changes. The constructor copies the starting record, fills the volumes, connects the signals and
 * then loads, with FValuesSetted false so that half-set controls cause no server call. A new size
 * or volume refills the prepayment moments, and the chosen prepayment moment narrows the delay
 * moments. The moments then decide whether a share shows a term or a date. After that the controls
 * are read into FPayCondition and sent for a new text. Saving checks the controls and reads them
 * once more before the dialog closes.
 */
#include "conditions/PaymentConditions.h"

#include "conditions/EditorSupport.h"
#include "ui_PaymentConditions.h"

#include "data/DayCount.h"

#include <QSignalBlocker>

#include <cmath>

using namespace conditions;

namespace {
// Texts per entry of each flat list. A condition entry is read by position: 1 volume code, 2
// prepayment kind, 3 prepayment moment, 4 delay moment.
constexpr int kVolumeWidth = 2, kMomentWidth = 3, kConditionWidth = 5;

// The code an item carries, or nullopt without a selection.
std::optional<int> selectedCode(const QComboBox* box) {
    if (box->currentIndex() < 0) return std::nullopt;
    return box->currentData().toInt();
}

// findData gives -1 for a code the box does not hold, which clears the selection instead of
// keeping the old one.
void selectCode(QComboBox* box, int code) { box->setCurrentIndex(box->findData(code)); }
} // namespace

TPaymentConditionsDataModule::TPaymentConditionsDataModule(
    const TTraderHeader& AOwnSoapHeader, const TAppSettings& AOwnAppSettings,
    TCallBackRefreshInterfaceProcedure ACallBackRefreshInterfaceProcedure, TCallBackErrorProcedire ACallBackErrorProcedire)
    : FServer(AOwnAppSettings), FOwnSoapHeader(AOwnSoapHeader), FOwnAppSettings(AOwnAppSettings),
      FCallBackRefreshInterfaceProcedure(std::move(ACallBackRefreshInterfaceProcedure)),
      FCallBackErrorProcedire(std::move(ACallBackErrorProcedire)) {}

// Works on a copy because the answer is read back from the record's own text field; the caller's
// record stays as it was. Without an answer the text is empty, which later stops saving.
std::string TPaymentConditionsDataModule::GetPayConditionString(const TPaymentCondition& APaymentCondition) {
    TPaymentCondition record = APaymentCondition;
    const bool answered = FServer.call(
        FOwnSoapHeader,
        [&](IBrovServer& s, std::string& msg, int& code) { s.GetPaymentConditionText(record, msg, code); },
        FCallBackErrorProcedire);
    return answered ? record.p_P_C_TEXT : std::string();
}

// The widgets of one share, so that the same loops serve prepayment and delay. The pointers are
// borrowed from ui and must not be deleted.
struct TFPaymentConditions::ShareControls {
    QSpinBox* size;
    QSpinBox* term;
    QComboBox* unit;
    QDateEdit* date;
    QComboBox* moment;
};

TFPaymentConditions::ShareControls TFPaymentConditions::controls(Share s) const {
    if (s == Share::Prepayment)
        return {ui->nePrepayment, ui->nePrepaymentPeriod, ui->cbPrepaymentPeriod, ui->dtpPrepaymentDate,
                ui->cbPrepaymentMoment};
    return {ui->neDelay, ui->neDelayPeriod, ui->cbDelayPeriod, ui->dtpDelayDate, ui->cbDelayMoment};
}

TFPaymentConditions::TFPaymentConditions(QWidget* parent, const TTraderHeader& header, const TAppSettings& settings,
                                         const TSessionData& session, const QStringList& volumes,
                                         const QStringList& moments, const QStringList& conditions,
                                         const TPaymentCondition& start)
    : QDialog(parent), ui(std::make_unique<Ui::TFPaymentConditions>()), FAppSettings(settings), FSessionData(session),
      FlstVolumes(volumes), FlstMoments(moments), FlstConditions(conditions) {
    ui->setupUi(this);
    setUpEditorWindow(this);
    focusOnHover(ui->btnSave);
    // The zero date is the earliest a picker holds, so "not after the zero date" stays a reachable test.
    for (QDateEdit* d : {ui->dtpPrepaymentDate, ui->dtpDelayDate}) d->setMinimumDate(vemlo::dayCountEpoch().date());
    for (QSpinBox* n : {ui->nePrepayment, ui->neDelay, ui->nePrepaymentPeriod, ui->neDelayPeriod})
        n->setGroupSeparatorShown(true);

    // Clearing comes first: fields not copied below keep their cleared values rather than those of
    // the starting record.
    ClearPaymentCondition(FPayCondition);
    FPayCondition.p_ID_GOOD = start.p_ID_GOOD;
    FPayCondition.p_DELIVERIES = start.p_DELIVERIES;
    FPayCondition.p_PREPAYMENT = start.p_PREPAYMENT;
    FPayCondition.p_PREPAYMENT_TERM = start.p_PREPAYMENT_TERM;
    FPayCondition.p_PREPAYMENT_MOMENT = start.p_PREPAYMENT_MOMENT;
    FPayCondition.p_PREPAYMENT_DAY = start.p_PREPAYMENT_DAY;
    FPayCondition.p_PREPAYMENT_DATE = start.p_PREPAYMENT_DATE;
    FPayCondition.p_DEFERRED_1 = start.p_DEFERRED_1;
    FPayCondition.p_DEFERRED_TERM_1 = start.p_DEFERRED_TERM_1;
    FPayCondition.p_DEFERRED_MOMENT = start.p_DEFERRED_MOMENT;
    FPayCondition.p_DEFERRED_DAY = start.p_DEFERRED_DAY;
    FPayCondition.p_DEFERRED_DATE = start.p_DEFERRED_DATE;
    FPayCondition.p_P_C_TEXT = start.p_P_C_TEXT;

    // The callback shows a SOAP fault as information and the call then returns an empty text, so
    // such a fault does not mark the load as failed. Exceptions take the other path, through react
    // or the catch below.
    FPaymentConditionsDataModule = std::make_unique<TPaymentConditionsDataModule>(
        header, settings, [] {},
        [this](const std::exception& e) { infoBox(this, QString::fromUtf8(e.what())); });

    for (int i = 0; i < entryCount(FlstVolumes, kVolumeWidth); ++i) {
        const auto code = listInt(entryText(FlstVolumes, kVolumeWidth, i, 0));
        ui->cbDeliveryValue->addItem(entryText(FlstVolumes, kVolumeWidth, i, 1), code.value_or(-1));
    }
    // Adding the first item to an empty combo box selects it; this undoes that, so a missing
    // volume remains visible as no selection. No signals are connected yet, so nothing reacts.
    ui->cbDeliveryValue->setCurrentIndex(-1);

    connect(ui->nePrepayment, &QSpinBox::valueChanged, this, [this] { react([this] { nePrepaymentChange(); }); });
    connect(ui->cbDeliveryValue, &QComboBox::currentIndexChanged, this,
            [this] { react([this] { cbDeliveryValueChange(); }); });
    connect(ui->cbPrepaymentMoment, &QComboBox::currentIndexChanged, this,
            [this] { react([this] { cbPrepaymentMomentChange(); }); });
    connect(ui->cbDelayMoment, &QComboBox::currentIndexChanged, this,
            [this] { react([this] { cbDelayMomentChange(); }); });
    for (QSpinBox* n : {ui->nePrepaymentPeriod, ui->neDelayPeriod})
        connect(n, &QSpinBox::valueChanged, this, [this] { react([this] { RefreshPayConditionText(); }); });
    for (QDateEdit* d : {ui->dtpPrepaymentDate, ui->dtpDelayDate})
        connect(d, &QDateEdit::dateChanged, this, [this] { react([this] { RefreshPayConditionText(); }); });
    connect(ui->btnSave, &QPushButton::clicked, this, [this] { btnSaveClick(); });
    connect(ui->btnClose, &QPushButton::clicked, this, &QDialog::reject);

    // Runs after the connections because loading relies on the prepayment size's reaction. The
    // error box gets the parent as its owner, since this dialog is not on screen.
    try {
        LoadPayCondition();
    } catch (const std::exception& e) {
        FLoadFailed = true;
        errorBox(parent, FAppSettings, e);
    }
}

TFPaymentConditions::~TFPaymentConditions() = default;

int TFPaymentConditions::exec() { return FLoadFailed ? int(QDialog::Rejected) : QDialog::exec(); }
void TFPaymentConditions::open() {
    // Rejecting rather than just returning lets a caller that waits for the dialog's finished
    // signal still get its answer.
    if (FLoadFailed) return reject();
    QDialog::open();
}
// Covers show() as well, which would otherwise bypass the checks in exec() and open().
void TFPaymentConditions::setVisible(bool visible) { QDialog::setVisible(visible && !FLoadFailed); }

// Keeps exceptions from leaving a slot and passing through Qt's event loop, which does not support
// that. What the reaction changed before failing stays changed.
void TFPaymentConditions::react(const std::function<void()>& reaction) {
    try {
        reaction();
    } catch (const std::exception& e) {
        errorBox(this, FAppSettings, e);
    }
}

// The kind by which condition entries are matched: 100 gives 1 (all prepaid), 30 gives 2 (split),
// 0 gives 3 (all deferred).
int TFPaymentConditions::prepaymentKind() const {
    const int p = ui->nePrepayment->value();
    return p == 100 ? 1 : p > 0 ? 2 : 3;
}

// 0 means the moment takes a date, any other value a term. An unknown moment or an unreadable kind
// counts as 1, a term.
int TFPaymentConditions::termKind(int momentCode) const {
    for (int i = 0; i < entryCount(FlstMoments, kMomentWidth); ++i)
        if (listInt(entryText(FlstMoments, kMomentWidth, i, 0)) == momentCode)
            return listInt(entryText(FlstMoments, kMomentWidth, i, 2)).value_or(1);
    return 1;
}

// Refills the box with its signals blocked, so the caller must update whatever depends on the new
// selection. Without a selected volume the loop does not run and the box stays empty.
void TFPaymentConditions::fillMoments(QComboBox* box, int position, std::optional<int> prepaymentMoment) {
    const QSignalBlocker quiet(box);
    box->clear();
    const auto volume = selectedCode(ui->cbDeliveryValue);
    const int kind = prepaymentKind();
    for (int i = 0; volume && i < entryCount(FlstConditions, kConditionWidth); ++i) {
        auto at = [&](int p) -> const QString& { return entryText(FlstConditions, kConditionWidth, i, p); };
        if (listInt(at(1)) != *volume || listInt(at(2)) != kind || at(position).isEmpty()) continue;
        // An empty position 3 reads as -1, so passing -1 picks the entries without a prepayment
        // moment. With a size of 0, for example, the delay moments come from such entries of kind
        // 3.
        if (prepaymentMoment && listInt(at(3)).value_or(-1) != *prepaymentMoment) continue;
        const QString& code = at(position);
        QString text;
        for (int m = 0; m < entryCount(FlstMoments, kMomentWidth); ++m)
            if (entryText(FlstMoments, kMomentWidth, m, 0) == code) {
                text = entryText(FlstMoments, kMomentWidth, m, 1);
                break;
            }
        box->addItem(text, listInt(code).value_or(-1));
    }
    // The first moment is preselected, and the box is enabled only when there is a real choice.
    box->setCurrentIndex(box->count() > 0 ? 0 : -1);
    box->setEnabled(box->count() > 1);
}

// Prepayment moments must be filled first, as the delay list is filtered by the one selected.
// Since fillMoments is silent, cbPrepaymentMomentChange does not run and the delay list is
// refilled here directly.
void TFPaymentConditions::FillPrepaymentMoments() {
    const QSignalBlocker quiet(ui->cbDelayMoment);
    ui->cbDelayMoment->clear();
    fillMoments(ui->cbPrepaymentMoment, 3, std::nullopt);
    FillDelayMoments();
}

void TFPaymentConditions::FillDelayMoments() {
    fillMoments(ui->cbDelayMoment, 4, selectedCode(ui->cbPrepaymentMoment).value_or(-1));
}

void TFPaymentConditions::ShowTermOrDate() {
    for (Share s : {Share::Prepayment, Share::Delay}) {
        const ShareControls c = controls(s);
        const auto moment = selectedCode(c.moment);
        // A share of size 0 or without a moment keeps its present term or date visibility.
        if (c.size->value() <= 0 || !moment) continue;
        const bool byTerm = termKind(*moment) != 0;
        c.term->setVisible(byTerm);
        c.unit->setVisible(byTerm);
        c.date->setVisible(!byTerm);
    }
}

// Tests the shown texts, so a moment whose code is absent from FlstMoments counts as empty too.
bool TFPaymentConditions::momentsEmpty() const {
    return ui->cbPrepaymentMoment->currentText().isEmpty() && ui->cbDelayMoment->currentText().isEmpty();
}

// The fields are references into FPayCondition, so writing through them changes the record
// directly.
void TFPaymentConditions::ReadPayCondition() {
    FPayCondition.p_DELIVERIES = selectedCode(ui->cbDeliveryValue).value_or(-1);
    struct Fields { int& size; int& term; int& moment; int& day; double& date; };
    const Fields fields[] = {
        {FPayCondition.p_PREPAYMENT, FPayCondition.p_PREPAYMENT_TERM, FPayCondition.p_PREPAYMENT_MOMENT,
         FPayCondition.p_PREPAYMENT_DAY, FPayCondition.p_PREPAYMENT_DATE},
        {FPayCondition.p_DEFERRED_1, FPayCondition.p_DEFERRED_TERM_1, FPayCondition.p_DEFERRED_MOMENT,
         FPayCondition.p_DEFERRED_DAY, FPayCondition.p_DEFERRED_DATE}};
    for (Share s : {Share::Prepayment, Share::Delay}) {
        const ShareControls c = controls(s);
        const Fields& f = fields[s == Share::Prepayment ? 0 : 1];
        const auto moment = selectedCode(c.moment);
        // No moment means the share is absent: its numbers become -1 and its date 0, whatever the
        // controls still show.
        if (!moment) {
            f.size = f.term = f.moment = f.day = -1;
            f.date = 0;
            continue;
        }
        f.size = c.size->value();
        f.moment = *moment;
        // isHidden reports an explicit hide, whereas isVisible would be false for each control
        // while the dialog itself is not yet shown, as during loading.
        const bool byTerm = !c.unit->isHidden();
        f.term = byTerm ? c.term->value() : -1;
        f.day = byTerm ? 1 : -1;
        f.date = c.date->isHidden() ? 0.0 : vemlo::toDayCount(c.date->date());
    }
    // Takes the text now in the box, so a request made from RefreshPayConditionText carries the
    // previous wording.
    FPayCondition.p_P_C_TEXT = ui->mPayCondition->toPlainText().toStdString();
}

// Does nothing until loading has finished. If the call throws, the box keeps its old text; after a
// SOAP fault it is emptied.
void TFPaymentConditions::RefreshPayConditionText() {
    if (!FValuesSetted) return;
    ReadPayCondition();
    const std::string text = FPaymentConditionsDataModule->GetPayConditionString(FPayCondition);
    ui->mPayCondition->setPlainText(QString::fromStdString(text));
}

// Keeps the two sizes at 100 together: a prepayment of 30 sets the delay to 70. At 100 the delay
// becomes 0, so its term and date are disabled and its term is reset.
void TFPaymentConditions::nePrepaymentChange() {
    const int pre = ui->nePrepayment->value();
    ui->neDelay->setValue(100 - pre);
    for (Share s : {Share::Prepayment, Share::Delay}) {
        const ShareControls c = controls(s);
        const bool on = c.size->value() > 0;
        c.term->setEnabled(on);
        c.date->setEnabled(on);
        if (!on) {
            // Without the blocker, resetting the term would ask the server for a text before the
            // moments match the new size.
            const QSignalBlocker quiet(c.term);
            c.term->setValue(0);
        }
    }
    FillPrepaymentMoments();
    // Stops before the refresh, so the earlier text stays in the box although the sizes have
    // changed.
    if (momentsEmpty()) return infoBox(this, QStringLiteral("Невозможно установить данное условие оплаты"));
    ShowTermOrDate();
    RefreshPayConditionText();
}

void TFPaymentConditions::cbDeliveryValueChange() {
    FillPrepaymentMoments();
    if (momentsEmpty()) return infoBox(this, QStringLiteral("Невозможно установить данное условие оплаты"));
    ShowTermOrDate();
    RefreshPayConditionText();
}

// The delay moments depend on this choice, so they are refilled before the visibility and the text
// are worked out.
void TFPaymentConditions::cbPrepaymentMomentChange() {
    FillDelayMoments();
    ShowTermOrDate();
    RefreshPayConditionText();
}

void TFPaymentConditions::cbDelayMomentChange() {
    ShowTermOrDate();
    RefreshPayConditionText();
}

void TFPaymentConditions::LoadPayCondition() {
    FValuesSetted = false;
    {
        // Blocked because the moments are filled further down, once the sizes they depend on are
        // set.
        const QSignalBlocker quiet(ui->cbDeliveryValue);
        selectCode(ui->cbDeliveryValue, FPayCondition.p_DELIVERIES);
    }
    // Copies: the reactions of the size write the record's fields as they run.
    const TPaymentCondition start = FPayCondition;
    struct From { int size; int term; double date; };
    const From from[] = {{start.p_PREPAYMENT, start.p_PREPAYMENT_TERM, start.p_PREPAYMENT_DATE},
                         {start.p_DEFERRED_1, start.p_DEFERRED_TERM_1, start.p_DEFERRED_DATE}};
    // Order matters: setting the prepayment size runs a reaction that overwrites the delay size
    // and may reset terms. The stored delay and each share's term are therefore set after it.
    for (Share s : {Share::Prepayment, Share::Delay}) {
        const ShareControls c = controls(s);
        const From& f = from[s == Share::Prepayment ? 0 : 1];
        c.size->setValue(std::max(0, f.size));
        c.term->setValue(f.size >= 0 && f.term > 0 ? f.term : 0);
        // An absent share (size -1) or a stored date not above 0 starts from today.
        c.date->setDate(f.size >= 0 ? recordDate(f.date).value_or(today()) : today());
    }
    // Repeated here because valueChanged is not emitted when the stored size equals the spin box's
    // initial value, and then no reaction has filled the moments.
    FillPrepaymentMoments();
    if (start.p_PREPAYMENT_MOMENT > 0) {
        // Blocked so that choosing the stored moment does not run its reaction; FillDelayMoments
        // follows explicitly and must come before the delay moment can be selected.
        const QSignalBlocker quiet(ui->cbPrepaymentMoment);
        selectCode(ui->cbPrepaymentMoment, start.p_PREPAYMENT_MOMENT);
    }
    FillDelayMoments();
    if (start.p_DEFERRED_MOMENT > 0) {
        const QSignalBlocker quiet(ui->cbDelayMoment);
        selectCode(ui->cbDelayMoment, start.p_DEFERRED_MOMENT);
    }
    ShowTermOrDate();
    // Must precede the refresh, which would otherwise return at once. An exception from the
    // refresh reaches the constructor and marks the load as failed.
    FValuesSetted = true;
    RefreshPayConditionText();
}

// Tests the date if it is in use, otherwise the term. A share of size 0 has both disabled, so
// neither branch applies and it passes without a moment.
QString TFPaymentConditions::CheckShare(Share s) const {
    const ShareControls c = controls(s);
    const bool pre = s == Share::Prepayment;
    const QString term = pre ? QStringLiteral("Необходимо заполнить поле \"Срок предоплаты\"")
                             : QStringLiteral("Необходимо заполнить поле \"Срок отсрочки\"");
    const QString moment = pre ? QStringLiteral("Необходимо заполнить поле \"Момент предоплаты\"")
                               : QStringLiteral("Необходимо заполнить поле \"Момент отсрочки\"");
    if (c.date->isEnabled() && !c.date->isHidden()) {
        if (!(vemlo::toDayCount(c.date->date()) > 0)) return term;
        // The floor drops the time of day: with a session at 45000.6, a payment date of 45000 is
        // accepted and 44999 is refused.
        if (vemlo::toDayCount(c.date->date()) < std::floor(FSessionData.s_Date_Reg))
            return QStringLiteral("Дата оплаты должна быть не менее даты проведения сессии");
        if (c.moment->currentIndex() < 0) return moment;
    } else if (c.term->isEnabled()) {
        // A blank term reads as 0.
        if (c.term->text().trimmed().isEmpty() || c.term->value() <= 0) return term;
        if (c.moment->currentIndex() < 0) return moment;
    }
    return {};
}

// The first failing test decides the message. The sum is tested because loading sets the stored
// delay by itself: 30 and 60 would stay as loaded and be refused here.
QString TFPaymentConditions::CheckPayCondition() const {
    const int pre = ui->nePrepayment->value(), delay = ui->neDelay->value();
    if (pre < 0) return QStringLiteral("Необходимо заполнить поле \"Размер предоплаты\"");
    if (delay < 0) return QStringLiteral("Необходимо заполнить поле \"Размер отсрочки\"");
    if (pre + delay != 100) return QStringLiteral("Сумма процентов предоплаты и отсрочки должна равняться 100");
    for (Share s : {Share::Prepayment, Share::Delay})
        if (QString failed = CheckShare(s); !failed.isEmpty()) return failed;
    if (ui->cbDeliveryValue->currentIndex() < 0) return QStringLiteral("Необходимо заполнить поле \"Объём поставки\"");
    if (ui->mPayCondition->toPlainText().isEmpty()) return QStringLiteral("Текст условия оплаты не сформирован.");
    return {};
}

void TFPaymentConditions::btnSaveClick() {
    if (const QString failed = CheckPayCondition(); !failed.isEmpty()) return infoBox(this, failed);
    // Needed even after a refresh: the record was read before the server answered, so it still
    // holds the previous text until this call copies the current one.
    ReadPayCondition();
    accept();
}
