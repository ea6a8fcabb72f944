/*
 * Runs the demands screen: a paged list of demands, an information panel whose rows open or close
 * by action mode, and grids for goods and counter-demands. The frame calls its data module
 * directly, and answers come back through the callbacks set in InitialisationFrame, so initialise
 * must run before the grids are used. FPrButton holds the panel's last mode, FPanelDemand the
 * demand it was last filled for, and FLocked blocks input while a submission is under way. Errors
 * of most user actions go through guarded to HandleDemandsError, which also unlocks the screen.
 */
#include "demands/DemandsFrame.h"

#include "ui_DemandsFrame.h"

#include "base/AppSettings.h"
#include "base/Globals.h"
#include "base/Utility.h"
#include "conditions/DeliveryPeriod.h"
#include "conditions/PaymentConditions.h"
#include "core/GlobalDataModule.h"
#include "core/WindowMessages.h"
#include "demands/DemandAlerts.h"
#include "demands/DemandPricing.h"
#include "server/TradingCodes.h"
#include "soap/Errors.h"
#include "widgets/ChangeHighlight.h"
#include "widgets/HeaderLayoutStore.h"
#include "widgets/PropertyGrid.h"
#include "widgets/StaleMark.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPointer>
#include <QScrollBar>
#include <QSettings>
#include <QShortcut>
#include <QTimer>
#include <QWheelEvent>

#include <cmath>

using namespace vemlo;
namespace mode = trading::ActionMode;

namespace {

const QString kError = QStringLiteral("Ошибка");
const QString kLayoutGroup = QStringLiteral("layout/demands");
constexpr int kLayoutVersion = 1;
// A fraction of the splitter's width, not pixels, so it survives a resized window. CloseInfoPanel
// and the destructor write it, and OpenInfoPanel reads it.
const QString kPanelShareKey = QStringLiteral("layout/demands/panelShare"); // forgotten with the layout
constexpr int kRowHeight = 19; // the main window counts the page's rows with this height

const QString kButtonStyle = QStringLiteral(
    "QPushButton { background-color: #8F8F8F; color: white; border: 1px solid #6E6E6E; padding: 3px 6px; }"
    "QPushButton:hover { background-color: #D4D4D4; color: #454545; }"
    "QPushButton:disabled { background-color: #B8B8B8; color: #E8E8E8; }");
const QString kPremiumMessage =
    QStringLiteral("Значение \"Премия/скидка (%)\" должно быть в пределах от -99,99 до 999,99");
const QString kUnchanged = QStringLiteral("Данные не изменились, заявка не принята");
const QString kLotValueMessage = QStringLiteral("Объем лота не может быть отрицательным либо нулевым");

// Null and empty text both give an empty cell; without that check an absent amount would be
// formatted as a number.
QString amountText(const MemTable&, int, const QVariant& v) {
    if (v.isNull() || v.toString().isEmpty()) return {};
    return FormatFloatMask(QStringLiteral("### ### ##0.00"), demands::TextNumber(v.toString()));
}

// Formats with four decimals first and strips afterwards, so anything finer than four decimals is
// rounded. With a comma as separator, 12.5 goes through "12,5000" to "12,5", and 100 through
// "100,0000" and "100," to "100".
QString quantityText(const MemTable&, int, const QVariant& v) {
    if (v.isNull()) return {};
    QLocale loc = QLocale::system();
    loc.setNumberOptions(QLocale::OmitGroupSeparator);
    QString t = loc.toString(v.toDouble(), 'f', 4);
    // up to four decimals: the trailing zeros go, and the separator with them
    const QChar sep = loc.decimalPoint().front();
    // The separator check protects the integer part: zeros are chopped only from text that has
    // decimals, and the chopping stops at the separator, so the zeros of 100 stay.
    if (t.contains(sep)) {
        while (t.endsWith(u'0')) t.chop(1);
        if (t.endsWith(sep)) t.chop(1);
    }
    return t;
}

// Text that is not a number is returned unchanged rather than as zero, so a word stored in the
// field still reaches the cell. A number gets exactly two decimals without group separators: 5
// becomes "5,00" under a locale with a decimal comma.
QString twoDecimals(const MemTable&, int, const QVariant& v) {
    if (v.isNull() || v.toString().isEmpty()) return {};
    bool ok = false;
    const double d = demands::TextNumber(v.toString(), &ok);
    if (!ok) return v.toString();
    QLocale loc = QLocale::system();
    loc.setNumberOptions(QLocale::OmitGroupSeparator);
    return loc.toString(d, 'f', 2);
}

// Both bounds are excluded from the permitted range: -100 and 1000 are refused, while -99.99 and
// 999.99 pass.
bool outsidePremium(double p) { return p >= 1000 || p <= -100; }

void boxInformation(const QString& caption, const QString& text) {
    QMessageBox::information(nullptr, caption, text);
}
void boxError(const QString& caption, const QString& text) { QMessageBox::critical(nullptr, caption, text); }
// Only an explicit Yes gives true. No is the default button, so pressing Enter at once does not
// confirm.
bool boxQuestion(const QString& caption, const QString& text) {
    return QMessageBox::question(nullptr, caption, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
           QMessageBox::Yes;
}

// Rows of the information grid: field, caption.
struct InfoRow {
    const char* field;
    const char* caption;
};
// The order here is the order of the rows in the panel. The field name is also the key by which
// buildInfoGrid picks the editor and SetupInfoPanel opens or hides the row, so a renamed field
// must be changed in all three places.
const InfoRow kInfoRows[] = {
    {"NumLot", "Лот №"},
    {"NameGood", "Наименование"},
    {"CodeTNVED", "Код ТНВЭД"},
    {"Kotirovka", "Котировка"},
    {"ValKotirovka", "Валюта котировки"},
    {"Sort", "Аналог"},
    {"LotValue", "Объём лота"},
    {"EdIzm", "Ед. изм."},
    {"IdClient", "Код клиента"},
    {"BranchID", "Подразделение"},
    {"StartPrice", "Стартовая стоимость (с уч. НДС)"},
    {"CurPrice", "Текущая стоимость (с уч. НДС)"},
    {"Valuta", "Валюта заявки"},
    {"Act", "Ставка НДС"},
    {"SumAct", "Сумма НДС"},
    {"CUR_PREMIUM", "Текущая премия/скидка(%)"},
    {"PriceOffer", "Стоимость предложения (с уч. НДС)"},
    {"PriceStep", "Шаг цены"},
    {"SIZEGOOD", "Производитель"},
    {"OKSMT_MADE", "Страна производителя"},
    {"CountryFirmMade", "Страна и производитель"},
    {"Location", "Местонахождение"},
    {"IdUslPost", "Условия поставки (стд.)"},
    {"DeliveryCondition", "Уточнение условий поставки"},
    {"UslOpl", "Условия оплаты"},
    {"DeliveryPeriod", "Срок поставки"},
    {"Standart", "Качество товара"},
    {"AddInformation", "Доп. информация"},
    {"OKRB", "ОКРБ 007-2012"},
    {"Fund", "Источник финансирования"},
    {"AddGoodInfo", "Встречные условия продавца"},
};

// Turns the field names of the tables below into QString. It reads Latin-1, so it suits field
// names only; the Russian captions go through fromUtf8 instead.
QString F(const char* name) { return QString::fromLatin1(name); }

} // namespace

// ---------------------------------------------------------------------------------------------------
// creation

TDemandsFrame::TDemandsFrame(QWidget* parent, TDemandsOptions options, QString layoutFile)
    : QWidget(parent), ui(std::make_unique<Ui::TDemandsFrame>()), FOptions(std::move(options)),
      FLayoutFile(std::move(layoutFile)),
      FDialogs{boxInformation, boxError, boxQuestion} {
    // Only widgets that need no data are set up here. FGlobal and the data module do not exist for
    // the frame until initialise, so the lambdas below capture this and look them up when they
    // run.
    ui->setupUi(this);
    setStyleSheet(kButtonStyle);
    ui->cbSort->addItems({QStringLiteral("Номер лота"), QStringLiteral("Наименование"),
                          QStringLiteral("Цена без НДС"), QStringLiteral("Объём")});
    ui->cbSort->setCurrentIndex(0);
    ui->pInfo->hide();
    ui->pDemandInfoAlter->hide();
    ui->pAlterDemands->hide();
    ui->btnPrevPage->setEnabled(false);
    ui->btnNextPage->setEnabled(false);
    ui->btnPrevPage->setShortcut(QKeySequence(Qt::ALT | Qt::Key_PageUp));
    ui->btnNextPage->setShortcut(QKeySequence(Qt::ALT | Qt::Key_PageDown));
    ui->pCurDemands->setText(QStringLiteral("0"));
    // The condition editors, each destroyed when it closes; a dialog that could not load answers Rejected.
    EditPaymentCondition = [this](QWidget* parent, TPaymentCondition& pc) {
        // The dialog works from pc and its result is copied back only on acceptance, so a
        // cancelled dialog leaves the caller's condition as it was and the editor returns false.
        TFPaymentConditions dialog(parent, FGlobal->SOAPHeader, *FGlobal->AppSettings, FGlobal->SessionData,
                                   PaymentVolumesList, PaymentMomentsList, PaymentConditionsList, pc);
        if (dialog.exec() != QDialog::Accepted) return false;
        pc = dialog.PayCondition();
        return true;
    };
    EditDeliveryPeriod = [this](QWidget* parent, TDeliveryPeriod& dp) {
        TFDeliveryPeriod dialog(parent, FGlobal->SOAPHeader, *FGlobal->AppSettings, FGlobal->SessionData,
                                DeliveryMethodsList, DeliveryTermsList, dp);
        if (dialog.exec() != QDialog::Accepted) return false;
        dp = dialog.DelivPeriod();
        return true;
    };
    // The timer is only prepared here. ApplyPeriodState starts it while the period is active and
    // stops it otherwise; the check in the handler covers a tick without a data module.
    FCountdown = new QTimer(this);
    FCountdown->setObjectName(QStringLiteral("TimerDemands"));
    FCountdown->setInterval(1000);
    connect(FCountdown, &QTimer::timeout, this, [this] {
        if (FDataModule) guarded([this] { FDataModule->UpdateTimeInDemands(); });
    });
}

TDemandsFrame::~TDemandsFrame() {
    // FLayout exists only after InitialisationFrame, so a frame destroyed before that saves
    // nothing. The panel share is written only for an open panel, because a hidden one has no
    // meaningful width; the share stored earlier then stays in force.
    if (FLayout) {
        if (InfoPanelOpen()) {
            const QList<int> sizes = ui->SplitterMain1ClientInfo->sizes();
            if (sizes.size() == 2 && sizes[0] + sizes[1] > 0)
                FLayout->settings()->setValue(kPanelShareKey, double(sizes[1]) / (sizes[0] + sizes[1]));
        }
        FLayout->save();
    }
    // Open editors go without writing: the tables they edit go with the model, before the grids.
    if (FGridDemandInfo) FGridDemandInfo->cancel();
    if (FGridDemandInfoAlter) FGridDemandInfoAlter->cancel();
    if (FGoodsEditors && FGoodsEditors->openEditor())
        Q_EMIT FGoodsEditors->closeEditor(FGoodsEditors->openEditor(), QAbstractItemDelegate::NoHint);
    // The model's workers stop before the grids that show its tables go.
    FDataModule.reset();
}

// Replaces only the dialogs that are given and keeps the present ones for the rest, so the three
// functions in FDialogs stay callable. It works before or after initialise, because the data
// module's callbacks look FDialogs up at each call.
void TDemandsFrame::SetDialogs(TDemandsFrameDialogs dialogs) {
    if (dialogs.Information) FDialogs.Information = std::move(dialogs.Information);
    if (dialogs.Error) FDialogs.Error = std::move(dialogs.Error);
    if (dialogs.Question) FDialogs.Question = std::move(dialogs.Question);
}

// Returns the program-wide variable by reference, and callers assign through it. ChangeCurrency
// compares with it to ignore a repeated choice; clearing it makes the next choice count as new.
QString& TDemandsFrame::LastCurrencyName() { return ::LastCurrencyName; }

QWidget* TDemandsFrame::pageGrid() { return ui->GridDemands; }
QTableView* TDemandsFrame::GridDemands() const { return ui->GridDemands; }
QTableView* TDemandsFrame::GridCombinedDemands() const { return ui->GridCombinedDemands; }
QTableView* TDemandsFrame::GridAlterDemands() const { return ui->GridAlterDemands; }
// Uses isHidden rather than isVisible, so the answer depends on the panel's own state and stays
// true when the whole screen is not shown, for example behind another tab.
bool TDemandsFrame::InfoPanelOpen() const { return !ui->pInfo->isHidden(); }
bool TDemandsFrame::AlterPanelShown() const { return !ui->pDemandInfoAlter->isHidden(); }

// Runs an action and hands a standard exception to HandleDemandsError. The rest of the action is
// abandoned, but the caller carries on after the guarded call, so whatever must happen only on
// success belongs inside the lambda.
template <class Fn> void TDemandsFrame::guarded(Fn&& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        HandleDemandsError(e);
    }
}

// Must run before anything that needs FDataModule. FGlobal is stored first because
// InitialisationFrame builds the data module from it and reads the header and the session for the
// captions.
void TDemandsFrame::initialise(const TScreenContext& context) {
    FContext = context;
    FGlobal = context.DataModule;
    // While the link is lost or the data old, the list says so.
    if (context.WatchStale) {
        // The callback is handed to the context and may be called later than this frame lives. A
        // QPointer turns null when the grid is destroyed, where a plain pointer would dangle.
        QPointer<QTableView> list = ui->GridDemands;
        context.WatchStale([list](bool stale) { vemlo::setStaleMark(list, stale); });
    }
    InitialisationFrame();
}

