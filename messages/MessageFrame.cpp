/*
 * Shows the message exchange: a grid of messages, a grid of traders to write to and an input
 * field. Initialisation stores the role, loads templates and traders, then fetches messages;
 * traders come first because message rows need their names. Traders and messages are kept as flat
 * string lists, four and six strings to a record, and the grids are filled from them.
 * FLastMessageID marks how far the messages have been read, so a fetch asks from there on. Actions
 * that talk to the server go through guarded, which shows errors and catches up on refreshes that
 * arrived during a call.
 */
#include "messages/MessageFrame.h"

#include "ui_MessageFrame.h"

#include "base/AppSettings.h"
#include "core/GlobalDataModule.h"
#include "core/WindowMessages.h"
#include "server/TextTable.h"
#include "server/TradingCodes.h"
#include "widgets/Alerts.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QStyle>

#include <algorithm>

using namespace vemlo;

namespace {

// Header cells in the platform's colour 7592185 (red 249, green 215, blue 115).
const QString kHeaderStyle = QStringLiteral("QHeaderView::section { background-color: rgb(249, 215, 115); }");
const QString kEverybodyName = QStringLiteral("Всем");
const QString kBrokerName = QStringLiteral("Маклер");
// First entry of the firm box; FillTradersGrid compares the box's text with it to switch the
// filter off.
const QString kAllFirms = QStringLiteral("ВСЕ");

// These roles get the trader list and the send-to-all box. The supervisor is among them but not in
// usesTemplates, so no templates are loaded for that role.
bool writesAsBroker(int role) {
    return role == trading::Role::Broker || role == trading::Role::BrokerAssistant ||
           role == trading::Role::Supervisor;
}
bool usesTemplates(int role) { return role == trading::Role::Broker || role == trading::Role::BrokerAssistant; }
bool writesToBroker(int role) { return role == trading::Role::Trader || role == trading::Role::TraderAssistant; }

// The item has no owner until setItem gives it to a table.
QTableWidgetItem* cell(const QString& text, Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter) {
    auto* item = new QTableWidgetItem(text);
    item->setTextAlignment(align);
    return item;
}

} // namespace

