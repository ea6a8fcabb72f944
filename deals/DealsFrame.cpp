/*
 * Shows the session's deals in a grid, with their count and totals, a side panel for one deal's
 * details and goods, and a command that writes notices. The constructor only builds widgets;
 * InitialisationFrame creates the data module, binds its models to the grids and passes it
 * callbacks, and until then the actions that need data do nothing. A user's choice or a refresh
 * goes through RequestDeals to the data module, whose callbacks come back to RefreshInterface and
 * RefreshDealInfo. The selected row links the parts: it colours the grid, decides which deal the
 * panel asks for and is what a single notice covers.
 */
#include "deals/DealsFrame.h"

#include "ui_DealsFrame.h"

#include "base/AppSettings.h"
#include "base/Globals.h"
#include "base/Utility.h"
#include "core/ErrorForm.h"
#include "core/GlobalDataModule.h"
#include "core/WindowMessages.h"
#include "platform/Shell.h"
#include "server/TradingCodes.h"
#include "soap/Errors.h"
#include "widgets/Alerts.h"
#include "widgets/ChangeHighlight.h"
#include "widgets/StaleMark.h"

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QSettings>
#include <QStyledItemDelegate>
#include <QWheelEvent>

using vemlo::MemTable;
using vemlo::MemTableModel;
using vemlo::RowView;

namespace {

const QString kAskCaption = QStringLiteral("Сделки");
const QString kAskAllDeals = QStringLiteral("Сформировать информацию по всем совершенным биржевым сделкам?");
const QString kAskOpen = QStringLiteral("Загружать Microsoft Excel?");
const QString kNoData = QStringLiteral("<Нет данных для отображения>");
constexpr int kLayoutVersion = 1;

// Colours of the deals grid.
const QColor kRowBack(0xC0, 0xC0, 0xC0), kRowText(0x36, 0x36, 0x36);
const QColor kOwnBack(0xEE, 0xEE, 0xEE), kOwnText(0x2E, 0x77, 0x1C);
const QColor kFocusBack(0x0A, 0x24, 0x6A), kFocusText(Qt::white), kOwnFocusText(0xFF, 0xFF, 0x80);
const QString kGridStyle = QStringLiteral(
    "QTableView { gridline-color: #D4D4D4; }"
    "QHeaderView::section { background-color: #696969; color: #F9D873; font-weight: bold; padding: 2px; "
    "border: 1px solid #4F4F4F; }");
const QString kAmountStyle =
    QStringLiteral("QLineEdit, QLabel#pnlDealsCount { background-color: #696969; color: #F9D873; font-weight: bold; }");
const QString kButtonStyle = QStringLiteral("QPushButton { background-color: #8F8F8F; }");

bool askInBox(const QString& question) {
    QMessageBox box(QMessageBox::Information, kAskCaption, question, QMessageBox::Yes | QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

// ",0.00" and ",0.####": groups of three, the given decimals (the optional ones trimmed).
QString number(double v, int decimals, bool optionalDecimals = false) {
    QString s = QLocale::system().toString(v, 'f', decimals);
    // The system locale supplies the group separators and the decimal point, so the trimming looks
    // for that locale's point. With four decimals 12.5 becomes 12.5000 and is cut to 12.5, while
    // 100 loses its zeros and then the bare point. The test on decimals keeps the zeros of a whole
    // number such as 100 from being cut to 1.
    if (optionalDecimals && decimals > 0) {
        const QChar point = QLocale::system().decimalPoint().front();
        while (s.endsWith(u'0'))
            s.chop(1);
        if (s.endsWith(point))
            s.chop(1);
    }
    return s;
}

MemTableModel::Formatter amount(int decimals, bool optional = false) {
    return [decimals, optional](const MemTable&, int, const QVariant& v) {
        bool ok = false;
        // A cell may hold a number or its text. Text that does not parse is shown unchanged rather
        // than as 0.
        const double d = v.typeId() == QMetaType::QString ? ParseSystemFloat(v.toString(), &ok) : v.toDouble(&ok);
        return ok ? number(d, decimals, optional) : v.toString();
    };
}

// The deals grid paints the model's own colours for the focused row too: the view's selection colours
// would hide whether the deal is the trader's.
class ModelColoursDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        // Cleared after the base call has filled in the model's colours; without the selected flag
        // the style paints those, and without the focus flag it draws no focus frame.
        option->state &= ~(QStyle::State_Selected | QStyle::State_HasFocus);
    }
};

// One line of the details table. Captions are UTF-8 and field names plain ASCII, which is why
// FillDetails converts them differently; a null caption2 lets the first value span the rest of the
// line.
struct DetailRow {
    const char* caption;
    const char* field;
    const char* caption2 = nullptr; // a second value on the same row
    const char* field2 = nullptr;
    bool money = false;             // ",0.00;-,0.00"
};
// The order here is the order on the screen. The fields are read by name from cdsDealInfo;
// FillDetails treats Act and LotValue specially by these names, so renaming them here would lose
// their formatting.
const DetailRow kDetailRows[] = {
    {"Лот №", "NumDeal"},
    {"Наименование", "NameGood"},
    {"Код ТНВЭД", "CodeTNVED"},
    {"Котировка", "Kotirovka", "Валюта котировки", "ValKotirovka"},
    {"Объём лота", "LotValue", "Ед. изм.", "EdIzm"},
    {"Стоимость (без НДС)", "PriceReal", nullptr, nullptr, true},
    {"Валюта заявки", "Valuta"},
    {"Ставка НДС", "Act"},
    {"Сумма НДС", "SumAct"},
    {"Стоимость (с уч. НДС)", "SumDeal", nullptr, nullptr, true},
    {"Производитель", "SizeGood"},
    {"Страна производителя", "oksmt_made"},
    {"Местонахождение", "Location"},
    {"Условия поставки", "DeliveryCondition"},
    {"Условия оплаты", "UslOpl"},
    {"Срок поставки", "DeliveryPeriod"},
    {"Доп. информация", "AddInformation"},
    {"ОКРБ 007-2012", "OKRB"},
    {"Источник финансирования", "NameFund"},
};

QTableWidgetItem* item(const QString& text, bool caption = false) {
    auto* it = new QTableWidgetItem(text);
    it->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    if (caption) {
        QFont f = it->font();
        f.setBold(true);
        it->setFont(f);
        it->setBackground(QColor(0xE4, 0xE4, 0xE4));
    }
    return it;
}

} // namespace

