/*
 * Runs the screen where a trader browses demands and, as a seller, corrects his own lot or accepts
 * the terms of a counter-demand. The frame owns a data model; the model's tables feed the demand
 * list, the counter-demand list, the goods grid and two property grids, and its callbacks come
 * back into the frame to redraw, lock or report errors. User actions go to the model, after which
 * refreshDetails repaints the grids from its tables. What may be edited depends on three things
 * checked together: the trade direction, whether the focused demand is the trader's own, and the
 * lock flag. Call initialise before anything that needs the model, because the model, the property
 * grids and the connections are created there.
 */
#include "third_period/DemandsThirdPeriodFrame.h"

#include "ui_DemandsThirdPeriodFrame.h"

#include "base/AppSettings.h"
#include "base/Globals.h"
#include "base/Utility.h"
#include "conditions/DeliveryPeriod.h"
#include "conditions/PaymentConditions.h"
#include "core/GlobalDataModule.h"
#include "core/UiReactions.h"
#include "core/WindowMessages.h"
#include "demands/DemandAlerts.h"
#include "demands/DemandStyles.h"
#include "server/TradingCodes.h"
#include "soap/Errors.h"
#include "widgets/PropertyGrid.h"
#include "widgets/StaleMark.h"
#include "widgets/StepSpinBox.h"

#include <QChildEvent>
#include <QFont>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QKeyEvent>
#include <QLocale>
#include <QMessageBox>
#include <QPointer>
#include <QRegularExpressionValidator>
#include <QTimer>

using vemlo::MemTable;
using vemlo::MemTableModel;

namespace {

// The rows of the own demand a seller edits on his own lot (the premium is stepped, the others chosen or typed).
// The place is not among them: its list (the global places) is filled by nothing in the third period, so a
// choice could only offer an empty list.
const char* const kSellerRows[] = {"CUR_PREMIUM", "IdUslPost", "DeliveryCondition", "UslOpl", "DeliveryPeriod"};

// The match is case-sensitive, so the names in kSellerRows must be spelled as the table's fields
// are; a different spelling would leave the row among the read-only ones set in buildOwnDetails.
bool isSellerRow(const QString& field) {
    return std::any_of(std::begin(kSellerRows), std::end(kSellerRows),
                       [&](const char* f) { return field == QLatin1String(f); });
}

// A cell style of the demand screens' styles table as the item models paint it.
MemTableModel::CellStyle cellStyle(const demands::TCellStyle& style) {
    MemTableModel::CellStyle s;
    s.background = style.background;
    s.foreground = style.text;
    // A default-constructed QFont takes the application's font, so apart from the weight the style
    // table has no say in the typeface or size.
    QFont f;
    f.setBold(style.bold);
    s.font = f;
    return s;
}

// ",0.00" and ",0.00;-,0.00": grouped digits, two decimals; ",0.####": up to four.
MemTableModel::Formatter number(int decimals, bool trimZeros = false) {
    // Takes the value through its text, so numeric fields and text fields holding a number are
    // formatted alike. With two decimals 1234.5 and "1234,5" both become a grouped 1 234,50. Null
    // gives an empty cell.
    return [=](const MemTable&, int, const QVariant& v) {
        if (!v.isValid() || v.isNull())
            return QString();
        bool ok = false;
        const double x = v.toString().replace(u',', u'.').remove(u' ').toDouble(&ok);
        // Text that is not a number is shown as it stands rather than as a zero.
        if (!ok)
            return v.toString();
        QString s = QLocale(QLocale::Russian).toString(x, 'f', decimals);
        // The check for a decimal point protects whole numbers: without a fraction, trimming would
        // turn 100 into 1. With four decimals 2,5000 is cut to 2,5, while 100,0000 loses its four
        // zeros, stops at the comma, loses that too and ends as 100.
        if (trimZeros && s.contains(QLocale(QLocale::Russian).decimalPoint())) {
            while (s.endsWith(u'0'))
                s.chop(1);
            if (s.endsWith(QLocale(QLocale::Russian).decimalPoint()))
                s.chop(1);
        }
        return s;
    };
}

// Shows the visible fields in this order with their captions, every other field hidden.
// `shown` is the model the view shows when it is not the table's own (a proxy with the same columns).
void layColumns(QTableView* view, MemTableModel& model, const std::vector<std::pair<const char*, const char*>>& columns,
                QAbstractItemModel* shown = nullptr) {
    const MemTable& t = *model.table();
    // Hiding everything first makes the column list the whole truth: a field added to the table
    // later stays out of the grid until it is listed here.
    for (int f = 0; f < t.fieldCount(); ++f)
        model.setColumnVisible(t.field(f).name, false);
    for (const auto& [field, caption] : columns) {
        model.setColumnVisible(QString::fromLatin1(field), true);
        model.setCaption(QString::fromLatin1(field), QString::fromUtf8(caption));
    }
    // The model goes into the view before the header is arranged, because the header has no
    // sections to move until then. setModel also gives the view a new selection model, so
    // connections to the selection must be made after this call.
    view->setModel(shown ? shown : &model);
    QHeaderView* h = view->horizontalHeader();
    for (int i = 0; i < int(columns.size()); ++i) {
        const int c = model.columnOfField(QString::fromLatin1(columns[std::size_t(i)].first));
        // Sections are placed from left to right. Positions 0 to i-1 are already final, so the
        // wanted section sits at i or further right, and moving it to i shifts only sections that
        // are still to be placed. Only visual positions change; the logical column numbers used by
        // the models and delegates stay as they were.
        if (c >= 0)
            h->moveSection(h->visualIndex(c), i);
    }
    view->verticalHeader()->hide();
}

// The goods grid over the data module's read-only model: the quantity and premium cells of the trader's own
// demand open a text editor, and what is typed goes to the model's setters (which run the field handlers).
class GoodsEditModel final : public QIdentityProxyModel {
public:
    // Decides by field name whether a cell may open an editor. It is asked each time the view
    // reads the flags, so a lock or a change of the focused demand takes effect without rebuilding
    // the model. Left empty, it makes no cell editable.
    std::function<bool(const QString& field)> editable;
    // Receives the typed text unparsed together with the row; the receiver checks it, reports
    // errors and updates the tables.
    std::function<void(int row, const QString& field, const QString& text)> write;

    Qt::ItemFlags flags(const QModelIndex& index) const override {
        Qt::ItemFlags f = QIdentityProxyModel::flags(index);
        if (index.isValid() && editable && editable(fieldOf(index)))
            f |= Qt::ItemIsEditable;
        return f;
    }
    QVariant data(const QModelIndex& index, int role) const override {
        // The editor starts from the raw value, not from the rounded and grouped text of the cell,
        // so opening and closing it loses no digits. The point is shown as a comma, as in the rest
        // of the screen: 2.5 opens as 2,5.
        if (role == Qt::EditRole)
            return QIdentityProxyModel::data(index, MemTableModel::RawValueRole).toString().replace(u'.', u',');
        return QIdentityProxyModel::data(index, role);
    }
    bool setData(const QModelIndex& index, const QVariant& value, int role) override {
        if (role != Qt::EditRole || !write)
            return false;
        // The proxy stores nothing and emits no dataChanged of its own; the repaint comes from the
        // refreshDetails call in the write handler. The result is true even when the handler
        // rejected the text, since the handler has then told the user itself.
        write(index.row(), fieldOf(index), value.toString());
        return true;
    }

private:
    QString fieldOf(const QModelIndex& index) const {
        // The cast is unchecked, so the source of this proxy must be a MemTableModel.
        const auto* source = static_cast<const MemTableModel*>(sourceModel());
        return source->fieldNameOfColumn(mapToSource(index).column());
    }
};

// Zero stands for "no current record". Comparing the ids of two tables therefore finds them equal
// when both are empty. It also reads other whole-number fields, such as the lot number for a
// button caption.
int idOf(const MemTable& t, const char* field) {
    return t.hasCurrent() ? int(t.asInteger(QString::fromLatin1(field))) : 0;
}

} // namespace