TMessageFrame::TMessageFrame(QString softwareID, QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::TMessageFrame>()), FSoftwareID(std::move(softwareID)),
      FNotifier([](const QString& title, const QString& text) {
          Alerts::instance().raise(AlertEvent::NewMessage, title, text);
      }) {
    ui->setupUi(this);
    pmTemplates = new QMenu(this);
    pmTemplates->setObjectName(QStringLiteral("pmTemplates"));
    pmMessages = new QMenu(this);
    pmMessages->setObjectName(QStringLiteral("pmMessages"));
    QAction* copy = pmMessages->addAction(QStringLiteral("Скопировать текст сообщения"));
    copy->setObjectName(QStringLiteral("miCopyMessage"));

    ui->sgMessages->setColumnCount(4);
    ui->sgMessages->setHorizontalHeaderLabels(
        {QStringLiteral("От кого"), QStringLiteral("Кому"), QStringLiteral("Время"), QStringLiteral("Сообщение")});
    ui->sgMessages->setColumnWidth(0, 170);
    ui->sgMessages->setColumnWidth(1, 170);
    ui->sgMessages->setColumnWidth(2, 60);
    ui->sgMessages->horizontalHeader()->setStretchLastSection(true);
    ui->sgMessages->horizontalHeader()->setSectionsClickable(true);
    ui->sgMessages->verticalHeader()->hide();
    ui->sgTraders->setColumnCount(3);
    ui->sgTraders->setHorizontalHeaderLabels({QString(), QStringLiteral("ID"), QStringLiteral("ФИО Трейдера")});
    ui->sgTraders->setColumnWidth(0, 20);
    ui->sgTraders->setColumnWidth(1, 40);
    ui->sgTraders->horizontalHeader()->setStretchLastSection(true);
    ui->sgTraders->verticalHeader()->hide();
    for (QTableWidget* grid : {ui->sgMessages, ui->sgTraders}) grid->horizontalHeader()->setStyleSheet(kHeaderStyle);

    // The filter is what holds typing to kMaxChars; see eventFilter.
    ui->mMessage->installEventFilter(this);
    connect(ui->mMessage, &QPlainTextEdit::textChanged, this, [this] {
        // Pasted text can take the count past kMaxChars, because the filter looks at key presses;
        // Send cuts the text to the limit.
        ui->lblCount->setText(QString::number(ui->mMessage->toPlainText().size()) + u'/' + QString::number(kMaxChars));
    });
    connect(ui->mMessage, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        // An empty template menu falls through to the standard one, so a right click still offers
        // copy and paste.
        if (writesAsBroker(FRole) && !pmTemplates->isEmpty()) {
            pmTemplates->popup(ui->mMessage->mapToGlobal(at));
            return;
        }
        // The caller owns this menu. exec returns after it has closed, so the pointer may delete
        // it then; popup would return at once.
        std::unique_ptr<QMenu> standard(ui->mMessage->createStandardContextMenu());
        standard->exec(ui->mMessage->mapToGlobal(at));
    });
    connect(ui->btnSend, &QPushButton::clicked, this, [this] { guarded([this] { Send(); }); });
    connect(ui->btnRefresh, &QPushButton::clicked, this, [this] { guarded([this] { GetAllTradersMsg(true); }); });
    connect(ui->cbFirms, &QComboBox::currentIndexChanged, this, [this] { FillTradersGrid(); });
    connect(ui->sgTraders, &QTableWidget::itemSelectionChanged, this, [this] {
        const int row = ui->sgTraders->currentRow();
        // The id is taken from the cell, not from the row number, because sorting and the firm
        // filter change which trader stands in a row.
        const QTableWidgetItem* id = row >= 0 ? ui->sgTraders->item(row, 1) : nullptr;
        if (id && !id->text().isEmpty()) FCurTrader = id->text().toInt();
    });
    connect(ui->sgMessages, &QTableWidget::cellDoubleClicked, this, [this](int row, int) {
        const QTableWidgetItem* first = ui->sgMessages->item(row, 0);
        // The id that GetMessages stored with the sender cell: the trader on the other side, or 0
        // when there is none.
        const int other = first ? first->data(Qt::UserRole).toInt() : 0;
        if (other == 0) return;
        // Removes the firm filter first, since the trader's row may be hidden by it.
        ui->cbFirms->setCurrentIndex(0);
        FillTradersGrid();
        // Ids stand at places 1, 5, 9 of the four-string records, so a match counts only when at %
        // 4 is 1. A hit at 5 is the second trader, whose name is at 4.
        const int at = int(FTraders.indexOf(QString::number(other)));
        const QString name = at >= 1 && at % 4 == 1 ? FTraders[at - 1] : QString();
        for (int r = 0; r < ui->sgTraders->rowCount(); ++r)
            if (ui->sgTraders->item(r, 2) && ui->sgTraders->item(r, 2)->text() == name) {
                // Selecting the row fires itemSelectionChanged, which makes this trader the
                // recipient.
                ui->sgTraders->selectRow(r);
                break;
            }
    });
    connect(ui->sgMessages, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { pmMessages->popup(ui->sgMessages->viewport()->mapToGlobal(at)); });
    connect(copy, &QAction::triggered, this, [this] {
        const int row = ui->sgMessages->currentRow();
        if (row >= 0 && ui->sgMessages->item(row, 3))
            QApplication::clipboard()->setText(ui->sgMessages->item(row, 3)->text());
    });
    // Each grid has its own pair of sort fields, passed by reference so that SortGrid can remember
    // the last click.
    connect(ui->sgMessages->horizontalHeader(), &QHeaderView::sectionClicked, this,
            [this](int c) { SortGrid(ui->sgMessages, c, FOrderColMsg, FOrderDivisionMsg); });
    connect(ui->sgTraders->horizontalHeader(), &QHeaderView::sectionClicked, this,
            [this](int c) { SortGrid(ui->sgTraders, c, FOrderColTr, FOrderDivisionTr); });
}

// Defined here because deleting ui needs the complete Ui type, which the generated header above
// provides.
TMessageFrame::~TMessageFrame() = default;

// Runs a user action unless a server call is already waiting. Events are still handled during such
// a call, so refresh can be entered meanwhile and leave FRefreshPending set; the loop at the end
// makes up for it.
template <class Fn> void TMessageFrame::guarded(Fn&& fn) {
    if (!FMessageDataModule || FMessageDataModule->Busy()) return; // user input waits for the call anyway
    try {
        fn();
    } catch (const std::exception& e) {
        ShowError(e);
    }
    while (FRefreshPending && !FMessageDataModule->Busy()) {
        // Cleared before the work, so a refresh asked for during these calls sets it again and
        // gets another round. The errors are caught inside the loop, and a failed round is not
        // repeated by itself.
        FRefreshPending = false;
        try {
            GetAllTradersMsg(false);
            GetMessages();
        } catch (const std::exception& e) {
            ShowError(e);
        }
    }
}