TDealsFrame::TDealsFrame(QWidget* parent, QString layoutFile)
    : QWidget(parent), ui(std::make_unique<Ui::TDealsFrame>()),
      FLayout(QStringLiteral("layout/deals"), kLayoutVersion, std::move(layoutFile)), FAsk(askInBox) {
    ui->setupUi(this);
    setStyleSheet(kAmountStyle);
    ui->btnDealInfo->setStyleSheet(kButtonStyle);
    ui->btnDealExcel->setStyleSheet(kButtonStyle);
    ui->grdDeals->setStyleSheet(kGridStyle);
    ui->grdGoods->setStyleSheet(kGridStyle);
    QFont bold = ui->lblInfoTitle->font();
    bold.setBold(true);
    ui->lblInfoTitle->setFont(bold);
    ui->pnlDealInfo->hide();
    FillCurrencyList();

    // The label lies on the viewport with no layout: eventFilter sizes it and RefreshInterface
    // shows or hides it, both finding it by this object name.
    auto* noData = new QLabel(kNoData, ui->grdDeals->viewport());
    noData->setObjectName(QStringLiteral("lblNoData"));
    noData->setAlignment(Qt::AlignCenter);
    ui->grdDeals->viewport()->installEventFilter(this);
    ui->cbUnit->view()->installEventFilter(this);

    connect(ui->btnDealInfo, &QPushButton::clicked, this, [this] { ToggleDealInfo(); });
    connect(ui->btnCloseInfo, &QToolButton::clicked, this, [this] { ToggleDealInfo(); });
    connect(ui->grdDeals, &QTableView::doubleClicked, this, [this] { ToggleDealInfo(); });
    connect(ui->btnDealExcel, &QPushButton::clicked, this, [this] { PrintDeals(); });
    // Only the trader's own choices ask again: the boxes also change when the lists are filled.
    connect(ui->cbCurrency, &QComboBox::activated, this, [this] {
        if (!FUnitListOpen)
            RequestDeals();
    });
    connect(ui->cbUnit, &QComboBox::activated, this, [this] { RequestDeals(); });
    connect(ui->cbDealsType, &QComboBox::activated, this, [this] { RequestDeals(); });
}