// Sets up only what needs no data module: the sort list, input validators, splitter proportions
// and the default handlers for dialogs and messages. The handlers are function members, so they
// can be replaced without touching the code that calls them.
TDemandsThirdPeriodFrame::TDemandsThirdPeriodFrame(QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::TDemandsThirdPeriodFrame>()) {
    ui->setupUi(this);
    // The position in this list is the sort code handed to SetOrderBy and FiltringData, so
    // reordering the entries changes what each one sorts by.
    ui->cbOrderBy->addItems({QStringLiteral("Номер лота"), QStringLiteral("Наименование"),
                             QStringLiteral("Цена без НДС"), QStringLiteral("Объём")});
    ui->cbOrderBy->setCurrentIndex(0);
    ui->edSearchLot->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("\\d*")), this));
    // Accepts digits with at most one comma. Empty text and a lone comma also pass; Search turns
    // both into 0.
    const QRegularExpression decimal(QStringLiteral("\\d*(,\\d*)?"));
    ui->edSearchLotValue->setValidator(new QRegularExpressionValidator(decimal, this));
    ui->edSearchPrice->setValidator(new QRegularExpressionValidator(decimal, this));
    ui->pnlInfo->hide();
    // The focused row of the lists is drawn by their delegates; the view's own highlight matches them.
    for (QTableView* v : {ui->GridDemands, ui->GridAlterDemands}) {
        QPalette p = v->palette();
        p.setColor(QPalette::Highlight, demands::style::Focused().background);
        v->setPalette(p);
    }
    ui->splInfo->setStretchFactor(0, 1);
    ui->splInfo->setStretchFactor(1, 3);
    ui->splInfo->setStretchFactor(2, 2);
    // Reports through the data module once there is one and falls back to a plain message box
    // before initialise has supplied the context.
    ShowError = [this](const QString& title, const QString& text) {
        if (FContext.DataModule)
            FContext.DataModule->uiReactions().showError(title, text);
        else
            QMessageBox::critical(this, title, text);
    };
    // The editors of the terms, on the model's records; the dialog goes when it closes.
    EditPaymentCondition = [this](TPaymentCondition& condition) {
        TGlobalDataModule& g = *FContext.DataModule;
        TFPaymentConditions dialog(this, g.SOAPHeader, *g.AppSettings, g.SessionData, PaymentVolumesList,
                                   PaymentMomentsList, PaymentConditionsList, condition);
        if (dialog.exec() != QDialog::Accepted)
            return false;
        condition = dialog.PayCondition();
        return true;
    };
    EditDeliveryPeriod = [this](TDeliveryPeriod& period) {
        TGlobalDataModule& g = *FContext.DataModule;
        TFDeliveryPeriod dialog(this, g.SOAPHeader, *g.AppSettings, g.SessionData, DeliveryMethodsList,
                                DeliveryTermsList, period);
        if (dialog.exec() != QDialog::Accepted)
            return false;
        period = dialog.DelivPeriod();
        return true;
    };
    // No is the default button, so pressing Enter by reflex does not confirm.
    AskQuestion = [this](const QString& title, const QString& text) {
        return QMessageBox::question(this, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
               QMessageBox::Yes;
    };
}

TDemandsThirdPeriodFrame::~TDemandsThirdPeriodFrame() {
    // The grids go with the widgets; the model (and its workers) first, while the grids still exist.
    FModel.reset();
}

// Asks isHidden, not isVisible: isVisible is also false while a parent window is not shown, which
// would make an open panel look closed.
bool TDemandsThirdPeriodFrame::PanelOpen() const { return !ui->pnlInfo->isHidden(); }
bool TDemandsThirdPeriodFrame::AlterPartOpen() const { return !ui->pnlAlterBand->isHidden(); }

bool TDemandsThirdPeriodFrame::seller() const { return TradeDirection == trading::Direction::Seller; }

// Tells whether the focused demand belongs to the logged-in trader. The separate hasCurrent test
// is needed because idOf gives 0 for an empty list, which would match a trader id of 0.
bool TDemandsThirdPeriodFrame::ownDemand() const {
    return FModel && FContext.DataModule && idOf(FModel->cdsDemandsThird, "IdTrader") == FContext.DataModule->SOAPHeader.ID_Trader &&
           FModel->cdsDemandsThird.hasCurrent();
}

// Wraps the actions started by signals and timers. Qt does not support exceptions travelling
// through its event loop, so they are caught here and handed to the common error handler, which
// also unlocks the screen. Only std::exception and its descendants are caught.
void TDemandsThirdPeriodFrame::guarded(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& e) {
        HandleDemandsThirdError(e);
    }
}

// --- initialisation ------------------------------------------------------------------------------------

void TDemandsThirdPeriodFrame::initialise(const vemlo::TScreenContext& context) {
    FContext = context;
    // While the link is lost or the data old, the list says so.
    if (context.WatchStale) {
        // The callback is handed over to the context and may outlive this frame. The QPointer
        // turns null when the list is deleted, where a plain pointer would dangle.
        QPointer<QTableView> list = ui->GridDemands;
        context.WatchStale([list](bool stale) { vemlo::setStaleMark(list, stale); });
    }
    // The callbacks reach the model through FModel, which is assigned only after the model's
    // constructor has returned, so they are not usable from within that constructor.
    TDemandsThirdCallbacks cb;
    cb.SendSOAPHeader = [this] { FContext.DataModule->SendSOAPHeader(); };
    cb.RefreshIntarface = [this] { RefreshInterface(); };
    cb.SetPriceStep = [this](double step, const QString& act, const QString& currency, bool refresh) {
        SetPriceStep(step, act, currency, refresh);
    };
    cb.LockInterface = [this](bool lock) { LockInterface(lock); };
    cb.GetAlterDemandInfo = [this] { MarkAlterDifferences(); };
    cb.Error = [this](const std::exception& e) { HandleDemandsThirdError(e); };
    FModel = std::make_unique<TDemandsThirdPeriodDataModule>(*context.DataModule, cb);
    buildDemandsGrid();
    demands::watchDemandList(ui->GridDemands, FModel->dsDemandsThird); // changed rows glow; the outbid alert
    buildAlterGrid();
    buildGoodsGrid();
    buildOwnDetails();
    buildAlterDetails();
    FModel->setSelectionModels(ui->GridDemands->selectionModel(), ui->GridAlterDemands->selectionModel());
    connectActions();
    // Cleared before the first load, so that the first RefreshInterface decides by comparing the
    // demand ids alone.
    FNeedUpdateForFilter = false;
    FillDemandFilter();
    ApplyTradeDirection();
    ClosePanel();
}

void TDemandsThirdPeriodFrame::buildDemandsGrid() {
    MemTableModel& m = FModel->dsDemandsThird;
    layColumns(ui->GridDemands, m,
               {{"IdImage", "Сост."}, {"NumLot", "Лот"}, {"NameGood", "Наименование"},
                {"DeliveryCondition", "Усл. поставки"}, {"Premium", "Премия/скидка (%)"}, {"LotValue", "Объем"},
                {"EdIzm", "Ед. изм."}, {"GoodPrice", "Цена (без НДС)"}, {"PriceWithAct", "НДС"},
                {"Valuta", "Валюта"}, {"Cost", "Стоимость (с учётом НДС)"}});
    // Joins two fields in one cell: a term X with a clarification Y shows as "X Y", and without a
    // term the clarification stands alone, with no leading space.
    m.setFormatter(QStringLiteral("DeliveryCondition"), [](const MemTable& t, int row, const QVariant& v) {
        const QString term = t.rowAt(row).asString(t.fieldIndex(QStringLiteral("IdUslPost")));
        return term.isEmpty() ? v.toString() : term + u' ' + v.toString();
    });
    m.setFormatter(QStringLiteral("Premium"), number(2));
    m.setFormatter(QStringLiteral("Cost"), number(2));
    // Row colours and the state icons are the demands screen's, chosen at paint time.
    auto* rows = new demands::TStyledRowDelegate(
        [this](int row, int, bool focused) {
            const MemTable& t = FModel->cdsDemandsThird;
            // Painting can ask for a row the table no longer has, for instance between a reload
            // and the view's update; such a row gets the plain list style instead of an
            // out-of-range read.
            if (row < 0 || row >= t.rowCount() || !FContext.DataModule)
                return demands::style::ListContent();
            const vemlo::RowView r = t.rowAt(row);
            const bool own = r.asInteger(t.fieldIndex(QStringLiteral("IdTrader"))) == FContext.DataModule->SOAPHeader.ID_Trader;
            const bool corrected = r.asInteger(t.fieldIndex(QStringLiteral("PrCorrect"))) == 1;
            return demands::demandRowStyle(own, corrected, focused);
        },
        ui->GridDemands);
    rows->setIconColumn(m.columnOfField(QStringLiteral("IdImage")));
    ui->GridDemands->setItemDelegate(rows);
    ui->GridDemands->horizontalHeader()->resizeSection(m.columnOfField(QStringLiteral("IdImage")), 44);
    // The style of a whole row depends on the focus, so the old row must be repainted as well as
    // the new one. With the viewport as context object the connection ends when the viewport does.
    connect(ui->GridDemands->selectionModel(), &QItemSelectionModel::currentRowChanged, ui->GridDemands->viewport(),
            [this] { ui->GridDemands->viewport()->update(); });
}