void TDemandsFrame::InitialisationFrame() {
    // The callbacks capture this, which holds because the frame owns the data module and resets it
    // in its destructor. SendSOAPHeader is left empty on purpose of the module's contract: it then
    // uses the global data module's own header call.
    TDemandsCallbacks cb;
    cb.RefreshInterface = [this] { RefreshInterface(); };
    cb.SetPriceStep = [this](double step, const QString& act, const QString& currency, bool refresh) {
        SetPriceStep(step, act, currency, refresh);
    };
    cb.LockInterface = [this](bool lock) { LockInterface(lock); };
    cb.GetAlterDemandInfo = [this] { MarkAlterDifferences(); };
    cb.Error = [this](const std::exception& e) { HandleDemandsError(e); };
    cb.Information = [this](const QString& c, const QString& t) { FDialogs.Information(c, t); };
    cb.Message = [this](const QString& c, const QString& t) { FDialogs.Error(c, t); };
    cb.Question = [this](const QString& c, const QString& t) { return FDialogs.Question(c, t); };
    FDataModule = std::make_unique<TDemandsDataModule>(*FGlobal, std::move(cb), FOptions);
    FMessage = 0;

    buildDemandList();
    buildInfoGrid();
    buildAlterGrid();
    buildGoodsGrid();
    buildAlterList();
    buildLegend();
    connectActions();
    // This must follow the build methods: setModel gives a view a new selection model, so pointers
    // taken earlier would refer to the ones that were replaced.
    FDataModule->setSelectionModels(ui->GridDemands->selectionModel(), ui->GridAlterDemands->selectionModel());

    // The funds row only for a buyer's header.
    SetFundsRowVisible(FGlobal->SOAPHeader.ID_Naprav == trading::Direction::Buyer);
    const bool reversed = SessionType() == trading::SessionType::Reversed;
    ui->lblLegendOwn->setText(reversed ? QStringLiteral("- Своя заявка на продажу")
                                       : QStringLiteral("- Своя заявка на покупку"));
    ui->lblLegendOther->setText(reversed ? QStringLiteral("- Чужая заявка на продажу")
                                         : QStringLiteral("- Чужая заявка на покупку"));
    ui->lblLegendCorrected->setText(reversed ? QStringLiteral("- Скорректированная    заявка на покупку")
                                             : QStringLiteral("- Скорректированная    заявка на продажу"));
    ui->btnAddDemand->setText(reversed ? QStringLiteral("Заявка на &продажу") : QStringLiteral("Заявка на &покупку"));
    ui->btnAddAlterDemand->setText(reversed ? QStringLiteral("&Встречная заявка на продажу")
                                            : QStringLiteral("&Встречная заявка на покупку"));
    // Needs the header and the session type, since both decide which kinds are offered.
    FillDemandKinds();

    // The grids get most of the panel's height, the goods and the counter-demands the rest.
    ui->SplitterInfoGoods->setStretchFactor(0, 6);
    ui->SplitterInfoGoods->setStretchFactor(1, 3);
    ui->SplitterInfoGoods->setStretchFactor(2, 2);
    ui->SplitterInfoGoods->setSizes({600, 250, 150});
    // Tracking and restoring come after the columns are placed and sized, so the code's
    // arrangement is the starting point and the user's stored layout is laid over it. Restoring
    // before the build methods would let their moves and sizes overwrite it.
    FLayout = std::make_unique<HeaderLayoutStore>(kLayoutGroup, kLayoutVersion, FLayoutFile);
    FLayout->track(QStringLiteral("demands"), ui->GridDemands->horizontalHeader());
    FLayout->track(QStringLiteral("goods"), ui->GridCombinedDemands->horizontalHeader());
    FLayout->track(QStringLiteral("alterDemands"), ui->GridAlterDemands->horizontalHeader());
    FLayout->track(QStringLiteral("infoGoods"), ui->SplitterInfoGoods);
    FLayout->restore();

    // The panel starts closed and empty. ApplyPeriodState then sets the buttons, so they match the
    // period even before the first refresh message arrives.
    CloseInfoPanel();
    ShowAlterPanel(false);
    ApplyPeriodState(); // the buttons of the period known at start
    FInitialised = true;
}

// Resets and value changes of the data model's item model reach a second model over the same table.
void TDemandsFrame::forwardResets(MemTableModel& from, MemTableModel* to) {
    // The edit models of the panel and goods grids stand over the same tables as the module's ds*
    // models but get no news from them by themselves. Passing the target as context object ends
    // the connection when that model is destroyed.
    connect(&from, &QAbstractItemModel::modelReset, to, [to] { to->reset(); });
    connect(&from, &QAbstractItemModel::dataChanged, to, [to] { to->valuesChanged(); });
}

void TDemandsFrame::buildDemandList() {
    MemTableModel& m = FDataModule->dsDemands;
    const MemTable& t = FDataModule->cdsDemands;
    struct Col { const char* field; const char* caption; MemTableModel::Formatter fmt; };
    const MemTable* uslPostLink = &FDataModule->cdsUslPostLink;
    const MemTable* uslPost = &FGlobal->cdsUslPost;
    // Builds the delivery cell from the standard term and the free text. The terms linked to the
    // lot are searched first and the general list second, and the first table that knows the id
    // wins. If the term reads "FCA" and the text "Minsk", the cell shows "FCA Minsk"; with one of
    // them missing the other stands alone.
    auto delivery = [uslPostLink, uslPost](const MemTable& table, int row, const QVariant& v) {
        const QString id = table.rowAt(row).asString(table.fieldIndex(QStringLiteral("IdUslPost")));
        QString eng;
        for (const MemTable* terms : {uslPostLink, uslPost}) {
            const FieldLookup lookup{terms, QStringLiteral("IdUslPost"), QStringLiteral("IdEng")};
            if (!id.isEmpty() && lookup.isValid() && lookup.positionOf(id) >= 0) {
                eng = lookup.textOf(id);
                break;
            }
        }
        const QString text = v.toString();
        return eng.isEmpty() ? text : text.isEmpty() ? eng : eng + u' ' + text;
    };
    const Col cols[] = {
        {"IdImage", "Сост.", [](const MemTable&, int, const QVariant&) { return QString(); }},
        {"NumLot", "Лот", {}},
        {"NameGood", "Наименование", {}},
        {"DeliveryCondition", "Усл. поставки", delivery},
        {"Premium", "Премия/скидка (%)", twoDecimals},
        {"LotValue", "Объём", quantityText},
        {"EdIzm", "Ед. изм.", {}},
        {"GoodPrice", "Цена (без НДС)", {}},
        {"PriceWithAct", "НДС", {}},
        {"Valuta", "Валюта", {}},
        {"Cost", "Стоимость (с учётом НДС)", amountText},
        {"Time", "Время", {}},
    };
    // Everything is hidden first and the listed fields shown afterwards, so a field added to the
    // table later does not appear on the screen until it is listed in cols.
    for (int f = 0; f < t.fieldCount(); ++f)
        m.setColumnVisible(t.field(f).name, false);
    for (const Col& c : cols) {
        m.setColumnVisible(F(c.field), true);
        m.setCaption(F(c.field), QString::fromUtf8(c.caption));
        if (c.fmt) m.setFormatter(F(c.field), c.fmt);
    }
    m.setAlignment(QStringLiteral("Premium"), int(Qt::AlignRight | Qt::AlignVCenter));
    QTableView* g = ui->GridDemands;
    g->setModel(&m);
    g->setSelectionBehavior(QAbstractItemView::SelectRows);
    g->setSelectionMode(QAbstractItemView::SingleSelection);
    g->setEditTriggers(QAbstractItemView::NoEditTriggers);
    g->verticalHeader()->hide();
    g->verticalHeader()->setDefaultSectionSize(kRowHeight);
    g->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    g->horizontalHeader()->setSectionsMovable(true);
    g->setWordWrap(false);
    // The columns in the order of the list: the model keeps the table's field order.
    QHeaderView* h = g->horizontalHeader();
    // Filling the positions from left to right is what makes this work: a section not yet placed
    // stands at or right of its target, so moving it left shifts only the unplaced ones between. A
    // field without a column is skipped.
    for (int visual = 0; visual < int(std::size(cols)); ++visual) {
        const int logical = m.columnOfField(F(cols[visual].field));
        if (logical >= 0) h->moveSection(h->visualIndex(logical), visual);
    }
    // Captions wrap onto two lines rather than being cut.
    h->setDefaultAlignment(Qt::Alignment(Qt::AlignCenter | Qt::TextWordWrap));
    h->setMinimumHeight(2 * fontMetrics().height() + 8);
    h->setStretchLastSection(true);
    for (const char* f : {"Premium", "GoodPrice", "Cost"})
        h->resizeSection(m.columnOfField(F(f)), 110);
    h->resizeSection(m.columnOfField(QStringLiteral("IdImage")), 44);
    h->resizeSection(m.columnOfField(QStringLiteral("NumLot")), 50);
    h->resizeSection(m.columnOfField(QStringLiteral("NameGood")), 220);
    h->resizeSection(m.columnOfField(QStringLiteral("DeliveryCondition")), 120);
    FListDelegate = new demands::TStyledRowDelegate(
        [this](int row, int, bool focused) {
            const MemTable& d = FDataModule->cdsDemands;
            // The view can ask for a row while the table is changing, so a row outside the table
            // gets the neutral list style instead of an invalid read.
            if (row < 0 || row >= d.rowCount()) return demands::style::ListContent();
            const RowView r = d.rowAt(row);
            const bool own = r.asInteger(d.fieldIndex(QStringLiteral("IdTrader"))) == FGlobal->SOAPHeader.ID_Trader;
            const bool corrected = r.asInteger(d.fieldIndex(QStringLiteral("PrCorrect"))) == 1;
            return demands::demandRowStyle(own, corrected, focused);
        },
        g);
    FListDelegate->setIconColumn(m.columnOfField(QStringLiteral("IdImage")));
    g->setItemDelegate(FListDelegate);
    demands::watchDemandList(g, m); // changed rows glow; the outbid alert
    // The viewport receives the wheel events, and eventFilter acts only on those; events of the
    // grid itself pass through it unchanged.
    g->viewport()->installEventFilter(this);
    g->installEventFilter(this);
    // A new page keeps the scroll position the trader left, across too: the row focused again after the
    // reset is made current at its first (hidden) column, and the view would scroll to that.
    auto* scroll = new QPoint;
    // Both positions are recorded before the reset, since the view's scroll bars no longer tell
    // them once the rows have gone. The QPoint lives on the heap because two separate lambdas
    // share it.
    connect(&m, &QAbstractItemModel::modelAboutToBeReset, g, [g, scroll] {
        *scroll = QPoint(g->horizontalScrollBar()->value(), g->verticalScrollBar()->value());
    });
    connect(&m, &QAbstractItemModel::modelReset, g, [g, scroll] {
        g->doItemsLayout(); // the scroll range of the new rows first
        g->verticalScrollBar()->setValue(scroll->y());
        g->horizontalScrollBar()->setValue(scroll->x());
        const int across = scroll->x();
        // The horizontal position is set a second time from the event loop, after the module has
        // focused its row again in the same reset; otherwise that focusing could leave the list
        // scrolled to the left.
        QTimer::singleShot(0, g, [g, across] { g->horizontalScrollBar()->setValue(across); });
    });
    // Ends the life of the shared QPoint together with the grid. The two lambdas that use it are
    // bound to the grid as context, so they do not outlive it.
    connect(g, &QObject::destroyed, [scroll] { delete scroll; });
    connect(g->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this] { FocusedDemandChanged(); });
    // The focused row's colours follow the current row.
    connect(g->selectionModel(), &QItemSelectionModel::currentRowChanged, g->viewport(), [g] { g->viewport()->update(); });
    // The same path as the information button, including its toggle: a double click while the
    // panel already shows information closes it.
    connect(g, &QAbstractItemView::doubleClicked, this, [this] { ActionButton(mode::Information); });
}