TDealsFrame::~TDealsFrame() {
    // Saved while the data module still lives: its models go with it, and a header without a model
    // has no columns left to record. A frame that was never initialised has no tracked grids, so
    // it saves nothing over the stored layout.
    if (FLayoutTracked)
        FLayout.save();
    // The workers stop before the widgets their results reach go.
    FDealsDataModule.reset();
}

void TDealsFrame::initialise(const vemlo::TScreenContext& context) {
    InitialisationFrame(context, {}, [](const QUrl& url) { return platform::openUrl(url); });
}

// Needs a context that has its DataModule, which is dereferenced here. The order matters: the
// context is stored before callbacks use it, the data module exists before the grids take its
// models, and both grids are set up before the layout is restored onto their headers.
void TDealsFrame::InitialisationFrame(const vemlo::TScreenContext& context, TDealsOptions options,
                                      deals::FileOpener opener) {
    FContext = context;
    // While the link is lost or the data old, the list says so.
    if (context.WatchStale) {
        // The callback may still be called after the frame is gone, so it holds a pointer that
        // turns null with the grid.
        QPointer<QTableView> list = ui->grdDeals;
        context.WatchStale([list](bool stale) { vemlo::setStaleMark(list, stale); });
    }
    TDealsCallbacks cb;
    cb.SendSOAPHeader = [this] { FContext.DataModule->SendSOAPHeader(); };
    cb.RefreshInterface = [this] { RefreshInterface(); };
    cb.RefreshDealInfo = [this] { RefreshDealInfo(); };
    cb.Error = [this](const std::exception& e) { HandleDealsError(e); };
    cb.NoticeNotSaved = [this](const deals::DealNoticeResult&) {
        ShowError(deals::dealNoticeErrorCaption(), deals::kDealNoticeSaveErrorText);
    };
    cb.OpenFile = std::move(opener);
    FDealsDataModule = std::make_unique<TDealsDataModule>(*context.DataModule, std::move(cb), std::move(options));
    SetUpDealsGrid();
    SetUpGoodsGrid();
    FLayout.restore();
    FLayoutTracked = true;
    FDealsDataModule->dsDealUnits.addColumn(QStringLiteral("UnitID"), QStringLiteral("UnitID"), false);
    ui->cbUnit->setModel(&FDealsDataModule->dsDealUnits);
    ui->cbUnit->setModelColumn(FDealsDataModule->dsDealUnits.addColumn(QStringLiteral("UnitName"),
                                                                       QStringLiteral("UnitName")));
    FillDealFilter();
    ui->pnlDealInfo->hide();
    FillDetails();
    // Nothing has been asked yet; this shows zero totals and the empty-list label. The panel is
    // hidden, so no details are requested.
    RefreshInterface();
}