void TDemandsThirdPeriodFrame::buildAlterGrid() {
    MemTableModel& m = FModel->dsAlterDemandsThird;
    layColumns(ui->GridAlterDemands, m, {{"NumLot", "№"}, {"LotValue", "Объём"}, {"Cost", "Стоимость (с учётом НДС)"}});
    m.setFormatter(QStringLiteral("Cost"), number(2));
    auto* rows = new demands::TStyledRowDelegate(
        [this](int row, int, bool focused) {
            // The row is checked against the table for the same reason as in the demand list; here
            // only ownership and focus choose the colour.
            const MemTable& t = FModel->cdsAlterDemandsThird;
            if (row < 0 || row >= t.rowCount() || !FContext.DataModule)
                return demands::style::ListContent();
            const bool own = t.rowAt(row).asInteger(t.fieldIndex(QStringLiteral("IdTrader"))) ==
                             FContext.DataModule->SOAPHeader.ID_Trader;
            return demands::alterRowStyle(own, focused);
        },
        ui->GridAlterDemands);
    ui->GridAlterDemands->setItemDelegate(rows);
    connect(ui->GridAlterDemands->selectionModel(), &QItemSelectionModel::currentRowChanged,
            ui->GridAlterDemands->viewport(), [this] { ui->GridAlterDemands->viewport()->update(); });
}

void TDemandsThirdPeriodFrame::buildGoodsGrid() {
    MemTableModel& m = FModel->dsCombinedDemandsThird;
    auto* edits = new GoodsEditModel;
    edits->setParent(this);
    edits->setSourceModel(&m);
    // Quantity and premium open only for a seller on his own demand while the screen is not
    // locked. The answer is computed at every call, so nothing has to be reset when another demand
    // is focused.
    edits->editable = [this](const QString& field) {
        return seller() && ownDemand() && !FLocked &&
               (field == QLatin1String("LotValue") || field == QLatin1String("Premium"));
    };
    edits->write = [this](int row, const QString& field, const QString& text) {
        // Runs inside a model's setData, called by the view's editor, so a failure in the model
        // must be caught before it returns into Qt.
        guarded([&] {
            bool ok = false;
            const double value = demands::TextNumber(text, &ok);
            if (!ok) {
                ShowError(QStringLiteral("Ошибка"), QStringLiteral("«%1» не является числом").arg(text));
                return;
            }
            // SetGoodLotValue and SetGoodPremium take no row: they work on the goods table's
            // current record, so the cursor must be on the edited row first. Without this the
            // value could land on another good.
            FModel->cdsCombinedDemandsThird.moveTo(row);
            if (field == QLatin1String("LotValue"))
                FModel->SetGoodLotValue(value);
            else
                FModel->SetGoodPremium(ShortestFloatText(value));
            // A changed good can alter the lot's totals, so the property grids are refreshed along
            // with the goods.
            refreshDetails();
        });
    };
    layColumns(ui->GridGoods, m,
               {{"NumLot", "№"}, {"NameGood", "Наименование"}, {"marka", "Марка"}, {"SizeGood", "Тиопразмер"},
                {"Standart", "Стандарт"}, {"LotValue", "Количество"}, {"LotValueAlter", "Количество встречной заявки"},
                {"PremiumAlter", "Встречная премия/скидка (%)"}, {"Premium", "Текущая премия/скидка (%)"},
                {"CurPrice", "Текущая цена (без НДС)"}, {"CurPriceAlter", "Встречная цена (без НДС)"},
                {"SumAct", "Сумма НДС"}, {"CostWithAct", "Стоимость (с учётом НДС)"}},
               edits);
    ui->GridGoods->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    // The current good is the goods table's cursor (the premium step and the handlers use it).
    connect(ui->GridGoods->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                // The row is compared with the table's count because the selection can still name
                // a row that a reload has removed.
                if (current.isValid() && current.row() < FModel->cdsCombinedDemandsThird.rowCount())
                    FModel->cdsCombinedDemandsThird.moveTo(current.row());
            });
    m.setFormatter(QStringLiteral("LotValue"), number(4, true));
    m.setFormatter(QStringLiteral("LotValueAlter"), number(4, true));
    m.setFormatter(QStringLiteral("PremiumAlter"), number(2));
    m.setFormatter(QStringLiteral("Premium"), number(2));
    m.setFormatter(QStringLiteral("CurPrice"), number(2));
    m.setFormatter(QStringLiteral("CurPriceAlter"), number(2));
    // The current price is coloured as read-only even on the own demand, since the editable test
    // in this method accepts only quantity and premium. Columns not named here keep the default
    // look.
    m.setStyleCallback([this](int, int column) {
        MemTableModel::CellStyle s;
        const QString field = FModel->dsCombinedDemandsThird.fieldNameOfColumn(column);
        if (field == QLatin1String("LotValue") || field == QLatin1String("Premium") || field == QLatin1String("CurPrice"))
            return cellStyle(seller() && ownDemand() && field != QLatin1String("CurPrice") ? demands::style::Edit()
                                                                                           : demands::style::ReadOnly());
        return s;
    });
}