void TDemandsFrame::buildInfoGrid() {
    MemTable* t = &FDataModule->cdsDemandInfo;
    FGridDemandInfo = new PropertyGrid(t, ui->pDemandInfo);
    FGridDemandInfo->setObjectName(QStringLiteral("GridDemandInfo"));
    ui->layDemandInfo->insertWidget(0, FGridDemandInfo, 1);
    forwardResets(FDataModule->dsDemandInfo, FGridDemandInfo->editModel());
    // Decimals are written with a comma and need a digit after it, so "-5,25" fits and "5," does
    // not. The quantity pattern below differs only in refusing the minus sign.
    const QString number = QStringLiteral(R"(-?\d+(,\d+)?)");
    const QString quantity = QStringLiteral(R"(\d+(,\d+)?)");
    // Wraps a writer so that an exception becomes a reported error and a refused entry. The
    // refresh runs in both cases, so after a failure the row shows what the table holds and not
    // what was typed.
    auto guardedWrite = [this](auto&& fn) {
        return [this, fn](const QModelIndex& index, const QVariant& v) {
            bool taken = false;
            guarded([&] { taken = fn(index, v); });
            FGridDemandInfo->refresh();
            return taken;
        };
    };
    for (const InfoRow& r : kInfoRows) {
        const QString field = F(r.field);
        const QString caption = QString::fromUtf8(r.caption);
        FieldEditor editor;
        MemTableModel::Formatter fmt;
        if (field == u"Kotirovka") {
            editor = FieldEditor::matching(number);
            // Goes through the pricing unit rather than writing the field, because the quotation
            // is an input of the prices. The two quantity writers and the goods premium do the
            // same; a direct write would bypass that.
            editor.writer = guardedWrite([this](const QModelIndex&, const QVariant& v) {
                FDataModule->pricing().SetKotirovka(v.toString());
                return true;
            });
            fmt = twoDecimals;
        } else if (field == u"LotValue") {
            editor = FieldEditor::matching(quantity);
            editor.writer = guardedWrite([this](const QModelIndex& i, const QVariant& v) { return EnterQuantity(i, v, false); });
            fmt = quantityText;
        } else if (field == u"IdClient") {
            editor = FieldEditor::lookupList(&FGlobal->cdsTraderClients, QStringLiteral("CodeClient"));
            // The client is stored first, and only if the table takes it do the branches and the
            // makers follow. A refused value leaves both lists as they were.
            editor.writer = guardedWrite([this](const QModelIndex&, const QVariant& v) {
                if (!FGridDemandInfo->setFieldValue(QStringLiteral("IdClient"), v)) return false;
                ChangeClient(v.toString());
                return true;
            });
        } else if (field == u"BranchID") {
            editor = FieldEditor::lookupList(&FGlobal->cdsClientBranches, QStringLiteral("BranchID"), QStringLiteral("BranchName"));
        } else if (field == u"Valuta") {
            editor = FieldEditor::lookupList(&FDataModule->cdsCurrency, QStringLiteral("NAME_VAL"));
            editor.writer = guardedWrite([this](const QModelIndex&, const QVariant& v) {
                ChangeCurrency(v.toString());
                return true;
            });
        } else if (field == u"Act") {
            editor = FieldEditor::lookupList(&FGlobal->cdsAct, QStringLiteral("ID"), QStringLiteral("StrValue"));
            editor.writer = guardedWrite([this](const QModelIndex&, const QVariant& v) {
                ChangeAct(v);
                return true;
            });
        } else if (field == u"Fund") {
            editor = FieldEditor::lookupList(&FGlobal->cdsFunds, QStringLiteral("IdF"), QStringLiteral("NameF"));
        } else if (field == u"CountryFirmMade") {
            editor = FieldEditor::lookupList(&FDataModule->cdsCountryFirmMade, QStringLiteral("CountryFirmMade"));
        } else if (field == u"Location") {
            editor = FieldEditor::lookupList(&FDataModule->cdsLocation, QStringLiteral("Name"));
        } else if (field == u"IdUslPost") {
            editor = FieldEditor::lookupList(&FDataModule->cdsUslPostLink, QStringLiteral("IdUslPost"), QStringLiteral("IdEng"));
        } else if (field == u"CUR_PREMIUM") {
            // The editor hands over a number of steps and not a value. StepRow performs them
            // through the pricing unit and returns the resulting figure for the editor, with two
            // decimals.
            editor = FieldEditor::steppingOperation([this](double, int steps) { return StepRow(steps, false); }, 2);
            fmt = twoDecimals;
        } else if (field == u"PriceOffer") {
            editor = FieldEditor::steppingOperation([this](double, int steps) { return StepRow(steps, true); }, 2);
            fmt = amountText;
        } else if (field == u"StartPrice" || field == u"CurPrice" || field == u"SumAct") {
            fmt = amountText;
        } else if (field == u"UslOpl") {
            editor = FieldEditor::ellipsis([this] { OpenPaymentCondition(); });
        } else if (field == u"DeliveryPeriod") {
            editor = FieldEditor::ellipsis([this] { OpenDeliveryPeriod(); });
        }
        FGridDemandInfo->addRow(field, caption, editor, fmt, field != u"Sort" && field != u"Standart");
        // Closed by default: a row becomes editable only when SetupInfoPanel, SetOwnDemandEditing
        // or SetPriceStep opens it, so a newly added row cannot be edited by accident.
        FGridDemandInfo->setRowReadOnly(field, true); // the modes open the rows they edit
    }
    // The colours are asked for at painting time and follow the current editability, so changing a
    // row's read-only state needs no separate colouring, only a refresh.
    FGridDemandInfo->editModel()->setStyleCallback([this](int, int column) {
        const demands::TCellStyle s = InfoRowStyle(FGridDemandInfo->editModel()->fieldNameOfColumn(column));
        QFont bold = font();
        bold.setBold(s.bold);
        return MemTableModel::CellStyle{s.background, s.text, bold};
    });
    FGridDemandInfo->verticalHeader()->setDefaultSectionSize(kRowHeight + 2);
    connect(FGridDemandInfo, &PropertyGrid::editError, this, [this](const QString& text) { ShowError(text); });
}

void TDemandsFrame::buildAlterGrid() {
    FGridDemandInfoAlter = new PropertyGrid(&FDataModule->cdsAlterDemands, ui->pDemandInfoAlter);
    FGridDemandInfoAlter->setObjectName(QStringLiteral("GridDemandInfoAlter"));
    ui->layDemandInfoAlter->addWidget(FGridDemandInfoAlter);
    forwardResets(FDataModule->dsAlterDemands, FGridDemandInfoAlter->editModel());
    const struct { const char* field; const char* caption; MemTableModel::Formatter fmt; } rows[] = {
        {"NumLot1", "Лот №", {}},
        {"NameGood", "Наименование", {}},
        {"CodeTNVED", "Код ТНВЭД", {}},
        {"kotirovka", "Котировка", twoDecimals},
        {"valKotirovka", "Валюта котировки", {}},
        {"LotValue", "Объём лота", quantityText},
        {"EdIzm", "Ед. изм.", {}},
        {"CurPrice", "Текущая стоимость (с уч. НДС)", amountText},
        {"Cost", "Стоимость (с уч. НДС)", amountText},
        {"Valuta", "Валюта заявки", {}},
        {"Act", "Ставка НДС", {}},
        {"SumAct", "Сумма НДС", amountText},
        {"premium", "Премия/скидка (%)", twoDecimals},
        {"Location", "Местонахождение", {}},
        {"IdUslPost", "Условия поставки (стд.)", {}},
        {"DeliveryCondition", "Уточнение условий поставки", {}},
        {"UslOpl", "Условия оплаты", {}},
        {"DeliveryPeriod", "Срок поставки", {}},
        {"AddInformation", "Доп. информация", {}},
    };
    for (const auto& r : rows) {
        FieldEditor editor;
        if (F(r.field) == u"Act")
            editor = FieldEditor::lookupList(&FGlobal->cdsAct, QStringLiteral("ID"), QStringLiteral("StrValue"));
        else if (F(r.field) == u"IdUslPost")
            editor = FieldEditor::lookupList(&FDataModule->cdsUslPostLink, QStringLiteral("IdUslPost"), QStringLiteral("IdEng"));
        FGridDemandInfoAlter->addRow(F(r.field), QString::fromUtf8(r.caption), editor, r.fmt);
    }
    // The whole grid only displays the selected counter-demand. Its cells are coloured by the
    // difference marks that MarkAlterDifferences collects, not by editability.
    FGridDemandInfoAlter->editModel()->setReadOnly(true);
    FGridDemandInfoAlter->editModel()->setStyleCallback([this](int, int column) {
        const demands::TCellStyle s = AlterRowStyle(FGridDemandInfoAlter->editModel()->fieldNameOfColumn(column));
        QFont bold = font();
        bold.setBold(s.bold);
        return MemTableModel::CellStyle{s.background, s.text, bold};
    });
    FGridDemandInfoAlter->verticalHeader()->setDefaultSectionSize(kRowHeight + 2);
}

void TDemandsFrame::buildGoodsGrid() {
    // An edit model of its own over the table that the module's dsCombinedDemands also covers.
    // Caption, visibility and read-only state per mode are set on this one by SetupInfoPanel.
    FGoodsModel = new MemTableEditModel(&FDataModule->cdsCombinedDemands, this);
    forwardResets(FDataModule->dsCombinedDemands, FGoodsModel);
    const struct { const char* field; const char* caption; MemTableModel::Formatter fmt; bool visible; } cols[] = {
        {"NumLot", "№", {}, true},
        {"NameGood", "Наименование", {}, true},
        {"marka", "Марка", {}, true},
        {"SizeGood", "Типоразмер", {}, true},
        {"Standart", "Стандарт", {}, true},
        {"LotValue", "Количество", quantityText, true},
        {"LotValueAlter", "Количество встречной заявки", quantityText, false},
        {"PremiumAlter", "Текущая премия/скидка (%)", twoDecimals, false},
        {"Premium", "Текущая премия/скидка (%)", twoDecimals, true},
        {"StartPrice1", "Цена начала торгов", {}, false},
        {"PriceOffer", "Цена предложения (без НДС)", amountText, false},
        {"CurPriceAlter", "Цена (без НДС) предложения", amountText, false},
        {"CurPrice", "Текущая цена (без НДС)", amountText, true},
        {"SumAct", "Сумма НДС", amountText, true},
        {"CostWithAct", "Стоимость (с учётом НДС)", {}, true},
        {"Description", "Характеристика товара", {}, false},
        {"CodeTNVED", "Код ТНВЭД", {}, false},
        {"Sort", "Аналог", {}, false},
    };
    for (const auto& c : cols)
        FGoodsModel->addColumn(F(c.field), QString::fromUtf8(c.caption), c.visible, c.fmt);
    auto* editors = new FieldEditorDelegate(&FDataModule->cdsCombinedDemands, this);
    FGoodsEditors = editors;
    // Unlike the quotation's pattern, this one lets a comma stand without digits after it, so "5,"
    // can be entered as well as "5,25" and "-3".
    FieldEditor premium = FieldEditor::matching(QStringLiteral(R"(-?\d+(,\d*)?)"));
    premium.writer = [this](const QModelIndex& index, const QVariant& v) {
        bool taken = false;
        guarded([&] {
            // SetGoodPremium takes no row, so the table's cursor must stand on the edited row
            // first; otherwise the premium would go to another good of the lot.
            FDataModule->cdsCombinedDemands.moveTo(index.row());
            FDataModule->pricing().SetGoodPremium(v.toString());
            taken = true;
        });
        return taken;
    };
    editors->setEditor(QStringLiteral("Premium"), premium);
    FieldEditor lot = FieldEditor::matching(QStringLiteral(R"(\d+(,\d+)?)"));
    lot.writer = [this](const QModelIndex& index, const QVariant& v) {
        bool taken = false;
        guarded([&] { taken = EnterQuantity(index, v, true); });
        return taken;
    };
    editors->setEditor(QStringLiteral("LotValue"), lot);
    QTableView* g = ui->GridCombinedDemands;
    g->setModel(FGoodsModel);
    // Quantity and premium are coloured by whether they can be edited at the moment. The other
    // columns, which SetupInfoPanel keeps read-only, take the editing colour throughout a
    // counter-demand and the read-only colour otherwise.
    FGoodsDelegate = new demands::TStyledRowDelegate(
        [this](int, int column, bool) {
            const QString field = FGoodsModel->fieldNameOfColumn(column);
            if (field == u"PriceOffer") return demands::style::Edit();
            if (field == u"LotValue" || field == u"Premium")
                return FGoodsModel->isFieldEditable(FDataModule->cdsCombinedDemands.findField(field))
                           ? demands::style::Edit() : demands::style::ReadOnly();
            return FPrButton == mode::CounterDemand ? demands::style::Edit() : demands::style::ReadOnly();
        },
        g);
    FGoodsDelegate->setEditorDelegate(editors);
    g->setItemDelegate(FGoodsDelegate);
    g->setSelectionBehavior(QAbstractItemView::SelectItems);
    g->setSelectionMode(QAbstractItemView::SingleSelection);
    g->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                       QAbstractItemView::AnyKeyPressed | QAbstractItemView::SelectedClicked);
    g->verticalHeader()->hide();
    g->verticalHeader()->setDefaultSectionSize(kRowHeight + 2);
    g->horizontalHeader()->setSectionsMovable(true);
    g->horizontalHeader()->setDefaultAlignment(Qt::Alignment(Qt::AlignCenter | Qt::TextWordWrap));
    g->horizontalHeader()->setMinimumHeight(3 * fontMetrics().height() + 8);
    for (const char* f : {"NumLot"})
        g->horizontalHeader()->resizeSection(FGoodsModel->columnOfField(F(f)), 40);
    g->horizontalHeader()->resizeSection(FGoodsModel->columnOfField(QStringLiteral("NameGood")), 200);
    // Keeps the table's cursor on the row the user stands on, which the submission check for the
    // counter-demand premium relies on. While a field handler is running the cursor is left alone,
    // because moving it would take the current row from under that handler.
    connect(g->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this](const QModelIndex& at) {
        if (at.isValid() && !FDataModule->cdsCombinedDemands.inFieldChangeHandler())
            FDataModule->cdsCombinedDemands.moveTo(at.row());
    });
    connect(FGoodsModel, &MemTableEditModel::editError, this, [this](const QString& text) { ShowError(text); });
}