void TMessageFrame::initialise(const TScreenContext& context) {
    FContext = context;
    try {
        InitialisationFrame(context.DataModule->SOAPHeader, *context.DataModule->AppSettings, FSoftwareID);
    } catch (const std::exception& e) {
        ShowError(e);
    }
}

void TMessageFrame::refresh(qintptr) {
    // Tested before guarded, which would drop the request without a trace when a call is waiting.
    if (FMessageDataModule && FMessageDataModule->Busy()) {
        FRefreshPending = true; // the refresh runs when the waiting call is over
        return;
    }
    guarded([this] {
        GetAllTradersMsg(false);
        GetMessages();
    });
}

void TMessageFrame::InitialisationFrame(const TTraderHeader& ASoapHeader, const TAppSettings& AAppSettings,
                                        const QString& ASoftwareID) {
    // The role has to be set first: the template, layout and name decisions below read it.
    FRole = ASoapHeader.Role;
    FLastMessageID = 0;
    FOrderColMsg = FOrderColTr = -1;
    FOrderDivisionMsg = FOrderDivisionTr = 1;
    FSoftwareID = ASoftwareID;
    FMessageDataModule = std::make_unique<TMessageDataModule>(
        AAppSettings, ASoapHeader, [] {}, [this](const std::exception&) {
            // A SOAP fault is reported to the main window as a message; the operation itself then
            // yields an empty result and the code here goes on.
            if (FContext.MainWindow) postMessage(FContext.MainWindow, WM_SERVER_FAULT, 0);
        });
    if (usesTemplates(FRole)) GetTemplates();
    ApplyRoleLayout();
    GetAllTradersMsg(true);
    GetMessages();
}

// Roles in neither group can read messages but not write. Hiding cbSendAll also steers Send, which
// takes a hidden box to mean that the broker is the recipient.
void TMessageFrame::ApplyRoleLayout() {
    const bool broker = writesAsBroker(FRole);
    ui->pnlTraders->setVisible(broker);
    ui->cbSendAll->setVisible(broker);
    const bool writes = broker || writesToBroker(FRole);
    ui->mMessage->setReadOnly(!writes);
    ui->btnSend->setEnabled(writes);
}

void TMessageFrame::GetAllTradersMsg(bool ARefreshLists) {
    const std::string response = FMessageDataModule->GetAllTraders();
    SetTraders(response, ARefreshLists);
}

void TMessageFrame::SetTraders(const std::string& response, bool ARefreshLists) {
    // An ordinary refresh keeps the list, and with it the chosen firm and selection; a forced
    // refresh or an empty list goes on to rebuild.
    if (!ARefreshLists && !FTraders.isEmpty()) return;
    const TextTable table(response);
    QStringList traders, firms;
    for (std::size_t r = 0; r < table.rowCount(); ++r) {
        table.requireFields(r, 3);
        const QString firm = QString::fromUtf8(table.field(r, 2));
        if (!firms.contains(firm)) firms.append(firm);
        // The server sends id, name, firm; the record is stored as name, id, firm, "0". Code that
        // reads FTraders depends on this order. The lists are built aside, so an exception
        // half-way leaves the old ones in place.
        traders << QString::fromUtf8(table.field(r, 1)) << QString::fromUtf8(table.field(r, 0)) << firm
                << QStringLiteral("0");
    }
    FFirms = firms;
    FTraders = traders;
    {
        // Clearing and filling the box would fire currentIndexChanged and fill the grid in
        // between; with signals blocked it is filled once, below.
        const QSignalBlocker block(ui->cbFirms);
        ui->cbFirms->clear();
        ui->cbFirms->addItem(kAllFirms);
        ui->cbFirms->addItems(FFirms);
        ui->cbFirms->setCurrentIndex(0);
    }
    FillTradersGrid();
}

void TMessageFrame::FillTradersGrid() {
    const QString firm = ui->cbFirms->currentText();
    const QIcon icon = style()->standardIcon(QStyle::SP_DirHomeIcon);
    ui->sgTraders->setRowCount(0);
    // Steps by one record; i + 3 keeps the last read inside the list.
    for (qsizetype i = 0; i + 3 < FTraders.size(); i += 4) {
        if (firm != kAllFirms && FTraders[i + 2] != firm) continue;
        const int row = ui->sgTraders->rowCount();
        ui->sgTraders->insertRow(row);
        auto* state = cell(QString());
        state->setIcon(icon);
        ui->sgTraders->setItem(row, 0, state);
        ui->sgTraders->setItem(row, 1, cell(FTraders[i + 1], Qt::AlignCenter));
        ui->sgTraders->setItem(row, 2, cell(FTraders[i]));
    }
}