void TDemandsThirdPeriodFrame::buildOwnDetails() {
    FOwnGrid = new vemlo::PropertyGrid(&FModel->cdsDemandThirdInfo, ui->pnlOwnPart);
    FOwnGrid->setObjectName(QStringLiteral("GridOwnInfo"));
    ui->layOwnPart->addWidget(FOwnGrid);
    using vemlo::FieldEditor;
    // Appends the record's unit to the value, so 12 with a unit of kg reads "12 kg". The formatter
    // keeps the pointer and not a copy of the name, so only string literals may be passed.
    auto withUnit = [](const char* unitField) {
        return [=](const MemTable& t, int row, const QVariant& v) {
            return v.toString() + u' ' + t.rowAt(row).asString(t.fieldIndex(QString::fromLatin1(unitField)));
        };
    };
    FOwnGrid->addRow(QStringLiteral("NumLot"), QStringLiteral("Лот №"));
    FOwnGrid->addRow(QStringLiteral("NameGood"), QStringLiteral("Наименование"));
    FOwnGrid->addRow(QStringLiteral("CodeTNVED"), QStringLiteral("Код ТНВЭД"));
    FOwnGrid->addRow(QStringLiteral("LotValue"), QStringLiteral("Объём лота"), FieldEditor{}, withUnit("EdIzm"));
    FOwnGrid->addRow(QStringLiteral("Kotirovka"), QStringLiteral("Котировка"), FieldEditor{}, withUnit("ValKotirovka"));
    // Lookup rows show the entry's text of the reference list (BindLookupLists); they are never typed.
    TGlobalDataModule& g = *FContext.DataModule;
    // A term or the place chosen on the own demand is compared with the counter-demand once it is written.
    auto marked = [this](const char* field) {
        FieldEditor editor;
        const QString name = QString::fromLatin1(field);
        editor.writer = [this, name](const QModelIndex&, const QVariant& v) {
            if (!FOwnGrid->setFieldValue(name, v))
                return false;
            QTimer::singleShot(0, this, [this] { guarded([this] { MarkAlterDifferences(); }); });
            return true;
        };
        return editor;
    };
    // A lookup row with the same writer as marked, so that choosing from a list triggers the
    // comparison just as typing does.
    auto markedLookup = [&](const char* field, const MemTable* list, const char* key, const char* text) {
        FieldEditor editor = FieldEditor::lookupList(list, QString::fromLatin1(key), QString::fromLatin1(text));
        editor.writer = marked(field).writer;
        return editor;
    };
    FOwnGrid->addRow(QStringLiteral("IdClient"), QStringLiteral("Код клиента"),
                     FieldEditor::lookupList(&g.cdsTraderClients, QStringLiteral("CodeClient")));
    FOwnGrid->addRow(QStringLiteral("BranchID"), QStringLiteral("Подразделение"),
                     FieldEditor::lookupList(&g.cdsClientBranches, QStringLiteral("BranchID"), QStringLiteral("BranchName")));
    FOwnGrid->addRow(QStringLiteral("StartPrice"), QStringLiteral("Стартовая стоимость (с уч. НДС)"), FieldEditor{}, number(2));
    FOwnGrid->addRow(QStringLiteral("CurPrice"), QStringLiteral("Текущая стоимость (с уч. НДС)"), FieldEditor{}, number(2));
    // A currency chosen reprices the lot (the model converts the quotation into it).
    FieldEditor currency = FieldEditor::lookupList(&FModel->cdsCurrencyThird, QStringLiteral("Value"));
    currency.writer = [this](const QModelIndex&, const QVariant& v) {
        // The text is copied out because the reference to the editor's value is not valid once the
        // timer fires. True is returned although nothing is written here; ChangeCurrency passes
        // the name to the model afterwards.
        const QString name = v.toString();
        QTimer::singleShot(0, this, [this, name] { guarded([&] { ChangeCurrency(name); }); });
        return true;
    };
    FOwnGrid->addRow(QStringLiteral("Valuta"), QStringLiteral("Валюта заявки"), currency);
    FOwnGrid->addRow(QStringLiteral("Act"), QStringLiteral("Ставка НДС"),
                     FieldEditor::lookupList(&g.cdsAct, QStringLiteral("ID"), QStringLiteral("StrValue")));
    FOwnGrid->addRow(QStringLiteral("SumAct"), QStringLiteral("Сумма НДС"));
    // The premium row's spin buttons step the premium (the model reprices the lot) and show the result.
    FOwnGrid->addRow(QStringLiteral("CUR_PREMIUM"), QStringLiteral("Текущая премия/скидка (%)"),
                     FieldEditor::steppedBy(
                         [this](double value, int steps) {
                             // Only the sign of the request counts: a jump of +10 is one step up,
                             // because the model decides how far a step goes. The value shown
                             // afterwards is read back from the record, so a step that StepPremium
                             // refused leaves the old premium in place. Without a record the
                             // editor keeps its own value.
                             guarded([&] { StepPremium(steps < 0 ? -1 : +1); });
                             return FModel->cdsDemandThirdInfo.hasCurrent()
                                        ? demands::TextNumber(FModel->cdsDemandThirdInfo.asString(QStringLiteral("CUR_PREMIUM")))
                                        : value;
                         },
                         -99.99, 999.99, 2),
                     number(2));
    FOwnGrid->addRow(QStringLiteral("PriceStep"), QStringLiteral("Шаг цены"),
                     FieldEditor::lookupList(&g.cdsPriceStep, QStringLiteral("Value")));
    FOwnGrid->addRow(QStringLiteral("SIZEGOOD"), QStringLiteral("Производитель"));
    FOwnGrid->addRow(QStringLiteral("OKSMT_MADE"), QStringLiteral("Страна производителя"));
    FOwnGrid->addRow(QStringLiteral("Location"), QStringLiteral("Местонахождение"),
                     markedLookup("Location", &g.cdsLocation, "Name", "Name"));
    FOwnGrid->addRow(QStringLiteral("IdUslPost"), QStringLiteral("Условия поставки (стд.)"),
                     markedLookup("IdUslPost", &FModel->cdsUslPostLinkThrid, "IdUslPost", "IdEng"));
    FOwnGrid->addRow(QStringLiteral("DeliveryCondition"), QStringLiteral("Уточнение условия поставки"),
                     marked("DeliveryCondition"));
    FOwnGrid->addRow(QStringLiteral("UslOpl"), QStringLiteral("Условия оплаты"), FieldEditor::ellipsis([this] {
                         if (!EditPaymentCondition || !FModel)
                             return;
                         // The dialog works on a copy, so cancelling leaves the model's condition
                         // as it was. SetPaymentCondition runs after a cancel too, and then uses
                         // that unchanged condition.
                         TPaymentCondition pc = FModel->FPaymentConditionThird;
                         if (EditPaymentCondition(pc))
                             FModel->FPaymentConditionThird = pc;
                         FModel->SetPaymentCondition();
                         MarkAlterDifferences();
                         refreshDetails();
                     }));
    FOwnGrid->addRow(QStringLiteral("DeliveryPeriod"), QStringLiteral("Срок поставки"), FieldEditor::ellipsis([this] {
                         if (!EditDeliveryPeriod || !FModel)
                             return;
                         // The same pattern as for payment: edit a copy, take it over only when
                         // accepted, then let the model apply its own record and compare again.
                         TDeliveryPeriod dp = FModel->FDeliveryPeriodThird;
                         if (EditDeliveryPeriod(dp))
                             FModel->FDeliveryPeriodThird = dp;
                         FModel->SetDeliveryPeriod();
                         MarkAlterDifferences();
                         refreshDetails();
                     }));
    FOwnGrid->addRow(QStringLiteral("AddInformation"), QStringLiteral("Доп. информация"));
    FOwnGrid->addRow(QStringLiteral("OKRB"), QStringLiteral("ОКРБ 007-2012"));
    FOwnGrid->addRow(QStringLiteral("Fund"), QStringLiteral("Источник финансирования"),
                     FieldEditor::lookupList(&g.cdsFunds, QStringLiteral("IdF"), QStringLiteral("NameF")));
    // Everything but the seller's rows is shown, not typed (the VAT rate, currency and price step rows are
    // opened by SetVatAndCurrencyEditing); the premium is only stepped.
    const MemTable& t = FModel->cdsDemandThirdInfo;
    // The seller's rows are left out here because SetOwnDemandEditing switches them with every
    // focused demand. The place has a writer above but stays locked by this loop.
    for (int f = 0; f < t.fieldCount(); ++f)
        if (!isSellerRow(t.field(f).name))
            FOwnGrid->setRowReadOnly(t.field(f).name, true);
    // A row is drawn as editable exactly when it can be edited.
    FOwnGrid->editModel()->setStyleCallback([this](int, int column) {
        // The property grid's record model is column-based, so the style of a displayed row is
        // asked for by the column of its field.
        const QString field = FOwnGrid->editModel()->fieldNameOfColumn(column);
        const bool editable = seller() && ownDemand() && !FOwnGrid->editModel()->isFieldReadOnly(field);
        return cellStyle(editable ? demands::style::Edit() : demands::style::ReadOnly());
    });
    FOwnGrid->installEventFilter(this);
    // A VAT rate chosen in its row reprices the lot, once the entry has been written. The grid tells of a
    // changed record, not of a field: the rate is compared with the one last shown.
    connect(FOwnGrid->editModel(), &QAbstractItemModel::dataChanged, this, [this] {
        const MemTable& d = FModel->cdsDemandThirdInfo;
        // FShownAct is updated before the timer is started, so several dataChanged signals for one
        // choice queue a single repricing. refreshDetails sets it again from the record, so that
        // loading another demand counts as the shown rate and not as a choice.
        if (!d.hasCurrent() || d.asInteger(QStringLiteral("Act")) == FShownAct)
            return;
        FShownAct = d.asInteger(QStringLiteral("Act"));
        QTimer::singleShot(0, this, [this] { guarded([this] { VatChanged(); }); });
    });
    FOwnGrid->viewport()->installEventFilter(this); // its editors, as they come: the wheel does not step
}

