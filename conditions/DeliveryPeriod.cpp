/*
 * Lets the trader put together a delivery period from a method, a term and up to two dates, while
 * the server composes its wording. The method decides which terms are offered and whether a start
 * date is asked; the term decides whether an end date is asked. After a change the handlers first
 * settle the lists and the date fields, then read the form into FDelivPeriod and request a new
 * text. FValuesSetted holds those requests back while the stored period is being loaded. Saving
 * checks the form, reads it once more and accepts the dialog.
 */
#include "conditions/DeliveryPeriod.h"

#include "conditions/EditorSupport.h"
#include "ui_DeliveryPeriod.h"

#include "data/DayCount.h"

#include <QSignalBlocker>

#include <cmath>

using namespace conditions;

namespace {
// Both lists are flat, with a fixed number of strings per entry. A method is code, name,
// start-date flag; a term is code, its method's code, name, end-date flag. The field numbers
// passed to entryText below follow this order.
constexpr int kMethodWidth = 3, kTermWidth = 4;

// Keeps "nothing selected" apart from a selected entry whose data is -1, the value given to
// entries with an unreadable code.
std::optional<int> selectedCode(const QComboBox* box) {
    if (box->currentIndex() < 0) return std::nullopt;
    return box->currentData().toInt();
}

// A caption as the trader reads it (without the mnemonic's marker).
QString caption(const QLabel* label) {
    QString t = label->text();
    return t.remove(QLatin1Char('&'));
}
} // namespace

TDeliveryPeriodDataModule::TDeliveryPeriodDataModule(const TTraderHeader& AOwnSoapHeader,
                                                     const TAppSettings& AOwnAppSettings,
                                                     TCallBackRefreshInterfaceProcedure ACallBackRefreshInterfaceProcedure,
                                                     TCallBackErrorProcedire ACallBackErrorProcedire)
    : FServer(AOwnAppSettings), FOwnSoapHeader(AOwnSoapHeader), FOwnAppSettings(AOwnAppSettings),
      FCallBackRefreshInterfaceProcedure(std::move(ACallBackRefreshInterfaceProcedure)),
      FCallBackErrorProcedire(std::move(ACallBackErrorProcedire)) {}

std::string TDeliveryPeriodDataModule::GetDeliveryPeriodString(const TDeliveryPeriod& ADeliveryPeriod) {
    // The server call fills in the text of the record it is given, so it works on a copy and the
    // caller's record stays as it was.
    TDeliveryPeriod record = ADeliveryPeriod;
    const bool answered = FServer.call(
        FOwnSoapHeader,
        [&](IBrovServer& s, std::string& msg, int& code) { s.GetDeliveryPeriodText(record, msg, code); },
        FCallBackErrorProcedire);
    // An unanswered call gives an empty text. The form then shows none, and CheckDeliveryPeriod
    // refuses to save.
    return answered ? record.p_D_P_TEXT : std::string();
}

TFDeliveryPeriod::TFDeliveryPeriod(QWidget* parent, const TTraderHeader& header, const TAppSettings& settings,
                                   const TSessionData& session, const QStringList& methods, const QStringList& terms,
                                   const TDeliveryPeriod& start)
    : QDialog(parent), ui(std::make_unique<Ui::TFDeliveryPeriod>()), FAppSettings(settings), FSessionData(session),
      FlstMethods(methods), FlstTerms(terms) {
    ui->setupUi(this);
    setUpEditorWindow(this);
    focusOnHover(ui->btnSave);
    calendarOnly(ui->dtpDeliveryDateFrom);
    calendarOnly(ui->dtpDeliveryDateTo);

    ClearDeliveryPeriod(FDelivPeriod);
    FDelivPeriod.p_STAT_TERM = start.p_STAT_TERM;
    FDelivPeriod.p_DELIVERY_METHOD = start.p_DELIVERY_METHOD;
    FDelivPeriod.p_DELIVERY_DATE_BEGIN = start.p_DELIVERY_DATE_BEGIN;
    FDelivPeriod.p_DELIVERY_DATE_END = start.p_DELIVERY_DATE_END;
    FDelivPeriod.p_D_P_TEXT = start.p_D_P_TEXT;

    FDeliveryPeriodDataModule = std::make_unique<TDeliveryPeriodDataModule>(
        header, settings, [] {}, [this](const std::exception& e) { infoBox(this, QString::fromUtf8(e.what())); });

    for (int i = 0; i < entryCount(FlstMethods, kMethodWidth); ++i)
        ui->cbDeliveryMethod->addItem(entryText(FlstMethods, kMethodWidth, i, 1),
                                      listInt(entryText(FlstMethods, kMethodWidth, i, 0)).value_or(-1));
    // Qt selects the first item added to an empty combo box. This undoes that, so no method
    // appears chosen unless the stored period names one.
    ui->cbDeliveryMethod->setCurrentIndex(-1);
    ui->dtpDeliveryDateFrom->setDate(today());
    ui->dtpDeliveryDateTo->setDate(today());

    // Connected after the method list and dates are set up, so filling them sets off no reactions.
    connect(ui->cbDeliveryMethod, &QComboBox::currentIndexChanged, this,
            [this] { react([this] { cbDeliveryMethodChange(); }); });
    connect(ui->cbDeliveryTerm, &QComboBox::currentIndexChanged, this,
            [this] { react([this] { cbDeliveryTermChange(); }); });
    for (QDateEdit* d : {ui->dtpDeliveryDateFrom, ui->dtpDeliveryDateTo})
        connect(d, &QDateEdit::dateChanged, this, [this] { react([this] { RefreshDeliveryPeriodText(); }); });
    connect(ui->btnSave, &QPushButton::clicked, this, [this] { btnSaveClick(); });
    connect(ui->btnClose, &QPushButton::clicked, this, &QDialog::reject);

    // Comes last because it looks up the stored codes in the filled list and uses the data module
    // to get the text.
    LoadDeliveryPeriod();
}