void TDemandsFrame::buildAlterList() {
    MemTableModel& m = FDataModule->dsAlterDemands;
    const MemTable& t = FDataModule->cdsAlterDemands;
    for (int f = 0; f < t.fieldCount(); ++f)
        m.setColumnVisible(t.field(f).name, false);
    const MemTable* act = &FGlobal->cdsAct;
    const struct { const char* field; const char* caption; MemTableModel::Formatter fmt; } cols[] = {
        {"NumLot1", "№", {}},
        {"LotValue", "Объём", quantityText},
        {"Act", "Ставка НДС", [act](const MemTable&, int, const QVariant& v) {
             return FieldLookup{act, QStringLiteral("ID"), QStringLiteral("StrValue")}.textOf(v);
         }},
        {"sum_without_NDS", "Цена (без НДС)", amountText},
        {"Cost", "Стоимость (с учётом НДС)", amountText},
        {"Valuta", "Валюта", {}},
    };
    for (const auto& c : cols) {
        m.setColumnVisible(F(c.field), true);
        m.setCaption(F(c.field), QString::fromUtf8(c.caption));
        if (c.fmt) m.setFormatter(F(c.field), c.fmt);
    }
    QTableView* g = ui->GridAlterDemands;
    g->setModel(&m);
    QHeaderView* h = g->horizontalHeader();
    for (int visual = 0; visual < int(std::size(cols)); ++visual) {
        const int logical = m.columnOfField(F(cols[visual].field));
        if (logical >= 0) h->moveSection(h->visualIndex(logical), visual);
    }
    h->setSectionsMovable(true);
    h->setDefaultAlignment(Qt::Alignment(Qt::AlignCenter | Qt::TextWordWrap));
    h->setMinimumHeight(2 * fontMetrics().height() + 8);
    h->setStretchLastSection(true);
    for (const char* f : {"sum_without_NDS", "Cost"}) h->resizeSection(m.columnOfField(F(f)), 120);
    g->setSelectionBehavior(QAbstractItemView::SelectRows);
    g->setSelectionMode(QAbstractItemView::SingleSelection);
    g->setEditTriggers(QAbstractItemView::NoEditTriggers);
    g->verticalHeader()->hide();
    g->verticalHeader()->setDefaultSectionSize(kRowHeight);
    FAlterListDelegate = new demands::TStyledRowDelegate(
        [this](int row, int, bool focused) {
            const MemTable& a = FDataModule->cdsAlterDemands;
            if (row < 0 || row >= a.rowCount()) return demands::style::ListContent();
            const bool own = a.rowAt(row).asInteger(a.fieldIndex(QStringLiteral("IdTrader"))) ==
                             FGlobal->SOAPHeader.ID_Trader;
            return demands::alterRowStyle(own, focused);
        },
        g);
    g->setItemDelegate(FAlterListDelegate);
    connect(g->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this] { FocusedAlterChanged(); });
    // A new list with none of its rows focused focuses the first (after the model's own re-selection).
    connect(&m, &QAbstractItemModel::modelReset, this, [this, g] {
        // Deferred to the event loop so that the module's own selection by lot number gets its
        // chance first. The lambda checks everything again when it runs: the data module may have
        // gone, a row may have been focused, or the list may be empty.
        QTimer::singleShot(0, this, [this, g] {
            if (FDataModule && !g->currentIndex().isValid() && FDataModule->cdsAlterDemands.rowCount() > 0)
                FDataModule->dsAlterDemands.selectRow(g->selectionModel(), 0);
        });
    });
    connect(g->selectionModel(), &QItemSelectionModel::currentRowChanged, g->viewport(), [g] { g->viewport()->update(); });
}

void TDemandsFrame::buildLegend() {
    const int side = 16;
    ui->imgLegendQueue->setPixmap(demands::stateIcon(demands::image::AlterQueued).pixmap(side, side));
    ui->imgLegendOwn->setPixmap(demands::stateIcon(demands::image::OwnBidLeads).pixmap(side, side));
    ui->imgLegendOther->setPixmap(demands::stateIcon(demands::image::OtherBidLeads).pixmap(side, side));
    ui->imgLegendCorrected->setStyleSheet(QStringLiteral("background-color: #4040C0; border: 1px solid #202060;"));
    ui->lblLegendQueue->setText(QStringLiteral("- Очередь\n  встречных заявок"));
}

void TDemandsFrame::connectActions() {
    const struct { QPushButton* button; int mode; } actions[] = {
        {ui->btnEditDemand, mode::Correction},      {ui->btnAddDemand, mode::PurchaseBid},
        {ui->btnAddAlterDemand, mode::CounterDemand}, {ui->btnInfoDemand, mode::Information},
        {ui->btnCrossDemand, mode::CounterDemandQueue},
    };
    // The mode is copied into each lambda, because the array and its loop variable are gone by the
    // time a button is clicked.
    for (const auto& a : actions)
        connect(a.button, &QPushButton::clicked, this, [this, m = a.mode] { ActionButton(m); });
    connect(ui->cxBtnDelAlter, &QPushButton::clicked, this, [this] { DeleteAlterDemand(); });
    connect(ui->btnEditDemandInfo, &QPushButton::clicked, this, [this] { btnEditDemandInfoClick(); });
    connect(ui->btnCloseInfo, &QPushButton::clicked, this, [this] { CloseInfoPanel(); });
    connect(ui->btnCloseAlter, &QPushButton::clicked, this, [this] { CloseInfoPanel(); });
    connect(ui->btnNextPage, &QPushButton::clicked, this, [this] { NextPage(); });
    connect(ui->btnPrevPage, &QPushButton::clicked, this, [this] { PreviousPage(); });
    connect(ui->btnSearchApply, &QPushButton::clicked, this, [this] { ApplySearch(); });
    connect(ui->btnSearchClear, &QPushButton::clicked, this, [this] { ClearSearch(); });
    for (QLineEdit* e : {ui->edSearchLot, ui->edSearchName, ui->edSearchUslPost, ui->edSearchLotValue,
                         ui->edSearchPrice, ui->edSearchCurrency, ui->edSearchUnit})
        connect(e, &QLineEdit::returnPressed, this, [this] { ApplySearch(); });
    connect(ui->cbSort, &QComboBox::activated, this, [this](int index) { SortChanged(index); });
    connect(ui->cbDemandFilter, &QComboBox::activated, this, [this] { DemandKindChanged(); });
    connect(ui->btnDefaultLayout, &QPushButton::clicked, this, [this] {
        // Restoring the defaults also drops the stored panel share, so an open panel is opened
        // again to take the default share of 0.7 at once.
        FLayout->restoreDefaults();
        if (InfoPanelOpen()) OpenInfoPanel();
    });
    connect(ui->SplitterMain1ClientInfo, &QSplitter::splitterMoved, this, [this] {
        const QList<int> sizes = ui->SplitterMain1ClientInfo->sizes();
        // CloseInfoPanel stores a share only for a width above zero, so dragging the panel shut
        // keeps the last usable share for the next opening.
        if (InfoPanelOpen() && sizes.size() == 2 && sizes[1] == 0)
            CloseInfoPanel(); // dragged shut
    });
}

// ---------------------------------------------------------------------------------------------------
// values

int TDemandsFrame::SessionType() const { return CurrentSessionType; }
// Gives 0 before initialise, when there is no global data module yet; PeriodActive likewise
// answers false then.
int TDemandsFrame::PeriodType() const { return FGlobal ? FGlobal->PeriodData.per_ID_Type_Period : 0; }
bool TDemandsFrame::PeriodActive() const {
    return FGlobal && FGlobal->PeriodData.per_ID_State == trading::PeriodState::Active;
}

// Reads the table's cursor and not the view's current index. FocusedDemandChanged keeps the two
// together. The answer 0 means that no row is current, for this method and for FocusedDemand
// alike.
int TDemandsFrame::FocusedLot() const {
    const MemTable& d = FDataModule->cdsDemands;
    return d.hasCurrent() ? int(d.asInteger(QStringLiteral("NumLot"))) : 0;
}

int TDemandsFrame::FocusedDemand() const {
    const MemTable& d = FDataModule->cdsDemands;
    return d.hasCurrent() ? int(d.asInteger(QStringLiteral("IdDemand"))) : 0;
}

bool TDemandsFrame::FocusedIsOwn() const {
    const MemTable& d = FDataModule->cdsDemands;
    return d.hasCurrent() && d.asInteger(QStringLiteral("IdTrader")) == FGlobal->SOAPHeader.ID_Trader;
}

// The offer of the whole lot as the information table holds it now. The limits in StepRow, the
// checks before a submission and FOldPrice are all based on this one figure.
double TDemandsFrame::LotOfferValue() const {
    return FDataModule->cdsDemandInfo.asFloat(QStringLiteral("PriceOffer"));
}

QString TDemandsFrame::PanelAct() const {
    return GetActValue(FDataModule->cdsDemandInfo.value(QStringLiteral("Act")));
}

// Translates a VAT id into the text the pricing calls expect. An unknown id or a null rate gives
// an empty text, a negative rate stands for "no VAT" and gives its wording, and zero or more gives
// the number. So an id whose Value is -1 yields the wording, while 0 yields a number.
QString TDemandsFrame::GetActValue(const QVariant& act) const {
    const MemTable& vat = FGlobal->cdsAct;
    const int row = vat.find({vat.fieldIndex(QStringLiteral("ID"))}, {act});
    if (row < 0) return {};
    const QVariant value = vat.rowAt(row).value(vat.fieldIndex(QStringLiteral("Value")));
    if (value.isNull()) return {};
    if (value.toDouble() < 0) return demands::noVatText();
    return ShortestFloatText(value.toDouble());
}

// The text names the focused lot, so it has to be set again whenever the focus moves in a mode
// that shows it. The modes without a confirm button get an empty text.
QString TDemandsFrame::ConfirmText(int m) const {
    const QString lot = QString::number(FocusedLot());
    switch (m) {
    case mode::Correction: return QStringLiteral("Скорректировать лот №") + lot;
    case mode::PurchaseBid:
        return (SessionType() == trading::SessionType::Reversed ? QStringLiteral("Подать заявку на лот №")
                                                                : QStringLiteral("Купить лот №")) + lot;
    case mode::CounterDemand: return QStringLiteral("Подать заявку");
    default: return {};
    }
}

demands::TCellStyle TDemandsFrame::InfoRowStyle(const QString& field) const {
    // The grid pointer is tested because styles may be requested before the grid exists; the
    // answer is then the read-only style.
    const int f = FDataModule->cdsDemandInfo.findField(field);
    return FGridDemandInfo && FGridDemandInfo->editModel()->isFieldEditable(f) ? demands::style::Edit()
                                                                              : demands::style::ReadOnly();
}

// Names are compared in lower case because the counter-demand table writes some fields in another
// case than the demand table, such as "kotirovka" and "Kotirovka". MarkAlterDifferences stores
// them in lower case for the same reason.
demands::TCellStyle TDemandsFrame::AlterRowStyle(const QString& field) const {
    return FAlterDifferences.contains(field.toLower()) ? demands::style::Corrected() : demands::style::ReadOnly();
}

// Asks the delegate that carries the styles, obtained through ChangeHighlight::ownDelegate. A grid
// whose delegate is of another type gives a default style.
demands::TCellStyle TDemandsFrame::CellStyle(QTableView* grid, int row, int column) const {
    auto* d = qobject_cast<demands::TStyledRowDelegate*>(ChangeHighlight::ownDelegate(grid));
    return d ? d->styleAt(grid->model()->index(row, column)) : demands::TCellStyle{};
}

// ---------------------------------------------------------------------------------------------------
// list, paging, search

void TDemandsFrame::FillDemandKinds() {
    // Which entries exist depends on the header and the session, so a position in the box says
    // nothing about the kind. The kind travels as item data: 0 for all, 1 and 2 for a seller's and
    // a buyer's own demands, 4 for state funds.
    QComboBox* c = ui->cbDemandFilter;
    c->clear();
    c->addItem(QStringLiteral("Все"), 0);
    if (FGlobal->SOAPHeader.ID_Naprav == trading::Direction::Buyer) c->addItem(QStringLiteral("Свои на покупку"), 2);
    if (FGlobal->SOAPHeader.ID_Naprav == trading::Direction::Seller) c->addItem(QStringLiteral("Свои на продажу"), 1);
    if (SessionType() == trading::SessionType::Reversed) c->addItem(QStringLiteral("За государственные средства"), 4);
    c->setCurrentIndex(0);
}

void TDemandsFrame::DemandKindChanged() {
    // Only the two "own" kinds send the trader's id; the others send 0 with the kind. The flag
    // makes RefreshInterface ask for the panel's details again when the new page arrives, even if
    // the same demand is still focused. It is set after the call, so a call that throws leaves it
    // alone.
    const int kind = ui->cbDemandFilter->currentData().toInt();
    guarded([&] {
        if (kind == 1 || kind == 2) {
            FDataModule->FilterOwnDemands(FGlobal->SOAPHeader.ID_Trader, kind);
            FNeedUpdateForFilter = true;
        } else {
            FDataModule->FilterOwnDemands(0, kind);
        }
    });
}

void TDemandsFrame::ApplySearch() {
    // Each field is read before anything is asked: a wrong entry asks nothing.
    int lot = 0;
    if (const QString t = ui->edSearchLot->text().trimmed(); !t.isEmpty()) {
        bool ok = false;
        lot = t.toInt(&ok);
        if (!ok || lot < 0) return ShowError(QStringLiteral("Номер лота должен быть целым числом"));
    }
    // An empty field counts as valid and gives 0, the value ClearSearch also sends. Text that is
    // no number, or an infinite one, is reported under its caption and stops the search before the
    // filter is touched.
    auto number = [this](QLineEdit* e, const QString& caption, double& out) {
        out = 0;
        const QString t = e->text().trimmed();
        if (t.isEmpty()) return true;
        bool ok = false;
        out = demands::TextNumber(t, &ok);
        if (!ok || !std::isfinite(out)) {
            ShowError(QStringLiteral("Значение «%1» должно быть числом").arg(caption));
            return false;
        }
        return true;
    };
    double lotValue = 0, price = 0;
    if (!number(ui->edSearchLotValue, QStringLiteral("Объём"), lotValue)) return;
    if (!number(ui->edSearchPrice, QStringLiteral("Цена"), price)) return;
    guarded([&] {
        FDataModule->FiltringData(lot, ui->edSearchName->text().trimmed(), QString(),
                                  ui->edSearchUslPost->text().trimmed(), ui->edSearchUnit->text().trimmed(),
                                  ui->edSearchCurrency->text().trimmed(), lotValue, price, ui->cbSort->currentIndex());
    });
}