void TDemandsThirdPeriodFrame::buildAlterDetails() {
    FAlterGrid = new vemlo::PropertyGrid(&FModel->cdsAlterDemandsThird, ui->pnlAlterPart);
    FAlterGrid->setObjectName(QStringLiteral("GridAlterInfo"));
    ui->layAlterPart->addWidget(FAlterGrid);
    using vemlo::FieldEditor;
    const std::vector<std::pair<const char*, const char*>> rows = {
        {"NumLot", "Лот №"}, {"NameGood", "Наименование"}, {"CodeTNVED", "Код ТНВЭД"}, {"LotValue", "Объём лота"},
        {"kotirovka", "Котировка"}, {"StartPrice", "Стартовая стоимость (с уч. НДС)"},
        {"CurPrice", "Текущая стоимость (с уч. НДС)"}, {"Valuta", "Валюта заявки"}, {"ActValue", "Ставка НДС"},
        {"SumAct", "Сумма НДС"}, {"premium", "Встречная премия/скидка (%)"}, {"PriceStep", "Шаг цены"},
        {"SizeGood", "Производитель"}, {"oksmtmade", "Страна производителя"}, {"Location", "Местонахождение"},
        {"IdUslPost", "Условия поставки (стд.)"}, {"DeliveryCondition", "Уточнение условия поставки"},
        {"UslOpl", "Условия оплаты"}, {"DeliveryPeriod", "Срок поставки"}, {"AddInformation", "Доп. информация"},
        {"KODOKRB", "ОКРБ 007-2012"},
    };
    // The two total prices get the money format and the delivery term is looked up in the same
    // list as on the own side, so both sides show the same wording. The remaining rows show the
    // field as the table holds it.
    for (const auto& [field, caption] : rows) {
        const QString f = QString::fromLatin1(field);
        const bool money = f == QLatin1String("StartPrice") || f == QLatin1String("CurPrice");
        FieldEditor editor;
        if (f == QLatin1String("IdUslPost"))
            editor = FieldEditor::lookupList(&FModel->cdsUslPostLinkThrid, QStringLiteral("IdUslPost"), QStringLiteral("IdEng"));
        FAlterGrid->addRow(f, QString::fromUtf8(caption), editor, money ? number(2) : MemTableModel::Formatter{});
    }
    const MemTable& t = FModel->cdsAlterDemandsThird;
    // Nothing on the counter-demand's side can be edited; its terms reach the own demand through
    // Agree.
    for (int f = 0; f < t.fieldCount(); ++f)
        FAlterGrid->setRowReadOnly(t.field(f).name, true);
    FAlterGrid->editModel()->setStyleCallback([this](int, int column) {
        // Names in FDifferences are lower case because the tables spell the same field
        // differently, as with Premium and premium. Without toLower a real difference would not be
        // coloured.
        const QString field = FAlterGrid->editModel()->fieldNameOfColumn(column);
        return cellStyle(FDifferences.contains(field.toLower()) ? demands::style::Corrected() : demands::style::ReadOnly());
    });
}

// Needs the finished grids, since it connects to their selection models. The close buttons call
// the same methods as the open buttons: each of those closes the panel when it is already open in
// its own mode, and a second double click on the list does the same.
void TDemandsThirdPeriodFrame::connectActions() {
    connect(ui->btnCorrect, &QPushButton::clicked, this, [this] { guarded([this] { OpenCorrection(); }); });
    connect(ui->btnCloseOwn, &QPushButton::clicked, this, [this] { guarded([this] { OpenCorrection(); }); });
    connect(ui->btnQueue, &QPushButton::clicked, this, [this] { guarded([this] { OpenQueue(); }); });
    connect(ui->btnCloseAlter, &QPushButton::clicked, this, [this] { guarded([this] { OpenQueue(); }); });
    connect(ui->GridDemands, &QTableView::doubleClicked, this, [this] { guarded([this] { OpenQueue(); }); });
    connect(ui->btnAgree, &QPushButton::clicked, this, [this] { guarded([this] { Agree(); }); });
    connect(ui->btnOwnCorrect, &QPushButton::clicked, this, [this] { guarded([this] { CorrectDemand(); }); });
    connect(ui->btnDeleteDemand, &QPushButton::clicked, this, [this] { guarded([this] { DeleteDemand(); }); });
    connect(ui->btnApply, &QPushButton::clicked, this, [this] { Search(false); });
    connect(ui->btnClearSearch, &QPushButton::clicked, this, [this] { Search(true); });
    connect(ui->btnNext, &QPushButton::clicked, this, [this] {
        const int rows = std::max(1, PageRowCount);
        const int pages = (FModel->FDemandsThirdCount + rows - 1) / rows;
        if (pages >= FModel->FrameNum())
            FModel->UpdateDemandsThird(FModel->FrameNum() + 1);
    });
    connect(ui->btnPrev, &QPushButton::clicked, this, [this] {
        if (FModel->FrameNum() != 1)
            FModel->UpdateDemandsThird(FModel->FrameNum() - 1);
    });
    connect(ui->cbOrderBy, &QComboBox::currentIndexChanged, this, [this](int index) {
        ui->cbOrderBy->setToolTip(ui->cbOrderBy->currentText());
        if (FModel)
            FModel->SetOrderBy(index);
    });
    // The activated signal comes only from the user's choice, so filling the list in
    // FillDemandFilter starts no request. The item's data, not its position, is the filter type,
    // because the entries differ by direction and session.
    connect(ui->cbDemandFilter, &QComboBox::activated, this, [this](int index) {
        const int type = ui->cbDemandFilter->itemData(index).toInt();
        const bool own = type == 1 || type == 2;
        // Makes the next RefreshInterface reload the open panel even if the same demand stays
        // focused after filtering.
        if (own)
            FNeedUpdateForFilter = true;
        FModel->FilterOwnDemands(own ? FContext.DataModule->SOAPHeader.ID_Trader : 0, type);
    });
    connect(ui->GridDemands->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current, const QModelIndex& previous) {
                FModel->dsDemandsThird.valuesChanged(); // the focused row's style
                if (!current.isValid())
                    return;
                guarded([&] {
                    // With the panel closed only the delivery terms linked to the demand are
                    // fetched; the details are loaded when the panel opens.
                    if (!PanelOpen()) {
                        FModel->GetIncotermDeliveryLinkThrid();
                        return;
                    }
                    // A focus that comes from no row, as after the list was refilled, is left to
                    // RefreshInterface, which compares the ids and reloads if needed. Loading here
                    // too would do the work twice.
                    if (!previous.isValid())
                        return;
                    MarkAlterDifferences();
                    const int id = idOf(FModel->cdsDemandsThird, "IdDemand");
                    // A seller who returns to the demand last loaded keeps the details on screen,
                    // including what he has changed in them. For a buyer each move loads them
                    // again.
                    if (!seller() || id != FLastFocusedDemand) {
                        FModel->GetIncotermDeliveryLinkThrid();
                        FModel->UpdateDemandThirdInfo(FPrButton);
                    }
                    FLastFocusedDemand = id;
                });
            });
    connect(ui->GridAlterDemands->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current, const QModelIndex& previous) {
                FModel->dsAlterDemandsThird.valuesChanged();
                // The first focus after a refill and moves within the same row load nothing.
                if (!current.isValid() || !previous.isValid() || current.row() == previous.row())
                    return;
                guarded([this] {
                    FModel->UpdateAlterDemandThirdInfo();
                    MarkAlterDifferences();
                });
            });
    // A click on the row that is already focused raises no currentRowChanged, so this separate
    // handler takes over the counter-demand's price in that case as well.
    connect(ui->GridAlterDemands, &QTableView::clicked, this, [this] {
        guarded([this] {
            FModel->SetCurPriceAlter();
            MarkAlterDifferences();
        });
    });
    // The wheel over the list moves the focus one row instead of scrolling.
    ui->GridDemands->viewport()->installEventFilter(this);
}