void TDealsFrame::SetUpDealsGrid() {
    MemTableModel& m = FDealsDataModule->dsDeals;
    struct Col { const char* field; const char* caption; bool visible; MemTableModel::Formatter format; };
    const Col cols[] = {
        {"NumLot", "Лот", true, {}},
        {"RegNumber", "Код сделки", true, {}},
        {"NameGood", "Наименование", true, {}},
        {"CodeTNVED", "Код ТНВЭД", true, {}},
        {"LotValue", "Объём", true, amount(4, true)},
        {"EdIzm", "Ед. Изм.", true, {}},
        {"Premium", "Премия/скидка (%)", true, amount(2)},
        {"GoodPrice", "Цена (без НДС)", true, {}},
        {"Valuta", "Валюта", true, {}},
        {"PriceWithAct", "НДС", true, {}},
        {"SumDeal", "Стоимость (с учётом НДС)", true, amount(2)},
        {"IdDeal", "IdDeal", false, {}},
        {"Sort", "Аналог", false, {}},
        {"IdTraderBuy", "IdTraderBuy", false, {}},
        {"IdTraderSale", "IdTraderSale", false, {}},
        {"BaseGood", "BaseGood", false, {}},
    };
    for (const Col& c : cols)
        m.addColumn(QString::fromLatin1(c.field), QString::fromUtf8(c.caption), c.visible, c.format);
    const int right = int(Qt::AlignRight | Qt::AlignVCenter);
    m.setAlignment(QStringLiteral("Premium"), right);
    m.setAlignment(QStringLiteral("GoodPrice"), right);
    // Colours for one row, from two facts: whether the deal is the trader's own and whether it is
    // the current row. With FCurrentRow 3, an own deal in row 3 gets kFocusBack with
    // kOwnFocusText; the same deal elsewhere gets kOwnBack with kOwnText.
    m.setStyleCallback([this](int row, int) {
        MemTableModel::CellStyle s;
        const bool own = IsOwnDeal(row);
        QFont f = ui->grdDeals->font();
        f.setBold(true);
        s.font = f;
        const MemTable& t = FDealsDataModule->cdsDeals;
        const int compared = t.fieldIndex(FContext.DataModule->SOAPHeader.ID_Naprav == trading::Direction::Seller
                                              ? QStringLiteral("IdTraderSale")
                                              : QStringLiteral("IdTraderBuy"));
        // FCurrentRow changes only with a selection signal, while the table may since have been
        // replaced by a shorter one, so the row is checked before it is read. A row without a
        // trader on the compared side is not shown as focused.
        const bool focused = row == FCurrentRow && row >= 0 && row < t.rowCount() && !t.rowAt(row).isNull(compared);
        s.background = focused ? kFocusBack : own ? kOwnBack : kRowBack;
        s.foreground = focused ? (own ? kOwnFocusText : kFocusText) : own ? kOwnText : kRowText;
        return s;
    });

    QTableView* g = ui->grdDeals;
    // setModel gives the view a new selection model, so the connection and setSelectionModel
    // further down have to follow it.
    g->setModel(&m);
    g->setItemDelegate(new ModelColoursDelegate(g));
    WatchDeals(g);
    g->verticalHeader()->hide();
    QHeaderView* h = g->horizontalHeader();
    // Long captions wrap onto a second line instead of being cut.
    h->setDefaultAlignment(Qt::Alignment(Qt::AlignCenter | Qt::TextWordWrap));
    h->setMinimumHeight(2 * fontMetrics().height() + 10);
    h->setSectionsMovable(false);
    h->setStretchLastSection(true);
    h->setSectionResizeMode(QHeaderView::Interactive);
    h->setContextMenuPolicy(Qt::CustomContextMenu);
    // Ten widths for the ten columns from NumLot to PriceWithAct; SumDeal, the last visible one,
    // stretches over what is left.
    const int widths[] = {50, 110, 330, 100, 80, 60, 110, 120, 60, 70};
    for (int c = 0; c < int(std::size(widths)); ++c)
        g->setColumnWidth(c, widths[c]);
    FLayout.track(QStringLiteral("grdDeals"), h);
    connect(h, &QHeaderView::customContextMenuRequested, this, [this, h](const QPoint& at) {
        QMenu menu(this);
        menu.addAction(QStringLiteral("Вернуть исходное расположение столбцов"), this, [this] { ResetColumnLayout(); });
        menu.exec(h->mapToGlobal(at));
    });
    connect(g->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current, const QModelIndex& previous) {
                CurrentDealChanged(previous.isValid() ? previous.row() : -1, current.isValid() ? current.row() : -1);
            });
    FDealsDataModule->setSelectionModel(g->selectionModel());
}