void TDemandsFrame::ClearSearch() {
    for (QLineEdit* e : {ui->edSearchLot, ui->edSearchName, ui->edSearchUslPost, ui->edSearchLotValue,
                         ui->edSearchPrice, ui->edSearchCurrency, ui->edSearchUnit})
        e->clear();
    ui->cbSort->setCurrentIndex(0);
    // Sends one empty filter instead of calling ApplySearch, so clearing cannot fail on the checks
    // of the entries.
    guarded([&] { FDataModule->FiltringData(0, QString(), QString(), QString(), QString(), QString(), 0, 0, 0); });
}

void TDemandsFrame::SortChanged(int index) {
    ui->GridDemands->setToolTip(ui->cbSort->itemText(index));
    guarded([&] { FDataModule->SetOrderBy(index); });
}

void TDemandsFrame::NextPage() {
    // Rounds the number of pages up: 45 demands at 20 rows give (45 + 19) / 20 = 3 pages. The
    // lower bound of 1 prevents a division by zero while the row count of the page is not known.
    const int pages = (FDataModule->DemandsCount() + std::max(1, PageRowCount) - 1) / std::max(1, PageRowCount);
    if (FDataModule->FrameNum() < pages)
        guarded([&] { FDataModule->UpdateDemands(FDataModule->FrameNum() + 1); });
}

void TDemandsFrame::PreviousPage() {
    if (FDataModule->FrameNum() > 1)
        guarded([&] { FDataModule->UpdateDemands(FDataModule->FrameNum() - 1); });
}

// Called by the data module after a new page and after everything has been cleared. It brings the
// counters, paging buttons and focus up to date, then asks for the panel's details if the focused
// demand is no longer the one the panel was filled for.
void TDemandsFrame::RefreshInterface() {
    const int count = FDataModule->DemandsCount();
    const int rows = FDataModule->GetDemandsCount();
    const int perPage = std::max(1, PageRowCount);
    const int pages = (count + perPage - 1) / perPage;
    const int page = FDataModule->FrameNum();
    ui->pCountDemands->setText(QString::number(count));
    if (FContext.ExchangeTime) ui->lblRefreshTime->setText(FContext.ExchangeTime());
    QString range;
    bool prev = false, next = false;
    // With 45 demands and 20 rows a page, the first page reads "1-20", the second "21-40" and the
    // third "41-45". The last page takes its end from the total because it may be only partly
    // filled.
    if (count == 0) {
        range = QStringLiteral("0");
    } else if (count == 1) {
        range = QStringLiteral("1");
    } else if (pages <= 1) {
        range = QStringLiteral("1-") + QString::number(rows);
    } else if (page <= 1) {
        range = QStringLiteral("1-") + QString::number(rows);
        next = true;
    } else if (page >= pages) {
        range = QString::number(perPage * (page - 1) + 1) + u'-' + QString::number(count);
        prev = true;
    } else {
        range = QString::number((page - 1) * rows + 1) + u'-' + QString::number(page * rows);
        prev = next = true;
    }
    ui->pCurDemands->setText(range);
    // FLocked is included because a page can arrive during a submission, and paging must stay
    // blocked until the screen is unlocked.
    ui->btnPrevPage->setEnabled(prev && !FLocked);
    ui->btnNextPage->setEnabled(next && !FLocked);

    QTableView* g = ui->GridDemands;
    // A row is chosen only if the view has none, so a focus that was kept by lot number is not
    // moved back to the top.
    if (!g->currentIndex().isValid() && FDataModule->cdsDemands.rowCount() > 0)
        FDataModule->dsDemands.selectRow(g->selectionModel(), 0);
    ui->lblCurLot->setText(FDataModule->cdsDemands.rowCount() > 0 ? QString::number(FocusedLot()) : QString());
    // FocusedDemandChanged records the demand it asked for in FPanelDemand. If the focus change
    // above has already done so, the two ids agree and this comparison causes no second request.
    if (FocusedDemand() != FPanelDemand) FNeedUpdateForFilter = true;
    if (InfoPanelOpen() && FNeedUpdateForFilter && FPrButton != mode::None && FocusedDemand() > 0) {
        guarded([&] {
            if (FPrButton == mode::CounterDemandQueue) FDataModule->UpdateAlterDemands();
            else FDataModule->UpdateDemandInfo(FocusedDemand(), FPrButton);
        });
        FPanelDemand = FocusedDemand();
    }
    // Cleared even when the panel is closed, so an old filter change does not trigger a request at
    // some later page.
    FNeedUpdateForFilter = false;
}

// Follows the focus of the list: moves the table's cursor, loads the lot's locations and, with the
// panel open, fills it according to the mode. The table must be moved first, because FocusedLot,
// FocusedDemand and FocusedIsOwn all read its cursor.
void TDemandsFrame::FocusedDemandChanged() {
    const QModelIndex at = ui->GridDemands->currentIndex();
    MemTable& d = FDataModule->cdsDemands;
    // The row count is checked because the view and the table can disagree for a moment during a
    // reset. Comparing with recNo avoids a move that would change nothing.
    if (at.isValid() && at.row() < d.rowCount() && d.recNo() != at.row()) d.moveTo(at.row());
    const int lot = FocusedLot();
    if (lot != LastFocusedLot) {
        // Remembered before the call, which goes directly to the server. The locations are
        // therefore asked for once per change of lot, and a failed call is not repeated until
        // another lot gets the focus.
        LastFocusedLot = lot;
        if (d.rowCount() > 0) guarded([&] { FDataModule->GetAllLocation(FGlobal->SOAPHeader.Session_ID, lot); });
    }
    ui->lblCurLot->setText(d.rowCount() > 0 ? QString::number(lot) : QString());
    if (!InfoPanelOpen() || FLocked) return;
    const int id = FocusedDemand();
    // True only for a real demand that the panel has not been asked about yet. Most modes below
    // request only then, so a reset that focuses the same demand again does not throw away what
    // the trader has entered.
    const bool other = id != FPanelDemand && id > 0;
    guarded([&] {
        switch (FPrButton) {
        case mode::Correction:
            SetLocationFilter(true);
            SetOwnDemandEditing(FocusedIsOwn());
            if (other) {
                FDataModule->GetIncotermDeliveryLink();
                FDataModule->UpdateDemandInfo(id, mode::Correction);
            }
            ui->btnEditDemandInfo->setText(ConfirmText(mode::Correction));
            break;
        case mode::PurchaseBid:
            SetLocationFilter(false);
            if (other) FDataModule->UpdateDemandInfoForBtn(id, mode::PurchaseBid);
            ui->btnEditDemandInfo->setText(ConfirmText(mode::PurchaseBid));
            break;
        case mode::CounterDemand:
            SetLocationFilter(false);
            if (other) {
                SetupInfoPanel(mode::CounterDemand);
                FDataModule->GetCountryFirmMadeToclient();
                FDataModule->GetIncotermDeliveryLink();
                FDataModule->UpdateDemandInfo(id, mode::CounterDemand);
                // Forgets the last chosen currency, so that choosing the same name for the new
                // demand converts its prices instead of being taken for a repetition.
                LastCurrencyName().clear();
            }
            break;
        case mode::Information:
            // Information asks on each focus change, even for the same demand. Nothing is edited
            // in this mode, so a reload costs no entries.
            FDataModule->GetIncotermDeliveryLink();
            FDataModule->UpdateDemandInfo(id, mode::Information);
            break;
        case mode::CounterDemandQueue:
            SetLocationFilter(false);
            if (other) {
                SetupInfoPanel(mode::CounterDemandQueue);
                FDataModule->UpdateAlterDemands();
            }
            break;
        default:
            break;
        }
    });
    if (id > 0) FPanelDemand = id;
}

// Follows the focus of the counter-demand list. The grid beside it shows the table's current row,
// so the cursor moves and the grid is refreshed in any mode, while the goods of the counter-demand
// are requested only in the queue mode with the panel open.
void TDemandsFrame::FocusedAlterChanged() {
    const QModelIndex at = ui->GridAlterDemands->currentIndex();
    MemTable& a = FDataModule->cdsAlterDemands;
    if (at.isValid() && at.row() < a.rowCount() && a.recNo() != at.row()) a.moveTo(at.row());
    FGridDemandInfoAlter->refresh();
    if (!InfoPanelOpen() || FPrButton != mode::CounterDemandQueue || !a.hasCurrent()) return;
    guarded([&] {
        FDataModule->UpdateAlterDemandInfo(int(a.asInteger(QStringLiteral("IdDemand"))));
        MarkAlterDifferences();
    });
}

// ---------------------------------------------------------------------------------------------------
// the information panel

void TDemandsFrame::SetLocationFilter(bool onlyDash) {
    // The name "-" stands for a location not given. A correction is offered that entry alone,
    // while bids are offered everything except it; the checks before a submission refuse it too.
    // The filter is changed inside reset so that the item model over the table learns of the new
    // rows.
    MemTable& l = FDataModule->cdsLocation;
    const int name = l.findField(QStringLiteral("Name"));
    if (name < 0) return;
    FDataModule->dsLocation.reset([&] {
        if (onlyDash) l.setFilter([name](const RowView& r) { return r.asString(name) == u"-"; });
        else l.setFilter([name](const RowView& r) { return r.asString(name) != u"-"; });
    });
}

void TDemandsFrame::SetFundsRowVisible(bool visible) { FGridDemandInfo->setRowVisible(QStringLiteral("Fund"), visible); }

void TDemandsFrame::ShowAlterPanel(bool shown) {
    ui->pDemandInfoAlter->setVisible(shown);
    ui->pAlterDemands->setVisible(shown);
    if (shown) {
        // The counter-demand grid at 35 % of the centre's width.
        const int centre = ui->SplitterMain1ClientInfo->width();
        const int total = std::max(1, ui->SplitterDemandAlter->width());
        // With a centre 1000 wide and 700 to share, the counter-demand grid gets 350 and the
        // demand the other 350. On a narrow screen both keep at least 50, so neither of them
        // collapses.
        const int alter = std::min(total - 50, int(centre * 0.35));
        ui->SplitterDemandAlter->setSizes({std::max(50, total - alter), std::max(50, alter)});
    }
}

void TDemandsFrame::OpenInfoPanel() {
    ui->pInfo->show();
    const int total = std::max(100, ui->SplitterMain1ClientInfo->width());
    // The stored share is limited to between 0.2 and 0.9, so a stray setting can neither hide the
    // panel nor push out the list. At a width of 1000 the default of 0.7 gives 300 for the list
    // and 700 for the panel.
    const double share = std::clamp(FLayout ? FLayout->settings()->value(kPanelShareKey, 0.7).toDouble() : 0.7, 0.2, 0.9);
    const int panel = int(total * share);
    ui->SplitterMain1ClientInfo->setSizes({total - panel, panel});
}

// Also runs when the panel is already shut, as at the start and on a change of period, and then
// simply empties the details. Storing the width and cancelling the editor come first, because both
// need the panel and its table as they still are.
void TDemandsFrame::CloseInfoPanel() {
    if (InfoPanelOpen()) {
        const QList<int> sizes = ui->SplitterMain1ClientInfo->sizes();
        if (FLayout && sizes.size() == 2 && sizes[1] > 0)
            FLayout->settings()->setValue(kPanelShareKey, double(sizes[1]) / (sizes[0] + sizes[1]));
        FGridDemandInfo->cancel();
    }
    ui->pInfo->hide();
    // With no demand recorded, the next focused one counts as new, and details are asked for again
    // when the panel is opened.
    FPanelDemand = 0;
    if (!FDataModule) return;
    FDataModule->SetDefaultDemandId();
    FDataModule->ClearDemandInfo();
    FDataModule->dsCurrency.reset([&] { FDataModule->cdsCurrency.clear(); });
    FAlterDifferences.clear();
}

// Works as a toggle: the button of the mode already shown closes the panel, another one switches
// the mode, and with the panel shut it opens it. For example, pressing Information twice opens and
// closes it, while Information followed by the purchase bid keeps it open and fills it anew.
void TDemandsFrame::ActionButton(int m) {
    if (!FDataModule || FLocked) return;
    if (FocusedDemand() <= 0 && !InfoPanelOpen()) return; // an empty page has nothing to open
    // Prepares rows, columns and captions before the details are requested, so the answer arrives
    // in a panel already laid out for its mode. It does not touch FPrButton, which the test for
    // closing below still needs with its old value.
    SetupInfoPanel(m);
    const bool open = InfoPanelOpen();
    const bool closing = open && FPrButton == m;
    const bool opening = !open;
    const int id = FocusedDemand();
    guarded([&] {
        if (closing) {
            CloseInfoPanel();
        } else {
            if (opening) OpenInfoPanel();
            if (m == mode::CounterDemandQueue) {
                FDataModule->UpdateAlterDemands();
            } else {
                FDataModule->UpdateDemandInfoForBtn(id, m);
                if (m == mode::PurchaseBid || m == mode::CounterDemand || (m == mode::Correction && opening) ||
                    m == mode::Information)
                    FDataModule->GetIncotermDeliveryLink();
            }
            FPanelDemand = id;
        }
    });
    // Set after the requests, and also when the panel was closed. A closed panel therefore keeps
    // its last mode, which is why other methods check InfoPanelOpen together with FPrButton.
    FPrButton = m;
    switch (m) {
    case mode::Correction: SetLocationFilter(true); break;
    case mode::PurchaseBid:
        SetFundsRowVisible(SessionType() == trading::SessionType::Ordinary);
        SetLocationFilter(false);
        break;
    case mode::CounterDemand:
        SetFundsRowVisible(false);
        SetLocationFilter(false);
        if (opening) LastCurrencyName().clear();
        break;
    case mode::CounterDemandQueue:
        SetFundsRowVisible(false);
        ShowAlterPanel(!closing);
        // SetupInfoPanel may just have shown this button for the queue mode, so closing has to
        // hide it again.
        if (closing) ui->cxBtnDelAlter->hide();
        break;
    default: break;
    }
    if (m != mode::CounterDemandQueue) ShowAlterPanel(false);
    if (!closing && m != mode::CounterDemandQueue && m != mode::Information) FGridDemandInfo->setFocus();
}