// Item data holds the filter type: 0 all, 2 own purchases, 1 own sales, 4 state funds. The own
// entry follows the trader's direction, and the state funds entry exists only in a reversed
// session.
void TDemandsThirdPeriodFrame::FillDemandFilter() {
    QComboBox* c = ui->cbDemandFilter;
    c->clear();
    c->addItem(QStringLiteral("Все"), 0);
    const int naprav = FContext.DataModule->SOAPHeader.ID_Naprav;
    if (naprav == trading::Direction::Buyer)
        c->addItem(QStringLiteral("Свои на покупку"), 2);
    else if (naprav == trading::Direction::Seller)
        c->addItem(QStringLiteral("Свои на продажу"), 1);
    if (CurrentSessionType == trading::SessionType::Reversed)
        c->addItem(QStringLiteral("За государственные средства"), 4);
    int selected = 0;
    // Preselects the trader's own demands for a seller in an ordinary session and for a buyer in a
    // reversed one. The index is found by type, since positions vary with the entries added; the
    // max below turns a failed search (-1) into the first entry.
    if (CurrentSessionType == trading::SessionType::Ordinary && naprav == trading::Direction::Seller)
        selected = c->findData(1);
    else if (CurrentSessionType == trading::SessionType::Reversed && naprav == trading::Direction::Buyer)
        selected = c->findData(2);
    c->setCurrentIndex(std::max(0, selected));
}

// Sets what depends on the direction and the session type alone. The finer rule, own demand or
// not, is applied on top by SetOwnDemandEditing each time a demand is shown.
void TDemandsThirdPeriodFrame::ApplyTradeDirection() {
    const bool sells = seller();
    ui->btnQueue->setVisible(true);
    ui->btnCorrect->setVisible(sells);
    ui->btnOwnCorrect->setVisible(sells);
    ui->btnAgree->setVisible(sells);
    FOwnGrid->setRowVisible(QStringLiteral("IdClient"), sells);
    FOwnGrid->setRowVisible(QStringLiteral("BranchID"), sells);
    for (const char* f : kSellerRows)
        FOwnGrid->setRowReadOnly(QString::fromLatin1(f), !sells);
    FOwnGrid->setRowVisible(QStringLiteral("Fund"), sells && CurrentSessionType == trading::SessionType::Reversed);
}

// --- the panel ---------------------------------------------------------------------------------------------

void TDemandsThirdPeriodFrame::SetupInfoPanel(int mode) {
    const int width = ui->splCentre->width() * 75 / 100;
    const bool queue = mode == trading::ActionMode::CounterDemandQueue;
    ui->pnlAlterBand->setVisible(queue);
    ui->pnlAlterPart->setVisible(queue);
    ui->btnCloseOwn->setVisible(!queue);
    MemTableModel& goods = FModel->dsCombinedDemandsThird;
    for (const char* f : {"LotValueAlter", "PremiumAlter", "CurPriceAlter"})
        goods.setColumnVisible(QString::fromLatin1(f), queue);
    goods.setColumnVisible(QStringLiteral("Premium"), true);
    ui->splCentre->setSizes({ui->splCentre->width() - width, width});
    SetOwnDemandEditing(ownDemand());
}

// The sizes are set again here, after show, because in SetupInfoPanel the panel may still be
// hidden. The minimum of 70 percent lets the user drag the border only a little below the initial
// 75: from 900 down to 840 at a width of 1200.
void TDemandsThirdPeriodFrame::openPanel(bool withAlter) {
    ui->pnlInfo->show();
    ui->pnlAlterBand->setVisible(withAlter);
    ui->pnlAlterPart->setVisible(withAlter);
    const int width = ui->splCentre->width() * 75 / 100;
    ui->splCentre->setSizes({ui->splCentre->width() - width, width});
    ui->pnlInfo->setMinimumWidth(int(ui->splCentre->width() * 0.7));
}

// Works as a switch with three outcomes: open in this mode closes the panel, open in the queue
// mode changes over to correction, and closed opens it. The old state is read first because the
// following lines overwrite the mode.
void TDemandsThirdPeriodFrame::OpenCorrection() {
    const bool wasOpen = PanelOpen();
    const int was = FPrButton;
    SetupInfoPanel(trading::ActionMode::Correction);
    FPrButton = trading::ActionMode::Correction;
    if (wasOpen && was == trading::ActionMode::Correction) {
        ClosePanel();
        return;
    }
    if (wasOpen) {
        ui->pnlAlterBand->hide();
        ui->pnlAlterPart->hide();
        FModel->UpdateDemandThirdInfo(trading::ActionMode::Correction);
        return;
    }
    openPanel(false);
    FModel->GetIncotermDeliveryLinkThrid();
    FModel->UpdateDemandThirdInfo(trading::ActionMode::Correction);
}

// The mirror of OpenCorrection for the queue mode, with one difference in order: when opening, the
// data is requested before the panel is shown, so if a request throws the panel stays closed.
void TDemandsThirdPeriodFrame::OpenQueue() {
    const bool wasOpen = PanelOpen();
    const int was = FPrButton;
    SetupInfoPanel(trading::ActionMode::CounterDemandQueue);
    FPrButton = trading::ActionMode::CounterDemandQueue;
    if (wasOpen && was == trading::ActionMode::CounterDemandQueue) {
        ClosePanel();
        return;
    }
    if (wasOpen) {
        ui->pnlAlterBand->show();
        ui->pnlAlterPart->show();
        FModel->UpdateDemandThirdInfo(trading::ActionMode::CounterDemandQueue);
        return;
    }
    FModel->GetIncotermDeliveryLinkThrid();
    FModel->UpdateDemandThirdInfo(trading::ActionMode::CounterDemandQueue);
    openPanel(true);
}

// Also serves as the final step of initialise, giving a hidden panel and empty details. The
// details are cleared in the model so that the next opening does not show the previous demand.
void TDemandsThirdPeriodFrame::ClosePanel() {
    ui->pnlInfo->hide();
    if (!FModel)
        return;
    FModel->SetDefaultDemandId();
    FModel->ClearDemandInfo();
    refreshDetails();
}

// Brings the property and goods grids in line with the model's tables. It must follow each change
// of those tables made outside the grids, because they are not told of it themselves.
void TDemandsThirdPeriodFrame::refreshDetails() {
    // The grids' own models count the rows of the model's tables, which the data module replaces.
    for (vemlo::PropertyGrid* grid : {FOwnGrid, FAlterGrid}) {
        if (!grid)
            continue;
        if (grid->editModel()->rowCount() != grid->table()->rowCount()) {
            // A reset forgets the focused row: it is put back by its field.
            const QModelIndex at = grid->currentIndex();
            // The focus is remembered as a field and restored by the field's name, because the
            // index itself is invalid after a reset.
            const int field = at.isValid() ? grid->recordModel()->fieldIndexOfRow(at.row()) : -1;
            grid->editModel()->reset();
            if (field >= 0)
                grid->setCurrentIndex(grid->valueIndex(grid->table()->field(field).name));
        }
        grid->refresh();
    }
    // With no record the shown rate becomes -1, so loading a record with a rate id of 0 still
    // differs from the empty state.
    FShownAct = FModel->cdsDemandThirdInfo.hasCurrent() ? FModel->cdsDemandThirdInfo.asInteger(QStringLiteral("Act")) : -1;
    FModel->dsCombinedDemandsThird.valuesChanged();
}

// --- the model's callbacks ---------------------------------------------------------------------------------