void TDealsFrame::SetUpGoodsGrid() {
    MemTableModel& m = FDealsDataModule->dsCombinedDeals;
    struct Col { const char* field; const char* caption; bool visible; MemTableModel::Formatter format; };
    const Col cols[] = {
        {"NumLot", "№", true, {}},
        {"NameGood", "Наименование", true, {}},
        {"Marka", "Марка", true, {}},
        {"sizeGood", "Типоразмер", true, {}},
        {"standart", "Стандарт", true, {}},
        {"LotValue", "Количество", true, amount(4, true)},
        {"Description", "Премия/скидка (%)", true, amount(2)},
        {"CurPrice", "Цена (без НДС)", true, amount(2)},
        {"SumAct", "Сумма НДС", true, {}},
        {"CostWithAct", "Стоимость (с учётом НДС)", true, {}},
        {"AddGood", "AddGood", false, {}},
        {"IdGood", "IdGood", false, {}},
        {"CodeTNVED", "Код ТНВЭД", false, {}},
        {"Sort", "Аналог", false, {}},
        {"StartPrice", "Стартовая цена", false, {}},
    };
    for (const Col& c : cols)
        m.addColumn(QString::fromLatin1(c.field), QString::fromUtf8(c.caption), c.visible, c.format);
    const int right = int(Qt::AlignRight | Qt::AlignVCenter);
    m.setAlignment(QStringLiteral("SumAct"), right);
    m.setAlignment(QStringLiteral("CostWithAct"), right);
    QTableView* g = ui->grdGoods;
    g->setModel(&m);
    g->verticalHeader()->hide();
    QHeaderView* h = g->horizontalHeader();
    h->setDefaultAlignment(Qt::Alignment(Qt::AlignCenter | Qt::TextWordWrap));
    h->setStretchLastSection(true);
    h->setMinimumHeight(3 * fontMetrics().height() + 8);
    const int widths[] = {30, 200, 70, 100, 110, 95, 80, 90, 90};
    for (int c = 0; c < int(std::size(widths)); ++c)
        g->setColumnWidth(c, widths[c]);
    FLayout.track(QStringLiteral("grdGoods"), h);
    // New goods can need other row heights, because long texts wrap, so the heights are measured
    // again after each reset.
    connect(&m, &QAbstractItemModel::modelReset, g, [g] { g->resizeRowsToContents(); });
}

void TDealsFrame::ResetColumnLayout() {
    FLayout.restoreDefaults();
}

void TDealsFrame::refresh(qintptr) {
    // A result replaces the units under the open list, so a refresh asks nothing while the trader
    // is choosing from it.
    if (!FUnitListOpen)
        RequestDeals();
}

void TDealsFrame::clear() {
    if (FDealsDataModule)
        FDealsDataModule->ClearAllDataSets();
    if (FHighlight)
        FHighlight->forget(); // after the emptied list: the one read next is no growth
}

void TDealsFrame::FillCurrencyList() {
    ui->cbCurrency->clear();
    // Four strings make one currency: the code first, the shown text second. The test on i + 3
    // ignores an incomplete last group: with 10 strings i takes 0 and 4 only. One entry per group
    // keeps the box index equal to the national currency's index; -1 leaves none chosen.
    for (int i = 0; i + 3 < CurrencyList.size(); i += 4)
        ui->cbCurrency->addItem(CurrencyList[i + 1], CurrencyList[i].toInt());
    ui->cbCurrency->setCurrentIndex(NationalCurrencyIndex());
}

void TDealsFrame::FillDealFilter() {
    ui->cbDealsType->clear();
    ui->cbDealsType->addItem(QStringLiteral("Свои"), deals::DealsType::Own);
    ui->cbDealsType->addItem(QStringLiteral("За государственные средства"), deals::DealsType::StateFunds);
    ui->cbDealsType->setCurrentIndex(0);
}