// Lays out the panel for one mode: which rows and goods columns are visible, which can be edited,
// and how they are captioned. It is called when a mode is chosen and again when the focus moves in
// the counter-demand modes, because part of the layout depends on the focused demand.
void TDemandsFrame::SetupInfoPanel(int m) {
    PropertyGrid* g = FGridDemandInfo;
    const bool reversed = SessionType() == trading::SessionType::Reversed;
    // A demand without a base good above zero. Together with a reversed session it decides whether
    // a counter-demand may change the currency and hides the producer rows; an empty list counts
    // as not single.
    const bool single = FDataModule->cdsDemands.hasCurrent() && FDataModule->cdsDemands.asInteger(QStringLiteral("BaseGood")) <= 0;
    enum State { Edit, Ro, Hidden, Shown, Keep };
    auto row = [g](const char* field, State s) {
        const QString f = F(field);
        switch (s) {
        // Edit restores all three properties, since an earlier mode may have hidden, closed or
        // disabled the row. The other states change only what they name: a hidden row, for
        // instance, keeps its read-only setting.
        case Edit: g->setRowVisible(f, true); g->setRowReadOnly(f, false); g->setRowEnabled(f, true); break;
        case Ro: g->setRowVisible(f, true); g->setRowReadOnly(f, true); break;
        case Hidden: g->setRowVisible(f, false); break;
        case Shown: g->setRowVisible(f, true); break;
        case Keep: break;
        }
    };
    auto goods = [this](const char* field, const char* caption, State s) {
        const QString f = F(field);
        if (caption) FGoodsModel->setCaption(f, QString::fromUtf8(caption));
        switch (s) {
        case Edit: FGoodsModel->setColumnVisible(f, true); FGoodsModel->setFieldReadOnly(f, false); FGoodsModel->setFieldEnabled(f, true); break;
        case Ro: FGoodsModel->setColumnVisible(f, true); FGoodsModel->setFieldReadOnly(f, true); break;
        case Hidden: FGoodsModel->setColumnVisible(f, false); break;
        case Shown: FGoodsModel->setColumnVisible(f, true); break;
        case Keep: break;
        }
    };
    // Indexed by the mode number, with a null where the present caption stays. The bounds are
    // tested before the access, so a mode added beyond 5 keeps the old caption until the array is
    // extended.
    const char* premiumCaption[] = {nullptr, "Текущая премия/скидка(%)", "Премия/скидка(%) предложения", nullptr,
                                    "Текущая премия/скидка(%)", "Текущая премия/скидка (%)"};
    QString title;
    switch (m) {
    case mode::Correction: title = QStringLiteral("Корректировка заявки"); break;
    case mode::PurchaseBid: title = reversed ? QStringLiteral("Заявка на продажу") : QStringLiteral("Заявка на покупку"); break;
    case mode::CounterDemand:
        title = reversed ? QStringLiteral("Встречная заявка на продажу") : QStringLiteral("Встречная заявка на покупку");
        break;
    default: title = QStringLiteral("Информация по заявке"); break;
    }
    ui->lblNameInfo->setText(title);
    ui->lblInfoTopText->setText(m == mode::CounterDemandQueue ? QStringLiteral("ВСТРЕЧНАЯ   ") : QString());
    ui->lblInfoTopText->setVisible(m == mode::CounterDemandQueue);
    ui->cxBtnDelAlter->setVisible(m == mode::CounterDemandQueue && PeriodType() == trading::PeriodType::Second);
    if (m >= 1 && m <= 5 && premiumCaption[m]) g->setRowCaption(QStringLiteral("CUR_PREMIUM"), QString::fromUtf8(premiumCaption[m]));

    // One letter per mode, so that each row's rule reads on one line below. For the client, for
    // example, a correction shows it closed, both kinds of bid open it, and the other two modes
    // hide it.
    const bool c = m == mode::Correction, b = m == mode::PurchaseBid, k = m == mode::CounterDemand,
               i = m == mode::Information, q = m == mode::CounterDemandQueue;
    row("IdClient", c ? Ro : (b || k) ? Edit : Hidden);
    row("BranchID", c ? Ro : (b || k) ? Edit : Hidden);
    if (c) row("Fund", reversed ? Edit : Hidden);
    if (b) row("Fund", reversed ? Hidden : Edit);
    if (i) row("Fund", Ro);
    row("CUR_PREMIUM", (c || b) ? Edit : k ? Hidden : Ro);
    row("Kotirovka", c ? Edit : Ro);
    row("Act", Ro);
    if (b || k) {
        row("PriceOffer", Hidden);
        g->setRowReadOnly(QStringLiteral("PriceOffer"), false);
    } else {
        row("PriceOffer", Hidden);
    }
    row("PriceStep", q ? Hidden : Shown);
    for (const char* f : {"IdUslPost", "DeliveryCondition", "UslOpl", "DeliveryPeriod"}) row(f, k ? Edit : Ro);
    row("Location", (b || k) ? Edit : Ro);
    if (b || i || q) row("Valuta", Ro);
    if (k) row("Valuta", single && reversed ? Edit : Ro);
    row("CountryFirmMade", (b || k) ? Edit : Hidden);
    for (const char* f : {"SIZEGOOD", "OKSMT_MADE"}) {
        if (b) row(f, Hidden);
        if (k && single && reversed) row(f, Hidden);
        if (i || q) row(f, Shown);
    }
    for (const char* f : {"StartPrice", "CurPrice"}) row(f, k ? Hidden : Shown);
    row("AddGoodInfo", k ? Edit : Hidden);
    // The rows no mode edits stay read-only.
    for (const char* f : {"NumLot", "NameGood", "CodeTNVED", "ValKotirovka", "LotValue", "EdIzm", "StartPrice",
                          "CurPrice", "SumAct", "PriceStep", "SIZEGOOD", "OKSMT_MADE", "AddInformation", "OKRB"})
        g->setRowReadOnly(F(f), true);
    // Must follow the loop above, which closes this row along with the others; only a
    // counter-demand opens it again.
    g->setRowReadOnly(QStringLiteral("AddInformation"), !k);

    ui->btnEditDemandInfo->setVisible(c || b || k);
    ui->btnEditDemandInfo->setText(ConfirmText(m));

    goods("LotValue", nullptr, k ? Edit : Ro);
    if (c) goods("Premium", "Текущая премия/скидка (%)", Ro);
    if (b) goods("Premium", "Премия/скидка (%) предложения", Ro);
    if (k) goods("Premium", "Премия/скидка (%) предложения", Edit);
    if (i || q) goods("Premium", "Текущая премия/скидка (%)", Ro);
    if (c) goods("PremiumAlter", nullptr, Hidden);
    if (b || k) goods("PremiumAlter", "Текущая премия/скидка (%)", Shown);
    if (i) goods("PremiumAlter", "Премия/скидка (%) предложения", Hidden);
    if (q) goods("PremiumAlter", "Встречная премия/скидка (%)", Shown);
    if (c || i) goods("CurPriceAlter", "Цена (без НДС) предложения", Hidden);
    if (b || k) goods("CurPriceAlter", "Текущая цена (без НДС)", Shown);
    if (q) goods("CurPriceAlter", "Встречная цена (без НДС)", Shown);
    goods("CurPrice", (b || k) ? "Цена (без НДС) предложения" : "Текущая цена (без НДС)", Keep);
    goods("LotValueAlter", nullptr, q ? Shown : Hidden);
    goods("PriceOffer", nullptr, Hidden);
    goods("StartPrice1", nullptr, Hidden);
    goods("CostWithAct", (b || k) ? "Стоимость предложения (с учётом НДС)" : "Стоимость (с учётом НДС)", Keep);
    // Quantity and premium are left out on purpose: they are the only goods columns some mode
    // opens, and their state was set just above.
    for (const char* f : {"NumLot", "NameGood", "marka", "SizeGood", "Standart", "LotValueAlter", "PremiumAlter",
                          "StartPrice1", "PriceOffer", "CurPriceAlter", "CurPrice", "SumAct", "CostWithAct"})
        FGoodsModel->setFieldReadOnly(F(f), true);
    if (c || k) FDataModule->pricing().AttachPremiumHandler(true);
    if (b) FDataModule->pricing().AttachPremiumHandler(false);
    // Comes after the general layout, because it overrides the rows and the premium column that a
    // correction opened or closed. In the other modes the confirm button depends on the lock
    // alone.
    if (c) SetOwnDemandEditing(FocusedIsOwn());
    else ui->btnEditDemandInfo->setEnabled(!FLocked);
    g->refresh();
    ui->GridCombinedDemands->viewport()->update();
}

// Opens or closes a correction according to whether the focused demand belongs to the trader.
// FOwnEditing is kept because LockInterface needs it when it enables the confirm button again, and
// because the confirming method refuses a correction without it.
void TDemandsFrame::SetOwnDemandEditing(bool own) {
    FOwnEditing = own;
    ui->btnEditDemandInfo->setEnabled(own && !FLocked);
    FGoodsModel->setFieldEnabled(QStringLiteral("Premium"), own);
    FGoodsModel->setFieldReadOnly(QStringLiteral("Premium"), !own);
    for (const char* f : {"CUR_PREMIUM", "Kotirovka"}) {
        FGridDemandInfo->setRowEnabled(F(f), own);
        FGridDemandInfo->setRowReadOnly(F(f), !own);
    }
    FGridDemandInfo->setRowReadOnly(QStringLiteral("Location"), true);
    FGridDemandInfo->refresh();
}

// One step of the premium row (the correction's premium step, the bids' offer step) or of the offer row.
double TDemandsFrame::StepRow(int steps, bool offerRow) {
    // Only the sign of steps gives the direction; its size gives the number of rounds. Each step
    // goes separately through the pricing unit, so the limits are tested against the offer as the
    // previous step left it, and the stepping ends as soon as one would be broken.
    MemTable& d = FDataModule->cdsDemandInfo;
    const int dir = steps > 0 ? 1 : -1;
    guarded([&] {
        FGridDemandInfo->editModel()->post(); // the stepping editor stays open
        for (int n = 0; n < std::abs(steps); ++n) {
            const bool correction = FPrButton == mode::Correction && !offerRow;
            if (!correction && FOfferMin > 0) {
                // The offer stays within its editor's limits: one price step of the lot, and the upper one.
                const double offer = LotOfferValue();
                // With a lowest offer of 3.6, an offer of 7.2 may still go down to 3.6, but one of
                // 5 may not, as 1.4 would remain. With an upper limit of 100, an offer of 97
                // cannot rise to 100.6. An upper limit of 0 means there is none.
                if (dir < 0 && offer - FOfferMin < FOfferMin - 1e-9) break;
                if (dir > 0 && FOfferMax > 0 && offer + FOfferMin > FOfferMax + 1e-9) break;
            }
            if (correction) FDataModule->StepPremium(dir, PanelAct());
            else FDataModule->StepOffer(dir, PanelAct());
        }
    });
    FGridDemandInfo->refresh();
    ui->GridCombinedDemands->viewport()->update();
    // Returned to the stepping editor, which belongs to one of two rows: the offer for the offer
    // row, and the premium, read from its text, for the other.
    return offerRow ? d.asFloat(QStringLiteral("PriceOffer")) : demands::TextNumber(d.asString(QStringLiteral("CUR_PREMIUM")));
}

// Checks a quantity typed into the panel or the goods grid and passes it to the pricing unit.
// False means that the entry was refused and a message shown. Zero is accepted here; a lot of zero
// is stopped later, when a correction or counter-demand is confirmed.
bool TDemandsFrame::EnterQuantity(const QModelIndex& index, const QVariant& value, bool goods) {
    bool ok = false;
    const double v = demands::TextNumber(value.toString(), &ok);
    if (!ok || v < 0) {
        ShowError(QStringLiteral("Количество должно быть числом"));
        return false;
    }
    if (goods) {
        const int row = index.row();
        MemTable& g = FDataModule->cdsCombinedDemands;
        const double most = g.rowAt(row).asFloat(g.fieldIndex(QStringLiteral("LotValueBase")));
        // The limit applies only if the row carries one above zero. The small tolerance lets the
        // exact maximum pass when floating-point rounding makes it look slightly too large.
        if (most > 0 && v > most + 1e-9) {
            ShowError(QStringLiteral("Количество товара больше допустимого"));
            return false;
        }
        g.moveTo(row);
        FDataModule->pricing().SetGoodLotValue(v);
    } else {
        // FQuantityMax is taken from the demand in SetPriceStep. Until that has set it above zero,
        // no upper limit applies.
        if (FQuantityMax > 0 && v > FQuantityMax + 1e-9) {
            ShowError(QStringLiteral("Объём лота не может быть больше ") + quantityText({}, 0, FQuantityMax));
            return false;
        }
        FDataModule->pricing().SetDemandLotValue(v);
    }
    return true;
}