// Defined here because destroying the unique_ptr needs the complete Ui class, which
// ui_DeliveryPeriod.h provides.
TFDeliveryPeriod::~TFDeliveryPeriod() = default;

// Runs a handler on behalf of a Qt signal. Exceptions must not escape through Qt's event handling,
// so they end here as an error box.
void TFDeliveryPeriod::react(const std::function<void()>& reaction) {
    try {
        reaction();
    } catch (const std::exception& e) {
        errorBox(this, FAppSettings, e);
    }
}

bool TFDeliveryPeriod::methodAsksStart(int code) const {
    // A code that cannot be read as a number is an empty optional and equals no int, so such an
    // entry is passed over even when the code sought is -1. An unknown code asks for no date.
    for (int i = 0; i < entryCount(FlstMethods, kMethodWidth); ++i)
        if (listInt(entryText(FlstMethods, kMethodWidth, i, 0)) == code)
            return listBool(entryText(FlstMethods, kMethodWidth, i, 2));
    return false;
}

bool TFDeliveryPeriod::termAsksEnd(int code) const {
    for (int i = 0; i < entryCount(FlstTerms, kTermWidth); ++i)
        if (listInt(entryText(FlstTerms, kTermWidth, i, 0)) == code)
            return listBool(entryText(FlstTerms, kTermWidth, i, 3));
    return false;
}

// The hidden state is more than display: ReadDeliveryPeriod and CheckDeliveryPeriod take a hidden
// date as one that does not apply.
void TFDeliveryPeriod::showStartDate(bool shown) {
    ui->lblDeliveryDateFrom->setVisible(shown);
    ui->dtpDeliveryDateFrom->setVisible(shown);
}

void TFDeliveryPeriod::showEndDate(bool shown) {
    ui->lblDeliveryDateTo->setVisible(shown);
    ui->dtpDeliveryDateTo->setVisible(shown);
}

void TFDeliveryPeriod::FillDeliveryTerms() {
    // Clearing, adding and selecting would each signal a change and could send a text request for
    // a half-filled list. The caller asks for the text once, after this returns.
    const QSignalBlocker quiet(ui->cbDeliveryTerm);
    ui->cbDeliveryTerm->clear();
    const auto method = selectedCode(ui->cbDeliveryMethod);
    // Without a method the loop does not start and the list stays empty.
    for (int i = 0; method && i < entryCount(FlstTerms, kTermWidth); ++i)
        if (listInt(entryText(FlstTerms, kTermWidth, i, 1)) == *method)
            ui->cbDeliveryTerm->addItem(entryText(FlstTerms, kTermWidth, i, 2),
                                        listInt(entryText(FlstTerms, kTermWidth, i, 0)).value_or(-1));
    if (ui->cbDeliveryTerm->count() == 0) return showEndDate(false);
    ui->cbDeliveryTerm->setCurrentIndex(0);
    // The blocked signal does not reach cbDeliveryTermChange, so the end date for the preselected
    // first term is set here.
    showEndDate(termAsksEnd(ui->cbDeliveryTerm->currentData().toInt()));
}

void TFDeliveryPeriod::cbDeliveryMethodChange() {
    if (ui->cbDeliveryMethod->count() == 0) return showStartDate(false);
    const auto method = selectedCode(ui->cbDeliveryMethod);
    // Date visibility and terms must be settled before the text is requested, since the request
    // reads both from the form.
    showStartDate(method && methodAsksStart(*method));
    FillDeliveryTerms();
    RefreshDeliveryPeriodText();
}

void TFDeliveryPeriod::cbDeliveryTermChange() {
    if (ui->cbDeliveryTerm->count() == 0) return showEndDate(false);
    const auto term = selectedCode(ui->cbDeliveryTerm);
    showEndDate(term && termAsksEnd(*term));
    RefreshDeliveryPeriodText();
}