void TDemandsThirdPeriodFrame::RefreshInterface() {
    const int total = FModel->FDemandsThirdCount;
    const int page = FModel->FrameNum();
    // At least 1, so that an unset page size cannot cause a division by zero.
    const int rowsPerPage = std::max(1, PageRowCount);
    const int onPage = FModel->FGetDemandsThirdCount;
    // Rounds up: 45 demands at 20 per page give (45 + 19) / 20 = 3 pages. The range label then
    // reads 1-20, 21-40 and 41-45, the last page ending at the total because it may be short. With
    // a total of 0 or 1 the number stands alone.
    const int pages = (total + rowsPerPage - 1) / rowsPerPage;
    ui->lblAllCount->setText(QString::number(total));
    if (total <= 1) {
        ui->lblRange->setText(QString::number(total));
    } else if (page <= 1) {
        ui->lblRange->setText(QStringLiteral("1-%1").arg(onPage));
    } else if (page < pages) {
        ui->lblRange->setText(QStringLiteral("%1-%2").arg((page - 1) * onPage + 1).arg(page * onPage));
    } else {
        ui->lblRange->setText(QStringLiteral("%1-%2").arg(rowsPerPage * (page - 1) + 1).arg(total));
    }
    ui->btnPrev->setEnabled(pages > 1 && page > 1);
    ui->btnNext->setEnabled(pages > 1 && page < pages);
    // The list may have moved to another demand than the one shown in the panel; then the details
    // are stale and have to be loaded again. Two empty tables both give 0 and count as the same.
    if (idOf(FModel->cdsDemandsThird, "IdDemand") != idOf(FModel->cdsDemandThirdInfo, "IdDemand"))
        FNeedUpdateForFilter = true;
    if (PanelOpen() && FNeedUpdateForFilter)
        FModel->UpdateDemandThirdInfo(FPrButton);
    // The request is used up even when the panel is closed, since opening it loads the details
    // anyway. The focused id is stored so that the row handler does not load the same demand again
    // for a seller.
    FNeedUpdateForFilter = false;
    FLastFocusedDemand = idOf(FModel->cdsDemandsThird, "IdDemand");
}

void TDemandsThirdPeriodFrame::SetVatAndCurrencyEditing() {
    // The VAT rate, the currency and the price step of a single good's own demand may be changed by its
    // seller in a reversed session.
    const bool single = FModel->cdsDemandThirdInfo.hasCurrent() &&
                        FModel->cdsDemandThirdInfo.asInteger(QStringLiteral("BaseGood")) == 0;
    const bool open = seller() && ownDemand() && single && CurrentSessionType == trading::SessionType::Reversed;
    for (const char* f : {"Act", "Valuta", "PriceStep"})
        FOwnGrid->setRowReadOnly(QString::fromLatin1(f), !open);
}

void TDemandsThirdPeriodFrame::ChangeCurrency(const QString& name) {
    // Any edit still open in the record is posted first; the model then computes from the finished
    // record and not from the state before the edit.
    FOwnGrid->post();
    FModel->ChangeCurrency(name, GetActValue(FModel->cdsDemandThirdInfo.asInteger(QStringLiteral("Act"))));
    MarkAlterDifferences();
    refreshDetails();
}

// Recalculates in a fixed order: post the chosen rate, recompute the prices with it, set the new
// price, and only then compare with the counter-demand, which looks at those prices.
void TDemandsThirdPeriodFrame::VatChanged() {
    FOwnGrid->post();
    FModel->RecalcPrices(GetActValue(FModel->cdsDemandThirdInfo.asInteger(QStringLiteral("Act"))));
    FModel->SetNewPrice();
    MarkAlterDifferences();
    refreshDetails();
}

// Gives or withdraws the right to edit according to whether the focused demand is the trader's
// own. Both actions also need an unlocked screen, and agreeing needs at least one counter-demand.
// The goods are repainted at the end because their colours follow the same rule.
void TDemandsThirdPeriodFrame::SetOwnDemandEditing(bool own) {
    const bool sells = seller();
    ui->btnCorrect->setEnabled(!sells || own);
    ui->btnOwnCorrect->setEnabled(own && !FLocked);
    ui->btnAgree->setEnabled(own && !FLocked && !FModel->cdsAlterDemandsThird.isEmpty() && ui->btnAgree->isVisible());
    FOwnGrid->setRowVisible(QStringLiteral("Fund"), own && CurrentSessionType == trading::SessionType::Reversed);
    for (const char* f : kSellerRows)
        FOwnGrid->setRowReadOnly(QString::fromLatin1(f), !(sells && own));
    FModel->dsCombinedDemandsThird.valuesChanged();
}

// Called by the model; renews the editing rights, the button caption and the grids for the demand
// now held in the tables. The rights come first because the grids draw a row as editable from its
// read-only flag.
void TDemandsThirdPeriodFrame::SetPriceStep(double, const QString&, const QString&, bool needRefresh) {
    SetVatAndCurrencyEditing();
    if (seller())
        ui->btnOwnCorrect->setText(QStringLiteral("Скорректировать лот № %1").arg(idOf(FModel->cdsDemandsThird, "NumLot")));
    SetOwnDemandEditing(ownDemand());
    if (needRefresh)
        FModel->SaveInfoDemand();
    refreshDetails();
}

void TDemandsThirdPeriodFrame::LockInterface(bool lock) {
    // The flag is set before the widgets, because SetOwnDemandEditing below and the goods grid's
    // editable test both read it.
    FLocked = lock;
    FOwnGrid->setEnabled(!lock);
    for (QWidget* w : std::initializer_list<QWidget*>{ui->btnOwnCorrect, ui->btnAgree, ui->btnCloseOwn,
                                                      ui->btnCloseAlter, ui->btnQueue})
        w->setEnabled(!lock);
    // Unlocking first enabled all the buttons listed above; this call narrows that to what the
    // focused demand allows. The main window is then told the outcome kept in FMessage: 1 after a
    // correction was started, 0 after an error.
    if (!lock) {
        SetOwnDemandEditing(ownDemand());
        if (FContext.MainWindow)
            vemlo::postMessage(FContext.MainWindow, vemlo::WM_DEMAND_RESULT, FMessage);
    }
}

// The common end of failed actions. Transport errors go to the screen context's handler and open
// no message here; other errors are shown to the user, and a fault returned by the server is also
// announced to the main window.
void TDemandsThirdPeriodFrame::HandleDemandsThirdError(const std::exception& error) {
    FMessage = 0;
    if (dynamic_cast<const soap::TransportError*>(&error)) {
        if (FContext.ErrorHandler)
            FContext.ErrorHandler(error);
    } else {
        if (dynamic_cast<const soap::RemoteError*>(&error) && FContext.MainWindow)
            vemlo::postMessage(FContext.MainWindow, vemlo::WM_SERVER_FAULT);
        ShowError(QStringLiteral("Ошибка"), QString::fromUtf8(error.what()));
    }
    // An action may have failed while the screen was locked, so the lock is lifted whatever the
    // error was. FMessage was set to 0 above because this call posts it as the result.
    LockInterface(false);
}

// --- counter-demands -----------------------------------------------------------------------------------------

void TDemandsThirdPeriodFrame::MarkAlterDifferences() {
    FDifferences.clear();
    // Disabled first, so that the early return without a counter-demand or without an own record
    // leaves nothing to agree to.
    ui->btnAgree->setEnabled(false);
    MemTable& alter = FModel->cdsAlterDemandsThird;
    const MemTable& d = FModel->cdsDemandThirdInfo;
    if (alter.isEmpty() || !d.hasCurrent()) {
        refreshDetails();
        return;
    }
    // Compares the two values as text and files a difference under the counter-demand's field name
    // in lower case.
    auto differs = [&](const char* alterField, const char* ownField) {
        const QVariant a = alter.value(QString::fromLatin1(alterField));
        const QVariant o = d.value(QString::fromLatin1(ownField));
        if (a.toString() != o.toString())
            FDifferences.insert(QString::fromLatin1(alterField).toLower());
    };
    differs("LotValue", "LotValue");
    differs("Cost", "Cost");
    differs("CurPrice", "CurPrice");
    differs("Valuta", "Valuta");
    differs("UslOpl", "UslOpl");
    // The clarification only means something under the same standard term, so it is compared only
    // when the terms match; otherwise the term alone is marked.
    if (alter.asString(QStringLiteral("IdUslPost")) != d.asString(QStringLiteral("IdUslPost")))
        FDifferences.insert(QStringLiteral("iduslpost"));
    else
        differs("DeliveryCondition", "DeliveryCondition");
    differs("DeliveryPeriod", "DeliveryPeriod");
    differs("Location", "Location");
    differs("ActValue", "ActValue");
    // The premium is compared as a number, so two spellings of one value, such as 5 and 5,00, do
    // not count as a difference.
    if (demands::TextNumber(alter.asString(QStringLiteral("Premium"))) !=
        demands::TextNumber(d.asString(QStringLiteral("CUR_PREMIUM"))))
        FDifferences.insert(QStringLiteral("premium"));
    differs("AddInformation", "AddInformation");
    // The quotation and the OKRB code are the lot's; the current good shows the counter-demand's premium
    // beside its own.
    alter.edit();
    alter.setValue(QStringLiteral("kotirovka"), d.asString(QStringLiteral("Kotirovka")));
    alter.setValue(QStringLiteral("valKotirovka"), d.asString(QStringLiteral("ValKotirovka")));
    alter.setValue(QStringLiteral("KODOKRB"), d.asString(QStringLiteral("OKRB")));
    alter.post();
    MemTable& goods = FModel->cdsCombinedDemandsThird;
    // Only the current good receives the counter-demand's premium; the other rows keep theirs.
    if (goods.hasCurrent()) {
        goods.edit();
        goods.setValue(QStringLiteral("PremiumAlter"), alter.asString(QStringLiteral("Premium")));
        goods.post();
    }
    ui->btnAgree->setEnabled(seller() && ownDemand() && !FLocked);
    refreshDetails();
    FModel->dsAlterDemandsThird.valuesChanged();
}