// The two special ids are answered without the trader list. Roles that use templates see the firm
// as well, as in "Name (Firm)". An empty result means an unknown id, which ParseMessages takes as
// a sign that the trader list is out of date.
QString TMessageFrame::NameOf(int id) const {
    if (id == kEverybody) return kEverybodyName;
    if (id == kBroker) return kBrokerName;
    const QString key = QString::number(id);
    for (qsizetype i = 0; i + 3 < FTraders.size(); i += 4)
        if (FTraders[i + 1] == key)
            return usesTemplates(FRole) && id >= 0 ? FTraders[i] + QStringLiteral(" (") + FTraders[i + 2] + u')'
                                                   : FTraders[i];
    return {};
}

// All or nothing: rows are gathered in parsed, and FMessages, FLastMessageID and count change only
// after the last row. After false the same response can therefore be parsed again without doubling
// messages.
bool TMessageFrame::ParseMessages(const std::string& response, int& count) {
    const TextTable table(response);
    QStringList parsed;
    unsigned last = FLastMessageID;
    for (std::size_t r = 0; r < table.rowCount(); ++r) {
        table.requireFields(r, 5);
        const std::optional<int> from = textfield::tryInt(table.field(r, 1));
        const std::optional<int> to = textfield::tryInt(table.field(r, 2));
        const QString fromText = from ? NameOf(*from) : QString();
        const QString toText = to ? NameOf(*to) : QString();
        if (fromText.isEmpty() || toText.isEmpty()) return false;
        // The trader a double click leads to: the sender if its id is not negative, else the
        // recipient, else 0. A negative sender with recipient 7 gives 7; two negative ids give 0.
        const int other = *from >= 0 ? *from : *to >= 0 ? *to : 0;
        // Record layout: id, sender, recipient, time, text, other id. GetMessages and Notify read
        // by these offsets.
        parsed << QString::fromUtf8(table.field(r, 0)) << fromText << toText << QString::fromUtf8(table.field(r, 3))
               << QString::fromUtf8(table.field(r, 4)) << QString::number(other);
        last = unsigned(textfield::toInt(table.field(r, 0)));
    }
    FMessages += parsed;
    FLastMessageID = last;
    count = int(table.rowCount());
    return true;
}

void TMessageFrame::GetMessages() {
    const std::string response = FMessageDataModule->ReceiveMessage(int(FLastMessageID));
    // Marks where the new records begin, so that earlier messages are not added to the grid again.
    const qsizetype before = FMessages.size();
    int count = 0;
    if (TextTable(response).rowCount() > 0) {
        if (!ParseMessages(response, count)) {
            // An unknown name may belong to a trader added since the list was loaded, so the list
            // is reloaded and the response tried once more. If that fails too, FLastMessageID is
            // unchanged and the next fetch asks from the same place.
            GetAllTradersMsg(true);
            if (!ParseMessages(response, count)) return;
        }
    }
    for (qsizetype i = before; i + 5 < FMessages.size(); i += 6) {
        const int row = ui->sgMessages->rowCount();
        ui->sgMessages->insertRow(row);
        auto* from = cell(FMessages[i + 1]);
        // Kept in the sender cell, so it moves with its row when the grid is sorted.
        from->setData(Qt::UserRole, FMessages[i + 5].toInt());
        ui->sgMessages->setItem(row, 0, from);
        ui->sgMessages->setItem(row, 1, cell(FMessages[i + 2]));
        ui->sgMessages->setItem(row, 2, cell(FMessages[i + 3], Qt::AlignCenter));
        ui->sgMessages->setItem(row, 3, cell(FMessages[i + 4]));
    }
    if (count > 0) {
        ui->sgMessages->resizeRowsToContents();
        ui->sgMessages->selectRow(ui->sgMessages->rowCount() - 1);
    }
    // Posted with a count of 0 as well, when nothing new came.
    if (FContext.MainWindow) postMessage(FContext.MainWindow, WM_NEW_MESSAGES, count);
    Notify(count);
}

void TMessageFrame::Notify(int count) {
    // No notice while the window is active.
    if (count <= 0 || !FNotifier || window()->isActiveWindow()) return;
    // Start of the newest record: with three messages the list holds 18 strings, last is 12, the
    // sender is at 13 and the text at 16.
    const qsizetype last = FMessages.size() - 6;
    FNotifier(QStringLiteral("Новые сообщения: %1").arg(count), FMessages[last + 1] + QStringLiteral(": ") + FMessages[last + 4]);
}