void TDealsFrame::RequestDeals() {
    if (!FDealsDataModule)
        return;
    // No currency chosen (none is the national one): the value total is asked in none.
    const QVariant code = ui->cbCurrency->currentData();
    // The unit goes by its shown name; UpdateDeals looks up the id. An empty box gives an empty
    // name.
    FDealsDataModule->UpdateDeals(ui->cbDealsType->currentData().toInt(),
                                  code.isValid() ? QString::number(code.toInt()) : QString(), ui->cbUnit->currentText());
}

void TDealsFrame::RefreshInterface() {
    TDealsDataModule& dm = *FDealsDataModule;
    ui->pnlDealsCount->setText(QString::number(dm.FDealsCount));
    ui->edSumDeal->setText(number(dm.FSumDeal, 2));
    ui->edSumLotValue->setText(number(dm.FSumLotValue, 2));
    // A single unit is shown whatever FDealsUnit holds. Otherwise the row with the same UnitID is
    // looked up, and -1 empties the box. Setting the index here sends no new request, since only
    // activated is connected.
    if (dm.cdsDealUnits.rowCount() == 1) {
        ui->cbUnit->setCurrentIndex(0);
    } else {
        const int id = dm.cdsDealUnits.fieldIndex(QStringLiteral("UnitID"));
        int found = -1;
        for (int r = 0; r < dm.cdsDealUnits.rowCount() && found < 0; ++r)
            if (dm.cdsDealUnits.rowAt(r).asString(id).compare(dm.FDealsUnit, Qt::CaseInsensitive) == 0)
                found = r;
        ui->cbUnit->setCurrentIndex(found);
    }
    ui->grdDeals->viewport()->findChild<QLabel*>(QStringLiteral("lblNoData"))->setVisible(dm.cdsDeals.isEmpty());
    // An open panel follows the list: the details are asked again with each new list. FillDetails
    // shows what is held now, and RefreshDealInfo fills the table again when the reply arrives.
    if (DealInfoOpen()) {
        dm.UpdateDealInfo();
        FillDetails();
    }
}

void TDealsFrame::RefreshDealInfo() {
    const MemTable& deals = FDealsDataModule->cdsDeals;
    ui->lblRegNumber->setText(deals.isEmpty() ? QStringLiteral("[рег.номер]")
                                              : deals.asString(QStringLiteral("RegNumber")));
    FillDetails();
}

void TDealsFrame::FillDetails() {
    const MemTable& t = FDealsDataModule->cdsDealInfo;
    const bool has = !t.isEmpty();
    // Without a details row the captions stay and the values are blank.
    auto text = [&](const char* field, bool money) -> QString {
        if (!has)
            return {};
        const QString name = QString::fromLatin1(field);
        if (money)
            return number(t.asFloat(name), 2);
        if (name == QStringLiteral("Act")) {
            // The rate's text from the VAT-rate list.
            const MemTable& act = FContext.DataModule->cdsAct;
            // A missing column or an unlisted rate ends in the deal's own ActValue.
            const int id = act.findField(QStringLiteral("ID")), str = act.findField(QStringLiteral("StrValue"));
            for (int r = 0; id >= 0 && str >= 0 && r < act.rowCount(); ++r)
                if (act.rowAt(r).asInteger(id) == t.asInteger(name))
                    return act.rowAt(r).asString(str);
            return t.asString(QStringLiteral("ActValue"));
        }
        if (name == QStringLiteral("LotValue"))
            return number(t.asFloat(name), 4, true);
        return t.asString(name);
    };
    QTableWidget* g = ui->grdDealInfo;
    g->clear();
    g->setColumnCount(4);
    g->setRowCount(int(std::size(kDetailRows)));
    g->horizontalHeader()->hide();
    g->verticalHeader()->hide();
    // clear() removes the items but not the spans, so they are dropped before the lines are laid
    // out again.
    g->clearSpans();
    for (int r = 0; r < int(std::size(kDetailRows)); ++r) {
        const DetailRow& d = kDetailRows[r];
        g->setItem(r, 0, item(QString::fromUtf8(d.caption), true));
        g->setItem(r, 1, item(text(d.field, d.money)));
        if (d.caption2) {
            g->setItem(r, 2, item(QString::fromUtf8(d.caption2), true));
            g->setItem(r, 3, item(text(d.field2, false)));
        } else {
            g->setSpan(r, 1, 1, 3);
        }
    }
    g->setColumnWidth(0, 182);
    g->setColumnWidth(2, 110);
    // With a viewport of 700 the rest is 408: column 1 gets 204 and the last column stretches over
    // the remainder. The floor of 120 keeps column 1 at 60 or more in a narrow panel.
    const int rest = std::max(120, g->viewport()->width() - 182 - 110);
    g->setColumnWidth(1, rest / 2);
    g->horizontalHeader()->setStretchLastSection(true);
    g->resizeRowsToContents();
}