void TFDeliveryPeriod::ReadDeliveryPeriod() {
    FDelivPeriod.p_DELIVERY_METHOD = selectedCode(ui->cbDeliveryMethod).value_or(-1);
    FDelivPeriod.p_STAT_TERM = selectedCode(ui->cbDeliveryTerm).value_or(-1);
    // isHidden reflects the explicit setVisible call even before the dialog is on screen, when
    // isVisible would still be false. A hidden field gives 0.0 whatever date it still contains.
    FDelivPeriod.p_DELIVERY_DATE_BEGIN =
        ui->dtpDeliveryDateFrom->isHidden() ? 0.0 : vemlo::toDayCount(ui->dtpDeliveryDateFrom->date());
    FDelivPeriod.p_DELIVERY_DATE_END =
        ui->dtpDeliveryDateTo->isHidden() ? 0.0 : vemlo::toDayCount(ui->dtpDeliveryDateTo->date());
    FDelivPeriod.p_D_P_TEXT = ui->mDeliveryPeriod->toPlainText().toStdString();
}

void TFDeliveryPeriod::RefreshDeliveryPeriodText() {
    // Loading changes the dates one after the other, and their signals arrive here. Returning
    // early avoids a server call for each intermediate state.
    if (!FValuesSetted) return;
    ReadDeliveryPeriod();
    const std::string text = FDeliveryPeriodDataModule->GetDeliveryPeriodString(FDelivPeriod);
    ui->mDeliveryPeriod->setPlainText(QString::fromStdString(text));
}

void TFDeliveryPeriod::LoadDeliveryPeriod() {
    FValuesSetted = false;
    // Copies: the reactions write the record's fields as they run.
    const TDeliveryPeriod start = FDelivPeriod;
    const auto loaded = [&] {
        {
            // The signal is blocked and the handler called by hand, so it runs exactly once.
            // Relying on the signal would miss the case where the index does not change, such as
            // an unknown code: findData gives -1, which is already current.
            const QSignalBlocker quiet(ui->cbDeliveryMethod);
            ui->cbDeliveryMethod->setCurrentIndex(ui->cbDeliveryMethod->findData(start.p_DELIVERY_METHOD));
        }
        cbDeliveryMethodChange();
        if (ui->cbDeliveryMethod->currentIndex() < 0) return false;
        {
            const QSignalBlocker quiet(ui->cbDeliveryTerm);
            // Replaces the first term that FillDeliveryTerms preselected. A stored term that does
            // not belong to the method clears the selection and ends the loading.
            ui->cbDeliveryTerm->setCurrentIndex(ui->cbDeliveryTerm->findData(start.p_STAT_TERM));
        }
        cbDeliveryTermChange();
        if (ui->cbDeliveryTerm->currentIndex() < 0) return false;
        // A stored value that yields no date leaves the field at today, as the constructor set it.
        if (const auto d = recordDate(start.p_DELIVERY_DATE_BEGIN)) ui->dtpDeliveryDateFrom->setDate(*d);
        if (const auto d = recordDate(start.p_DELIVERY_DATE_END)) ui->dtpDeliveryDateTo->setDate(*d);
        return true;
    }();
    // Set even when the stored codes were not found, so that the trader's own choices bring up a
    // text from here on.
    FValuesSetted = true;
    if (!loaded) return;
    // A text that cannot be composed now stays empty until the trader changes something.
    try {
        RefreshDeliveryPeriodText();
    } catch (const std::exception&) {
    }
}

// Returns the message for the first rule broken, or an empty string when the form can be saved.
// The selections are checked before the dates and the text, which depend on them.
QString TFDeliveryPeriod::CheckDeliveryPeriod() const {
    const QString fill = QStringLiteral("Необходимо заполнить поле \"%1\"");
    if (ui->cbDeliveryMethod->currentText().isEmpty()) return fill.arg(caption(ui->lblDeliveryMethod));
    if (ui->cbDeliveryTerm->currentText().isEmpty()) return fill.arg(caption(ui->lblDeliveryTerm));
    // Drops the time of day so that whole days are compared: a session at 45330.6 counts as 45330,
    // and a delivery date of 45330 passes.
    const double session = std::floor(FSessionData.s_Date_Reg);
    const bool from = !ui->dtpDeliveryDateFrom->isHidden(), to = !ui->dtpDeliveryDateTo->isHidden();
    if (from && vemlo::toDayCount(ui->dtpDeliveryDateFrom->date()) < session)
        return QStringLiteral("Дата начала поставки должна быть больше даты проведения сессии");
    if (to && vemlo::toDayCount(ui->dtpDeliveryDateTo->date()) < session)
        return QStringLiteral("Дата окончания поставки должна быть больше даты проведения сессии");
    // Checked only when both dates are asked for. Equal dates pass, so a period may start and end
    // on the same day.
    if (from && to && ui->dtpDeliveryDateTo->date() < ui->dtpDeliveryDateFrom->date())
        return QStringLiteral("Дата окончания поставки должна быть больше даты начала поставки!");
    if (ui->mDeliveryPeriod->toPlainText().isEmpty()) return QStringLiteral("Текст срока поставки не сформирован.");
    return {};
}

void TFDeliveryPeriod::btnSaveClick() {
    if (const QString failed = CheckDeliveryPeriod(); !failed.isEmpty()) return infoBox(this, failed);
    // RefreshDeliveryPeriodText reads the form before the new text arrives, so the record still
    // has the previous text. Reading again stores the one on screen before the dialog closes.
    ReadDeliveryPeriod();
    accept();
}