// Called by the data module when details have arrived and, with the last argument false, after a
// change of prices. It derives the limits of the offer, completes what the mode needs and
// preselects client and branch. A price operation run in here may lead back into this method, so
// steps meant for new details alone must test that argument.
void TDemandsFrame::SetPriceStep(double AStep, const QString& AActValue, const QString& ACurrency,
                                 bool ANeedRefreshDemandInfo) {
    MemTable& d = FDataModule->cdsDemandInfo;
    if (!d.hasCurrent()) return;
    try {
        const bool reversed = SessionType() == trading::SessionType::Reversed;
        bool vatOk = false;
        double vat = demands::TextNumber(AActValue, &vatOk);
        // The rate may be the wording for "no VAT" or empty. Both are no numbers and count as a
        // rate of zero.
        if (!vatOk) vat = 0;
        const int autoDirection = reversed ? -1 : 1;
        if (AStep != 0) {
            const MemTable& g = FDataModule->cdsCombinedDemands;
            const int fLot = g.fieldIndex(QStringLiteral("LotValue"));
            long double sum = 0;
            for (int i = 0; i < g.rowCount(); ++i) {
                // Adds up what one price step means for the whole lot, good by good and with VAT,
                // rounding each part to the currency. A step of 0.1 on quantities 10 and 20 at 20
                // % gives 1 + 0.2 and 2 + 0.4, so 3.6 is both the size of a step and the lowest
                // offer. A step of 0 keeps the previous limit.
                const long double net = RoundToCurrency(ACurrency, AStep * g.rowAt(i).asFloat(fLot));
                sum += net + RoundToCurrency(ACurrency, RoundToCurrency(ACurrency, AStep * g.rowAt(i).asFloat(fLot) * vat / 100));
            }
            FOfferMin = double(sum);
        }
        FQuantityMax = d.asFloat(QStringLiteral("LotValue"));
        auto setDemand = [&](const QString& field, const QVariant& v) {
            d.edit();
            d.setValue(field, v);
            d.post();
        };
        if (FPrButton == mode::PurchaseBid) {
            FOfferMax = 0;
            // A repricing calls here too: only new details step the offer above the leading bid.
            if (ANeedRefreshDemandInfo && FDataModule->cdsDemands.hasCurrent() &&
                FDataModule->cdsDemands.asInteger(QStringLiteral("BuyCount")) > 0) {
                FDataModule->StepOffer(autoDirection, PanelAct());
                FDataModule->RecalcPrices(false, PanelAct());
            }
            if (reversed) {
                FOfferMax = LotOfferValue();
                FGridDemandInfo->setRowReadOnly(QStringLiteral("Act"), false);
                setDemand(QStringLiteral("CountryFirmMade"), FDataModule->cdsCountryFirmMade.value(QStringLiteral("CountryFirmMade")));
            }
            FDataModule->SaveMaxCurPrice();
            if (reversed && !demands::VatIsNumber(d.asString(QStringLiteral("BaseActValue")))) {
                FDataModule->SetMaxCost(PanelAct());
                FDataModule->SetNewPrice();
            }
        } else if (FPrButton == mode::CounterDemand) {
            FOfferMax = 0;
            if (reversed) {
                FOfferMin = 0;
                FGridDemandInfo->setRowReadOnly(QStringLiteral("Act"), false);
            }
        } else if (FPrButton == mode::CounterDemandQueue) {
            MarkAlterDifferences();
        }
        if (TradeDirection == trading::Direction::Buyer) {
            // Only a demand without a client gets the trader's current one and the first maker; a
            // client that came with the details is kept. The branches are filtered in either case,
            // so the list matches the client shown.
            const QString client = d.asString(QStringLiteral("IdClient"));
            if (client == u"0" || client.isEmpty()) {
                const QString code = FGlobal->cdsTraderClients.hasCurrent()
                                         ? FGlobal->cdsTraderClients.asString(QStringLiteral("CodeClient"))
                                         : QString();
                if (!code.isEmpty()) setDemand(QStringLiteral("IdClient"), code);
                if (FDataModule->cdsCountryFirmMade.hasCurrent())
                    setDemand(QStringLiteral("CountryFirmMade"),
                              FDataModule->cdsCountryFirmMade.value(QStringLiteral("CountryFirmMade")));
            }
            FilterBranchesByClient(d.asString(QStringLiteral("IdClient")), false);
        }
        FOldPrice = LotOfferValue();
        if (ANeedRefreshDemandInfo) FDataModule->SaveInfoDemand();
    } catch (const std::exception& e) {
        // Not HandleDemandsError, since that would unlock the screen and report a result, although
        // a submission may still be waiting for its details.
        ShowStandardError(e); // the screen stays as it is (locked or not)
    }
    FGridDemandInfo->refresh();
    ui->GridCombinedDemands->viewport()->update();
}

// Narrows the shared branch table to one client. The filter stays on the table, so the panel's
// branch list offers only that client's branches until the next call.
void TDemandsFrame::FilterBranchesByClient(const QString& code, bool force) {
    MemTable& b = FGlobal->cdsClientBranches;
    const int fClient = b.findField(QStringLiteral("CodeClient"));
    if (fClient < 0) return;
    b.setFilter([fClient, code](const RowView& r) { return r.asString(fClient) == code; });
    b.first();
    MemTable& d = FDataModule->cdsDemandInfo;
    const qint64 branch = b.hasCurrent() ? b.asInteger(QStringLiteral("BranchID")) : 0;
    // With force the first branch replaces the present one, and 0 is written if the client has
    // none; that is right after a new choice of client, whose old branch no longer fits. Without
    // force only an unset branch is filled, so the one that came with the details is kept.
    if (d.hasCurrent() && (force || (d.asInteger(QStringLiteral("BranchID")) == 0 && branch != 0))) {
        d.edit();
        d.setValue(QStringLiteral("BranchID"), branch);
        d.post();
    }
    FGridDemandInfo->refresh();
}

void TDemandsFrame::ChangeClient(const QString& code) {
    // Posting first matters because the steps below read the client from the table and write to
    // the same row.
    FGridDemandInfo->editModel()->post(); // from the list's entry: its editor is still open
    FilterBranchesByClient(code, true);
    FDataModule->GetCountryFirmMadeToclient();
    FGridDemandInfo->refresh();
}

// Finishes a change of VAT or currency. In the capped case the prices are set to their maximum and
// recalculated, and the resulting offer becomes both the upper limit and the reference price;
// otherwise a purchase bid only takes over its new upper limit. The limit must be read after the
// recalculation, or it would belong to the old rate or currency.
void TDemandsFrame::ShowCapped(bool capped) {
    if (capped) {
        FDataModule->SetMaxCurPrice();
        FDataModule->RecalcPrices(false, PanelAct());
        FDataModule->SetMaxCost(PanelAct());
        FOfferMax = LotOfferValue();
        FOldPrice = LotOfferValue();
    } else if (FPrButton == mode::PurchaseBid) {
        FOfferMax = LotOfferValue();
    }
    FDataModule->SetNewPrice();
}

void TDemandsFrame::ChangeAct(const QVariant& act) {
    MemTable& d = FDataModule->cdsDemandInfo;
    FGridDemandInfo->editModel()->post();
    // The id and its text are written in one edit, because the pricing reads the rate from
    // ActValue while the panel's row shows Act. Written apart, they could disagree during a
    // recalculation.
    d.edit();
    d.setValue(QStringLiteral("Act"), act);
    d.setValue(QStringLiteral("ActValue"), GetActValue(act));
    d.post();
    const bool capped = FPrButton == mode::PurchaseBid && !demands::VatIsNumber(d.asString(QStringLiteral("BaseActValue")));
    FDataModule->RecalcPrices(false, GetActValue(act));
    ShowCapped(capped);
    FGridDemandInfo->refresh();
}

void TDemandsFrame::ChangeCurrency(const QString& name) {
    // A repeated choice must not convert the prices a second time.
    if (name == LastCurrencyName()) return;
    MemTable& d = FDataModule->cdsDemandInfo;
    MemTable& cur = FDataModule->cdsCurrency;
    FGridDemandInfo->editModel()->post();
    const int row = cur.find({cur.fieldIndex(QStringLiteral("NAME_VAL"))}, {name});
    if (row < 0) return ShowError(QStringLiteral("Валюта «") + name + QStringLiteral("» не найдена"));
    const QString id = cur.rowAt(row).asString(cur.fieldIndex(QStringLiteral("ID")));
    d.edit();
    d.setValue(QStringLiteral("Valuta"), name);
    d.post();
    // The amounts are converted from the currency of the quotation into the chosen one, with the
    // premium applied, and only then recalculated with VAT. ConveetVal takes ids, which is why the
    // name was looked up in the table first.
    FDataModule->ConveetVal(d.asString(QStringLiteral("CODEVALKOTIROVKA")), id,
                            demands::TextNumber(d.asString(QStringLiteral("Kotirovka"))),
                            demands::TextNumber(d.asString(QStringLiteral("CUR_PREMIUM"))));
    FDataModule->RecalcPrices(false, PanelAct());
    ShowCapped(FPrButton == mode::PurchaseBid && !demands::VatIsNumber(d.asString(QStringLiteral("BaseActValue"))));
    // Remembered last: if the conversion throws, the name is not recorded, and choosing the same
    // currency again repeats the attempt.
    LastCurrencyName() = name;
    FGridDemandInfo->refresh();
}

void TDemandsFrame::OpenPaymentCondition() {
    if (!EditPaymentCondition) return;
    // The editor works on a copy, and the module's condition is replaced only if it was accepted.
    // SetPaymentCondition then brings the table in line with the stored condition, whether or not
    // it changed. OpenDeliveryPeriod follows the same pattern.
    TPaymentCondition pc = FDataModule->FPaymentCondition;
    if (EditPaymentCondition(this, pc)) FDataModule->FPaymentCondition = pc;
    guarded([&] { FDataModule->SetPaymentCondition(); });
    FGridDemandInfo->refresh();
}

void TDemandsFrame::OpenDeliveryPeriod() {
    if (!EditDeliveryPeriod) return;
    TDeliveryPeriod dp = FDataModule->FDeliveryPeriod;
    if (EditDeliveryPeriod(this, dp)) FDataModule->FDeliveryPeriod = dp;
    guarded([&] { FDataModule->SetDeliveryPeriod(); });
    FGridDemandInfo->refresh();
}

// Compares the selected counter-demand with the demand shown and collects the fields that differ;
// AlterRowStyle colours them. It starts from an empty set, so nothing is marked if either table
// has no current row. Callers must have moved the cursor of the counter-demand table first.
void TDemandsFrame::MarkAlterDifferences() {
    FAlterDifferences.clear();
    const MemTable& a = FDataModule->cdsAlterDemands;
    const MemTable& d = FDataModule->cdsDemandInfo;
    if (a.hasCurrent() && d.hasCurrent()) {
        auto num = [](const MemTable& t, const char* f) { return t.asFloat(F(f)); };
        auto txt = [](const MemTable& t, const char* f) { return t.asString(F(f)).trimmed(); };
        for (const char* f : {"LotValue", "Cost", "CurPrice"})
            if (std::abs(num(a, f) - num(d, f)) > 1e-9) FAlterDifferences.insert(F(f).toLower());
        for (const char* f : {"Valuta", "UslOpl", "DeliveryPeriod", "Location", "AddInformation"})
            if (txt(a, f) != txt(d, f)) FAlterDifferences.insert(F(f).toLower());
        // The rates are compared by their text but marked on the row "Act", since that is the one
        // the grid shows; the rate text has no row of its own.
        if (txt(a, "ActValue") != txt(d, "ActValue")) FAlterDifferences.insert(QStringLiteral("act"));
        // The two tables name the premium differently and hold it as text. Comparing numbers keeps
        // two spellings of one value, differing only in trailing zeros, from being marked.
        if (std::abs(demands::TextNumber(txt(a, "premium")) - demands::TextNumber(txt(d, "CUR_PREMIUM"))) > 1e-9)
            FAlterDifferences.insert(QStringLiteral("premium"));
        // The standard term and its free text describe one condition, so a difference in either
        // marks both rows.
        if (txt(a, "IdUslPost") != txt(d, "IdUslPost") || txt(a, "DeliveryCondition") != txt(d, "DeliveryCondition")) {
            FAlterDifferences.insert(QStringLiteral("iduslpost"));
            FAlterDifferences.insert(QStringLiteral("deliverycondition"));
        }
        MemTable& g = FDataModule->cdsCombinedDemands;
        if (g.hasCurrent()) {
            g.edit();
            // Copies the counter-demand's premium into the current goods row, where the queue mode
            // shows it beside the demand's own. The edit model has to be told, because the write
            // goes straight to the table.
            g.setValue(QStringLiteral("PremiumAlter"), a.asString(QStringLiteral("premium")));
            g.post();
            FGoodsModel->valuesChanged();
        }
    }
    FGridDemandInfoAlter->refresh();
}

void TDemandsFrame::DeleteAlterDemand() {
    if (!FDialogs.Question(QStringLiteral("Заявки"), QStringLiteral("Снять встречную заявку"))) return;
    // The withdrawal raises the server's error to its caller, so guarded is what turns a refusal
    // into a message here.
    guarded([&] { FDataModule->DelAlterDemand(); });
}

// ---------------------------------------------------------------------------------------------------
// confirming