void TDealsFrame::WatchDeals(QTableView* grid) {
    MemTableModel& m = FDealsDataModule->dsDeals;
    FHighlight = new vemlo::ChangeHighlight(grid, m, {QStringLiteral("NumLot"), QStringLiteral("IdDeal")},
                                     {QStringLiteral("LotValue"), QStringLiteral("SumDeal"), QStringLiteral("GoodPrice")});
    // Another kind, currency or unit of the list brings other rows, not new deals.
    connect(&m, &QAbstractItemModel::modelAboutToBeReset, FHighlight, [this, asked = QString()]() mutable {
        const QString now = QStringLiteral("%1/%2/%3").arg(FDealsDataModule->FDealsType).arg(
            FDealsDataModule->FDealsCurrency, FDealsDataModule->FDealsUnit);
        if (now != asked) FHighlight->forget();
        asked = now;
    });
    connect(FHighlight, &vemlo::ChangeHighlight::rowsAdded, this, [this](const QList<int>& rows) {
        const MemTable& t = FDealsDataModule->cdsDeals;
        for (int row : rows) {
            if (!IsOwnDeal(row)) continue;
            const RowView r = t.rowAt(row);
            vemlo::Alerts::instance().raise(vemlo::AlertEvent::DealMade, vemlo::Alerts::caption(vemlo::AlertEvent::DealMade),
                                     QStringLiteral("Лот № %1: сделка %2, %3")
                                         .arg(r.asString(t.fieldIndex(QStringLiteral("NumLot"))),
                                              r.asString(t.fieldIndex(QStringLiteral("RegNumber"))),
                                              r.asString(t.fieldIndex(QStringLiteral("NameGood")))));
        }
    });
}

// Used for both the colours and the alerts. The trader's id is compared with the seller's column
// for a seller and with the buyer's for any other direction; a row outside the table is not an own
// deal.
bool TDealsFrame::IsOwnDeal(int row) const {
    const MemTable& t = FDealsDataModule->cdsDeals;
    if (row < 0 || row >= t.rowCount())
        return false;
    const TTraderHeader& h = FContext.DataModule->SOAPHeader;
    const QString field = h.ID_Naprav == trading::Direction::Seller ? QStringLiteral("IdTraderSale")
                                                                      : QStringLiteral("IdTraderBuy");
    return t.rowAt(row).asInteger(t.fieldIndex(field)) == h.ID_Trader;
}

void TDealsFrame::CurrentDealChanged(int previous, int current) {
    // Set before the rows are repainted, because the style callback reads it.
    FCurrentRow = current;
    MemTableModel& m = FDealsDataModule->dsDeals;
    if (previous >= 0 && previous < m.rowCount())
        m.rowChanged(previous);
    if (current >= 0 && current < m.rowCount())
        m.rowChanged(current);
    if (!DealInfoOpen() || current < 0)
        return;
    const MemTable& t = FDealsDataModule->cdsDeals;
    // A new list can move the same deal to another row. If deal 57 goes from row 2 to row 4,
    // FIdDeal is still 57 and its details are not asked again here.
    if (t.rowAt(current).asInteger(t.fieldIndex(QStringLiteral("IdDeal"))) != FDealsDataModule->FIdDeal)
        FDealsDataModule->UpdateDealInfo();
}