void TMessageFrame::GetTemplates() {
    // The menu is filled once; initialising the frame again neither asks the server nor adds the
    // templates a second time.
    if (!pmTemplates->isEmpty()) return;
    const std::string response = FMessageDataModule->GetMessageTempl(FSoftwareID.toStdString());
    const TextTable table(response);
    for (std::size_t r = 0; r < table.rowCount(); ++r) {
        table.requireFields(r, 1);
        QAction* item = pmTemplates->addAction(QString::fromUtf8(table.field(r, 0)));
        item->setObjectName(QStringLiteral("miTemplate") + QString::number(r));
        connect(item, &QAction::triggered, this, [this, item] {
            // A template replaces what was typed and preselects sending to everybody; nothing is
            // sent until the button is pressed.
            ui->mMessage->setPlainText(item->text());
            ui->cbSendAll->setChecked(true);
        });
    }
}

void TMessageFrame::Send() {
    QString text = ui->mMessage->toPlainText();
    // The pair goes first, so a Windows line end becomes one space; replacing the single
    // characters first would give two.
    text.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    text.replace(u'\n', u' ');
    text.replace(u'\r', u' ');
    text.truncate(kMaxChars);
    // isHidden reports the explicit hiding done by ApplyRoleLayout, whereas isVisible would also
    // be false whenever the frame itself is not on screen. Without the box the message goes to the
    // broker, with it ticked to everybody, otherwise to the last trader selected.
    const int to = ui->cbSendAll->isHidden() ? kBroker : ui->cbSendAll->isChecked() ? kEverybody : FCurTrader;
    int id = 0;
    FMessageDataModule->SendMessage(to, text.toStdString(), id);
    // Reached only when SendMessage did not throw, so after a transport error the typed text is
    // still there to send again.
    ui->mMessage->clear();
    ui->cbSendAll->setChecked(false);
    GetMessages();
}

bool TMessageFrame::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ui->mMessage && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const QString typed = key->text();
        // True for keys that would insert text. Backspace, Delete, Escape and combinations with
        // Ctrl or Meta carry on, so a full field can still be edited and copied from.
        const bool adds = !typed.isEmpty() && !(key->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) &&
                          std::none_of(typed.begin(), typed.end(), [](QChar c) {
                              return c == u'\b' || c == QChar(0x7f) || c == QChar(0x1b);
                          });
        // Returning true swallows the key before the field sees it.
        if (adds && ui->mMessage->toPlainText().size() >= kMaxChars) return true;
    }
    return QWidget::eventFilter(watched, event);
}

void TMessageFrame::SortGrid(QTableWidget* grid, int column, int& orderCol, int& orderDivision) {
    // A second click on the same column turns the order round, another column starts ascending:
    // clicks on 2, 2, 1 give 1, -1, 1.
    orderDivision = column == orderCol ? -orderDivision : 1;
    orderCol = column;
    std::vector<std::vector<QTableWidgetItem*>> rows(std::size_t(grid->rowCount()));
    // takeItem hands the items over without deleting them, so whole rows can be moved with their
    // icons and stored ids. They belong to no table until setItem puts them back below.
    for (int r = 0; r < grid->rowCount(); ++r)
        for (int c = 0; c < grid->columnCount(); ++c) rows[std::size_t(r)].push_back(grid->takeItem(r, c));
    const int division = orderDivision;
    std::stable_sort(rows.begin(), rows.end(), [column, division](const auto& a, const auto& b) {
        // A missing cell sorts as empty text. Cells are compared as text, so "10" comes before
        // "9".
        const QString x = a[std::size_t(column)] ? a[std::size_t(column)]->text() : QString();
        const QString y = b[std::size_t(column)] ? b[std::size_t(column)]->text() : QString();
        // Descending swaps the operands instead of negating the result: equal texts must compare
        // false both ways, as stable_sort requires, and such rows keep their order.
        return division > 0 ? x.compare(y) < 0 : y.compare(x) < 0;
    });
    for (int r = 0; r < grid->rowCount(); ++r)
        for (int c = 0; c < grid->columnCount(); ++c) grid->setItem(r, c, rows[std::size_t(r)][std::size_t(c)]);
}

void TMessageFrame::ShowError(const std::exception& e) {
    // The data module comes with the context that initialise stores, and both the caption and the
    // message display are reached through it.
    if (FContext.DataModule)
        FContext.DataModule->uiReactions().showError(FContext.DataModule->AppSettings->AppCaption(),
                                                     QString::fromUtf8(e.what()));
}