void TDemandsFrame::btnEditDemandInfoClick() {
    // Confirms the panel: takes over open editors, checks the entries for the mode and submits.
    // The first failed check shows its message and ends the method before anything is sent, so the
    // order of the checks decides which message the trader sees. Enter in keyPressEvent leads here
    // as well as the button.
    if (FLocked || !FDataModule->cdsDemandInfo.hasCurrent()) return;
    // Both grids are posted before any value is read; otherwise a figure still standing in an open
    // editor would be missing from the checks and from the submission.
    FGridDemandInfo->post();
    FGoodsModel->post();
    if (!PeriodActive()) return ShowError(QStringLiteral("Период не активен"));
    const int m = FPrButton;
    if (m != mode::Correction && m != mode::PurchaseBid && m != mode::CounterDemand) return;
    if (m == mode::Correction && !FOwnEditing) return; // another trader's demand is never corrected
    MemTable& d = FDataModule->cdsDemandInfo;
    const bool reversed = SessionType() == trading::SessionType::Reversed;
    const double premium = demands::TextNumber(d.asString(QStringLiteral("CUR_PREMIUM")));
    const double lotValue = d.asFloat(QStringLiteral("LotValue"));
    const double offer = LotOfferValue();
    const QString country = d.asString(QStringLiteral("CountryFirmMade")).trimmed();
    const QString place = d.asString(QStringLiteral("Location")).trimmed();
    QString lotMessage;
    switch (m) {
    case mode::Correction: {
        FDataModule->pricing().AttachPremiumHandler(true);
        const double kotirovka = demands::TextNumber(d.asString(QStringLiteral("Kotirovka")));
        if (kotirovka >= 2000000000) return ShowError(QStringLiteral("Значение \"Котировка\" превышает допустимое значение"));
        if (kotirovka <= 0) return ShowError(QStringLiteral("Значение \"Котировка\" должно быть больше 0"));
        // The price checks need valid inputs, so quotation, premium and quantity are tested before
        // the comparison with the saved demand and the check of the single goods.
        if (outsidePremium(premium)) return ShowError(kPremiumMessage);
        if (lotValue <= 0) return ShowError(kLotValueMessage);
        if (d.asFloat(QStringLiteral("CurPrice")) <= 0)
            return ShowError(QStringLiteral("Стоимость лота не может быть отрицательной либо нулевой"));
        if (!FDataModule->CheckDemandBeforAdd(mode::Correction)) return ShowError(kUnchanged);
        if (!FDataModule->CheckLotValueByGoods(QStringLiteral("CurPrice"), QStringLiteral("Цена"), lotMessage))
            return ShowError(lotMessage);
        break;
    }
    case mode::PurchaseBid:
        FDataModule->pricing().AttachPremiumHandler(false);
        if (!reversed) {
            // An ordinary bid must not fall below the reference price and a reversed one, in the
            // case tested below, must not rise above it. Despite the message, an equal offer
            // passes; the tolerance only absorbs rounding noise.
            if (offer < FOldPrice - 1e-9) return ShowError(QStringLiteral("Цена должна быть больше текущей"));
        } else {
            if (country.isEmpty()) return ShowError(QStringLiteral("Заполните поле Страна и производитель"));
            if (place.isEmpty() || place == u"-") return ShowError(QStringLiteral("Заполните Местонахождение "));
            if (outsidePremium(premium)) return ShowError(kPremiumMessage);
            if (!demands::VatIsNumber(d.asString(QStringLiteral("BaseActValue"))) && offer > FOldPrice + 1e-9)
                return ShowError(QStringLiteral("Цена должна быть меньше текущей"));
        }
        break;
    case mode::CounterDemand: {
        if (country.isEmpty()) return ShowError(QStringLiteral("Заполните поле Страна и производитель"));
        if (place.isEmpty() || place == u"-") return ShowError(QStringLiteral("Заполните Местонахождение "));
        // The panel's premium row is hidden for a counter-demand, where the premium is entered per
        // good, so the current goods row is checked instead.
        if (outsidePremium(demands::TextNumber(FDataModule->cdsCombinedDemands.asString(QStringLiteral("Premium")))))
            return ShowError(kPremiumMessage);
        FDataModule->pricing().AttachPremiumHandler(true);
        if (lotValue <= 0) return ShowError(kLotValueMessage);
        if (offer <= 0) return ShowError(QStringLiteral("Цена предложения не может быть отрицательной либо нулевой"));
        if (!FDataModule->CheckDemandBeforAdd(mode::CounterDemand)) return ShowError(kUnchanged);
        if (!FDataModule->ChechDemandOnNull()) return ShowError(QStringLiteral("Поля должны быть заполнеными"));
        if (!FDataModule->CheckLotValueByGoods(QStringLiteral("CurPrice"), QStringLiteral("Цена"), lotMessage))
            return ShowError(lotMessage);
        break;
    }
    default: return;
    }
    // Set before sending, because the screen may be unlocked while the call is still running.
    // While FSubmitting is true, LockInterface only notes the unlocking in FUnlockedInSubmit, and
    // the report waits until the outcome is known.
    FMessage = m;
    FSubmitting = true;
    FUnlockedInSubmit = false;
    demands::TSubmitOutcome outcome = demands::TSubmitOutcome::NotSent;
    const QString act = PanelAct();
    try {
        if (m == mode::Correction) outcome = FDataModule->UpdateEditDemand(act);
        else if (m == mode::PurchaseBid) outcome = FDataModule->UpdateAddDemand(act);
        else outcome = FDataModule->UpdateAddAlterDemand(act);
    } catch (const std::exception& e) {
        // Cleared before the error is handled, so that HandleDemandsError unlocks the screen at
        // once instead of postponing it as during a running call.
        FSubmitting = false;
        HandleDemandsError(e);
    }
    FSubmitting = false;
    // Only a demand the exchange took is reported as accepted.
    if (outcome != demands::TSubmitOutcome::Sent) FMessage = 0;
    if (m == mode::PurchaseBid) FDataModule->pricing().AttachPremiumHandler(false);
    // Makes up for the postponed unlocking, now that FMessage holds the final result. If nothing
    // asked for it during the call, the screen stays locked until the details of the submitted
    // demand arrive and the data module unlocks it.
    if (FUnlockedInSubmit) {
        FUnlockedInSubmit = false;
        LockInterface(false);
    }
}

// Locks or unlocks the panel and the action buttons; the data module calls it around a submission.
// Unlocking is also the moment of the report: the main window gets WM_DEMAND_RESULT with the
// submitted mode, or with 0 if nothing was accepted.
void TDemandsFrame::LockInterface(bool lock) {
    FLocked = lock;
    FGridDemandInfo->setEnabled(!lock);
    // Unlocking must not open the confirm button for a correction of another trader's demand, so
    // the rule of SetOwnDemandEditing is applied here again.
    ui->btnEditDemandInfo->setEnabled(!lock && !(FPrButton == mode::Correction && !FOwnEditing));
    for (QPushButton* b : {ui->btnCloseInfo, ui->btnCloseAlter, ui->btnEditDemand, ui->btnAddDemand,
                           ui->btnAddAlterDemand, ui->btnInfoDemand, ui->btnCrossDemand, ui->cxBtnDelAlter})
        b->setEnabled(!lock);
    if (lock) return;
    if (FSubmitting) {
        FUnlockedInSubmit = true; // reported when the sending operation has told its outcome
        return;
    }
    // Posted rather than shown here, so the main window reacts after this method has finished.
    if (FContext.MainWindow) postMessage(FContext.MainWindow, WM_DEMAND_RESULT, FMessage);
    FMessage = 0; // one report per submission
}

void TDemandsFrame::ShowError(const QString& text) { FDialogs.Error(kError, text); }

void TDemandsFrame::ShowStandardError(const std::exception& error) {
    FDialogs.Error(FGlobal && FGlobal->AppSettings ? FGlobal->AppSettings->AppCaption() : kError,
                   QString::fromUtf8(error.what()));
}

// The common end of errors from the workers, the price operations and the guarded actions. A lost
// connection goes to the main window's handler if there is one; anything else is shown, and a
// fault reported by the server is also posted to the main window. FMessage is cleared before the
// unlocking, so that no acceptance is reported.
void TDemandsFrame::HandleDemandsError(const std::exception& error) {
    if (dynamic_cast<const soap::TransportError*>(&error) && FContext.ErrorHandler) {
        FContext.ErrorHandler(error); // the main window opens its retry window once
    } else {
        if (dynamic_cast<const soap::RemoteError*>(&error) && FContext.MainWindow)
            postMessage(FContext.MainWindow, WM_SERVER_FAULT, 0);
        ShowError(QString::fromUtf8(error.what()));
    }
    FMessage = 0;
    // An error reported from inside a running submission must not unlock yet. The request is
    // noted, and btnEditDemandInfoClick carries it out after the call has returned.
    if (FSubmitting) {
        FLocked = false;
        FUnlockedInSubmit = true;
    }
    LockInterface(false);
}

// ---------------------------------------------------------------------------------------------------
// the main window's messages

void TDemandsFrame::ApplyPeriodState() {
    // Adapts the screen to the period and may be called repeatedly. The type is compared with the
    // one seen last, so the panel is closed only when the period type really changes and a plain
    // refresh does not disturb an entry.
    const int type = PeriodType();
    if (type != FCurIdPeriodState) CloseInfoPanel();
    if (PeriodActive()) {
        if (!FCountdown->isActive()) FCountdown->start();
    } else {
        // A period that is not active keeps its remaining times, so the ticking stops instead of
        // counting on.
        FCountdown->stop();
    }
    enum B { Off, On, Keep };
    // One flag per button in the order correct, bid, counter-demand, withdraw, information, queue.
    // A buyer in the second period gets bid, counter-demand, information and queue; a seller in
    // the first gets correct and information. An unknown period or direction leaves everything
    // off.
    struct Row { B edit, add, alter, del, info, queue; };
    const bool buyer = TradeDirection == trading::Direction::Buyer;
    Row r{Off, Off, Off, Off, Off, Off};
    bool hideCounter = false;
    if (buyer) {
        switch (type) {
        case trading::PeriodType::First: r = {Off, Off, Off, Off, On, Off}; hideCounter = true; break;
        case trading::PeriodType::Second: r = {Off, On, On, Keep, On, On}; break;
        case trading::PeriodType::Third: r = {Off, Off, Off, Off, On, Off}; break;
        case trading::PeriodType::Fourth: r = {Off, On, Off, Off, On, Off}; hideCounter = true; break;
        default: break;
        }
    } else if (TradeDirection == trading::Direction::Seller) {
        switch (type) {
        case trading::PeriodType::First: r = {On, Off, Off, Off, On, Off}; hideCounter = true; break;
        case trading::PeriodType::Second: r = {Off, Off, Off, Off, On, On}; break;
        case trading::PeriodType::Third: r = {Off, Off, Off, Off, Off, Off}; break;
        case trading::PeriodType::Fourth: r = {Off, Off, Off, Off, On, Off}; hideCounter = true; break;
        default: break;
        }
    }
    auto set = [](QPushButton* b, B s) {
        // Keep leaves the visibility alone. It is used for the withdraw button, which
        // SetupInfoPanel shows or hides with the queue mode.
        if (s != Keep) b->setVisible(s == On);
    };
    set(ui->btnEditDemand, r.edit);
    set(ui->btnAddDemand, r.add);
    set(ui->btnAddAlterDemand, r.alter);
    set(ui->cxBtnDelAlter, r.del);
    set(ui->btnInfoDemand, r.info);
    set(ui->btnCrossDemand, r.queue);
    if (hideCounter) ShowAlterPanel(false);
    // Only a buyer who has already used the panel needs this. In the second and fourth periods the
    // funds row belongs to the purchase bid of an ordinary session, matching what ActionButton
    // sets for that mode.
    if (buyer && FPrButton != mode::None) {
        const bool ordinary = SessionType() == trading::SessionType::Ordinary;
        switch (type) {
        case trading::PeriodType::First: SetFundsRowVisible(!ordinary); break;
        case trading::PeriodType::Second:
        case trading::PeriodType::Fourth: SetFundsRowVisible(FPrButton == mode::PurchaseBid && ordinary); break;
        case trading::PeriodType::Third: SetFundsRowVisible(false); break;
        default: break;
        }
    }
    FCurIdPeriodState = type;
}

void TDemandsFrame::refresh(qintptr) {
    if (!FDataModule) return;
    ApplyPeriodState();
    // Asks for the page the trader is on; before the first request the number may still be 0, and
    // the lower bound turns it into page 1. The answer arrives later through RefreshInterface.
    guarded([&] { FDataModule->UpdateDemands(std::max(1, FDataModule->FrameNum())); });
}

void TDemandsFrame::clear() {
    // The module calls RefreshInterface itself after clearing, so the counters and paging buttons
    // need no extra update here.
    if (FDataModule) FDataModule->ClearAllDataSets();
}

// ---------------------------------------------------------------------------------------------------
// keyboard and mouse

bool TDemandsFrame::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ui->GridDemands->viewport() && event->type() == QEvent::Wheel) {
        // The wheel moves the focus one row, as the list's users expect.
        const auto* wheel = static_cast<QWheelEvent*>(event);
        // Only the direction of the turn counts, so a fast turn still moves one row per event.
        // With row 5 focused, turning down gives 6 and turning up gives 4; at either end of the
        // list the row stays the same and nothing is selected.
        const int dy = wheel->angleDelta().y();
        QTableView* g = ui->GridDemands;
        const int row = g->currentIndex().isValid() ? g->currentIndex().row() : -1;
        const int to = std::clamp(row + (dy < 0 ? 1 : dy > 0 ? -1 : 0), 0, g->model()->rowCount() - 1);
        if (to >= 0 && to != row) FDataModule->dsDemands.selectRow(g->selectionModel(), to);
        // Reports the event as handled, which keeps the view from scrolling by itself in addition
        // to the moved focus.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// With the panel open, Enter confirms and Escape closes. Escape is ignored here while the screen
// is locked, because closing would clear the details of a demand that is being submitted.
void TDemandsFrame::keyPressEvent(QKeyEvent* event) {
    if (InfoPanelOpen() && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        // Calls the method directly, so the button's state has to be tested first; a hidden or
        // disabled button means that the mode, the owner or the lock forbids confirming. Enter is
        // accepted either way and does not travel on to the parent.
        if (ui->btnEditDemandInfo->isVisible() && ui->btnEditDemandInfo->isEnabled()) btnEditDemandInfoClick();
        event->accept();
        return;
    }
    if (InfoPanelOpen() && event->key() == Qt::Key_Escape && !FLocked) {
        CloseInfoPanel();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}