// isHidden rather than isVisible: the panel still counts as open while the whole frame is out of
// view.
bool TDealsFrame::DealInfoOpen() const { return !ui->pnlDealInfo->isHidden(); }

void TDealsFrame::ToggleDealInfo() {
    if (!FDealsDataModule)
        return;
    if (DealInfoOpen()) {
        ui->pnlDealInfo->hide();
        return;
    }
    const int width = ui->spDeals->width();
    // The panel takes 65 percent in whole pixels and the list the rest: a width of 1001 gives 650
    // and 351.
    const int panel = width * 65 / 100;
    ui->pnlDealInfo->show();
    ui->spDeals->setSizes({width - panel, panel});
    FDealsDataModule->UpdateDealInfo();
    FillDetails();
}

void TDealsFrame::PrintDeals() {
    if (!FDealsDataModule || FDealsDataModule->cdsDeals.isEmpty())
        return;
    // Both questions come before any work. No to the first means the notice of the current deal
    // alone, not none.
    const bool all = FAsk(kAskAllDeals);
    const bool open = FAsk(kAskOpen);
    try {
        if (all)
            FDealsDataModule->PrepareDealAccountList(1, FDealsDataModule->cdsDeals.rowCount(), open, true);
        else
            FDealsDataModule->PrepareDealAccountList(1, 1, open, false);
    } catch (const std::exception& e) {
        ShowError(FContext.DataModule->AppSettings->AppCaption(), QString::fromUtf8(e.what()));
    }
}

void TDealsFrame::HandleDealsError(const std::exception& error) {
    // A transport failure goes to the context's handler and shows no message from here. Both
    // workers can fail in the same outage, so a failure that finds the dialog open is dropped.
    if (dynamic_cast<const soap::TransportError*>(&error)) {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<TErrorForm*>(w) && w->isVisible())
                return; // the retry dialog is open already
        if (FContext.ErrorHandler)
            FContext.ErrorHandler(error);
        return;
    }
    // A fault reported by the server also notifies the main window, and then the message below is
    // shown as for other errors.
    if (dynamic_cast<const soap::RemoteError*>(&error) && FContext.MainWindow)
        vemlo::postMessage(FContext.MainWindow, vemlo::WM_SERVER_FAULT, 0);
    ShowError(QStringLiteral("Ошибка"), QString::fromUtf8(error.what()));
}

void TDealsFrame::ShowError(const QString& caption, const QString& text) {
    if (FContext.DataModule)
        FContext.DataModule->uiReactions().showError(caption, text);
}

bool TDealsFrame::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ui->cbUnit->view()) {
        if (event->type() == QEvent::Show)
            FUnitListOpen = true;
        else if (event->type() == QEvent::Hide)
            FUnitListOpen = false;
    } else if (watched == ui->grdDeals->viewport()) {
        if (event->type() == QEvent::Resize) {
            if (auto* noData = ui->grdDeals->viewport()->findChild<QLabel*>(QStringLiteral("lblNoData")))
                noData->setGeometry(ui->grdDeals->viewport()->rect());
        } else if (event->type() == QEvent::Wheel && FDealsDataModule) {
            // The wheel moves the focus one deal down or up instead of scrolling.
            const int rows = FDealsDataModule->dsDeals.rowCount();
            // Each wheel event moves one row however far the wheel turned; a negative delta,
            // towards the user, goes down.
            const int step = static_cast<QWheelEvent*>(event)->angleDelta().y() < 0 ? 1 : -1;
            const int row = std::clamp(FCurrentRow + step, 0, rows - 1);
            // In a list of five, turning down on row 4 stays at 4 and selects nothing anew.
            // Otherwise the selection change leads to CurrentDealChanged, which repaints both rows
            // and updates an open panel.
            if (rows > 0 && row != FCurrentRow)
                FDealsDataModule->dsDeals.selectRow(ui->grdDeals->selectionModel(), row);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