void TDemandsThirdPeriodFrame::Agree() {
    // Taking over the counter-demand changes the own record, so the right to edit rate and
    // currency is worked out again and the comparison repeated, which should then drop the marks
    // of the terms now equal.
    FModel->ApplyAlterDemand();
    SetVatAndCurrencyEditing();
    MarkAlterDifferences();
}

// --- correction, premium, withdrawal --------------------------------------------------------------------------

QString TDemandsThirdPeriodFrame::GetActValue(qint64 act) const {
    const MemTable& vat = FContext.DataModule->cdsAct;
    const int row = vat.find({vat.fieldIndex(QStringLiteral("ID"))}, {QVariant(act)});
    if (row < 0)
        return QStringLiteral("Без НДС");
    const double value = vat.rowAt(row).asFloat(vat.fieldIndex(QStringLiteral("Value")));
    return value >= 0 ? ShortestFloatText(value) : QStringLiteral("Без НДС");
}

void TDemandsThirdPeriodFrame::CorrectDemand() {
    // The model checks the correction against the state of the trading period before anything is
    // sent; an empty text means there is no objection.
    const QString refusal = FModel->CorrectionRefusal(FContext.DataModule->PeriodData.per_ID_State);
    if (!refusal.isEmpty()) {
        ShowError(QStringLiteral("Ошибка"), refusal);
        return;
    }
    // Set before the call because unlocking the screen posts this value as the result. If the call
    // fails, the error handler puts it back to 0.
    FMessage = 1;
    FModel->UpdateEditDemand(GetActValue(FModel->cdsDemandThirdInfo.asInteger(QStringLiteral("Act"))));
}

// Reached from the spin buttons and from the arrow keys, neither of which checks the rights, so
// the check is made here. d is +1 or -1.
void TDemandsThirdPeriodFrame::StepPremium(int d) {
    if (!seller() || !ownDemand() || FLocked)
        return;
    FModel->StepPremium(d, GetActValue(FModel->cdsDemandThirdInfo.asInteger(QStringLiteral("Act"))));
    refreshDetails();
}

void TDemandsThirdPeriodFrame::DeleteDemand() {
    // Without a question handler nothing is deleted: a missing confirmation counts as a refusal.
    if (AskQuestion && AskQuestion(QStringLiteral("Заявки"), QStringLiteral("Снять заявку?")))
        FModel->DeleteDemand();
}

void TDemandsThirdPeriodFrame::Search(bool clearFields) {
    if (clearFields) {
        for (QLineEdit* e : {ui->edSearchLot, ui->edSearchName, ui->edSearchSort, ui->edSearchUslPost,
                             ui->edSearchLotValue, ui->edSearchPrice, ui->edSearchCurrency, ui->edSearchUnit})
            e->clear();
        // Clearing also asks for the list again, with zeros and empty strings for the criteria, so
        // that the unfiltered demands return at once.
        FModel->FiltringData(0, QString(), QString(), QString(), QString(), QString(), 0, 0, 0);
        return;
    }
    auto numberOf = [](const QLineEdit* e) { return e->text().isEmpty() ? 0.0 : e->text().replace(u',', u'.').toDouble(); };
    FModel->FiltringData(ui->edSearchLot->text().toInt(), ui->edSearchName->text(), QString(),
                         ui->edSearchUslPost->text(), ui->edSearchUnit->text(), ui->edSearchCurrency->text(),
                         numberOf(ui->edSearchLotValue), numberOf(ui->edSearchPrice), ui->cbOrderBy->currentIndex());
}

// --- the screen's messages and events ---------------------------------------------------------------------------

void TDemandsThirdPeriodFrame::refresh(qintptr) {
    if (FModel)
        FModel->PeriodStateArrived();
}

void TDemandsThirdPeriodFrame::clear() {
    if (FModel)
        FModel->ClearAllDataSets();
}

// Handles four cases: arrow keys on the premium row, newly created spin editors, the wheel over
// such an editor, and the wheel over the demand list. The filters are installed only after the
// property grid exists, so FOwnGrid may be used without a check.
bool TDemandsThirdPeriodFrame::eventFilter(QObject* watched, QEvent* event) {
    if (watched == FOwnGrid && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const QModelIndex at = FOwnGrid->currentIndex();
        // Only on the premium row do Up and Down step the value; elsewhere they keep moving
        // between the rows. Returning true stops the grid from also moving the focus.
        const bool premiumRow = at.isValid() && FOwnGrid->valueIndex(QStringLiteral("CUR_PREMIUM")).row() == at.row();
        if (premiumRow && (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down)) {
            guarded([&] { StepPremium(key->key() == Qt::Key_Down ? -1 : +1); });
            return true;
        }
    }
    // ChildPolished is awaited instead of ChildAdded because ChildAdded can arrive while the child
    // is still being constructed, when qobject_cast does not yet recognise it as a StepSpinBox.
    if (watched == FOwnGrid->viewport() && event->type() == QEvent::ChildPolished) {
        if (auto* spin = qobject_cast<vemlo::StepSpinBox*>(static_cast<QChildEvent*>(event)->child()))
            spin->installEventFilter(this);
    }
    // Swallows the wheel, so that scrolling over an open premium editor cannot reprice the lot by
    // accident.
    if (qobject_cast<vemlo::StepSpinBox*>(watched) && event->type() == QEvent::Wheel)
        return true;
    if (watched == ui->GridDemands->viewport() && event->type() == QEvent::Wheel) {
        const auto* wheel = static_cast<QWheelEvent*>(event);
        const int rows = FModel->dsDemandsThird.rowCount();
        const int current = ui->GridDemands->currentIndex().row();
        // One row per wheel event, whatever its size, kept within the list. With no focused row
        // current is -1, so either direction lands on row 0. The inner max keeps the upper bound
        // at 0 for an empty list, because std::clamp needs a bound not below the lower one.
        const int next = std::clamp(current + (wheel->angleDelta().y() > 0 ? -1 : 1), 0, std::max(0, rows - 1));
        if (rows > 0)
            FModel->dsDemandsThird.selectRow(ui->GridDemands->selectionModel(), next);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void TDemandsThirdPeriodFrame::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The minimum set by openPanel was computed from the old width and has to follow the window,
    // or a shrunken window would leave the list too little room.
    if (PanelOpen())
        ui->pnlInfo->setMinimumWidth(int(ui->splCentre->width() * 0.7));
    // The second half is taken as the remainder, so an odd width is used in full: 801 splits into
    // 400 and 401. A border the user has dragged returns to the middle on each resize.
    ui->splDetails->setSizes({ui->splDetails->width() / 2, ui->splDetails->width() - ui->splDetails->width() / 2});
}
