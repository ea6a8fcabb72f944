/*
 * Shows the list of trading sessions in a modal dialog and returns the one the trader picks. The
 * server's text goes through FillSessions into an in-memory table, and a model shows that table in
 * the grid. A timer fetches the list anew through the callback and puts the selection back by
 * session id. The button and a double click both end in chooseRow, which fills the session data
 * and closes the dialog unless the stage forbids joining. ShowSessionsForm wires in the settings,
 * target and callback before the event loop starts.
 */
#include "core/SessionsForm.h"

#include "base/AppSettings.h"
#include "data/DayCount.h"
#include "server/TextTable.h"
#include "soap/Errors.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <array>
#include <exception>

namespace {

// One entry serves three uses: the table field, the grid column and the way the text is parsed.
// Its position is also the column number in the server's text, so entries cannot be reordered on
// their own.
struct FieldSpec {
    const char* name;
    vemlo::FieldType type;
    int size;
    const char* caption;
    bool visible;
};

// Row fields in order; TypeSession is kept in the table but never shown.
const std::array<FieldSpec, 15> kFields{{
    {"IdSession", vemlo::FieldType::Integer, 0, "Идентификатор сессии", true},
    {"IDSection", vemlo::FieldType::Integer, 0, "Идентификатор секции", false},
    {"DateReg", vemlo::FieldType::String, 20, "Дата проведения сессии", true},
    {"CountTraders", vemlo::FieldType::Integer, 0, "Количество трейдеров", false},
    {"Stop", vemlo::FieldType::Integer, 0, "Признак останова", false},
    {"IdTypeMarket", vemlo::FieldType::Integer, 0, "Идентификатор типа рынка", false},
    {"IdSessionType", vemlo::FieldType::Integer, 0, "Идентификатор типа сессии", false},
    {"Complete", vemlo::FieldType::Integer, 0, "Признак полной готовности сессии", false},
    {"NameSession", vemlo::FieldType::String, 200, "Наименование торговой сессии", true},
    {"IdSessionStage", vemlo::FieldType::Integer, 0, "Идентификатор стадии торговой сессии", false},
    {"BagsGroupBy", vemlo::FieldType::String, 20, "BagsGroupBy", false},
    {"TimeBegin", vemlo::FieldType::DateTime, 0, "Время начала торговой сессии", true},
    {"DateEndStage", vemlo::FieldType::DateTime, 0, "Дата окончания стадии сессии", false},
    {"NameSessionStage", vemlo::FieldType::String, 100, "Стадия торговой сессии", true},
    {"TypeSession", vemlo::FieldType::Integer, 0, "", false},
}};

// The system's date and time formats first, then the form the trading server writes; 0 when none fits.
double readDateTime(const QString& text) {
    const QString t = text.trimmed();
    // Zero stands for no time, and the TimeBegin formatter shows it as an empty cell.
    if (t.isEmpty())
        return 0;
    const QLocale sys = QLocale::system();
    for (const auto fmt : {QLocale::ShortFormat, QLocale::LongFormat}) {
        const QDateTime dt = sys.toDateTime(t, fmt);
        if (dt.isValid())
            return vemlo::toDayCount(dt);
    }
    // Patterns are tried in order and the first that fits wins. A text with a one-digit day and no
    // seconds fails the first three and matches "d.M.yyyy h:mm".
    for (const char* fmt : {"dd.MM.yyyy hh:mm:ss", "d.M.yyyy h:mm:ss", "dd.MM.yyyy hh:mm", "d.M.yyyy h:mm",
                            "dd.MM.yyyy", "d.M.yyyy"}) {
        const QDateTime dt = QDateTime::fromString(t, QString::fromLatin1(fmt));
        if (dt.isValid())
            return vemlo::toDayCount(dt);
    }
    return 0;
}

// One non-empty field makes the row count as a session; a row without fields is blank too.
bool isBlankRow(std::span<const std::string_view> row) {
    for (const auto f : row)
        if (!f.empty())
            return false;
    return true;
}

} // namespace

TSessionsForm::TSessionsForm(QWidget* AOwner, const std::string& Sessions) : QDialog(AOwner) {
    setObjectName(QStringLiteral("SessionsForm"));
    setWindowTitle(QStringLiteral("Сессии"));
    setAttribute(Qt::WA_DeleteOnClose, false); // the ids are read after it closes

    // Fields are added in kFields order, so FillSessions can use the text's column number as the
    // field number.
    for (const auto& f : kFields)
        cdsSetSessions.addField(QString::fromUtf8(f.name), f.type, f.size);
    cdsSetSessions.setIndex({{QStringLiteral("IdSession")}});

    FModel = new vemlo::MemTableModel(&cdsSetSessions, this);
    for (const auto& f : kFields) {
        // This field gets no column at all, while the other hidden ones are added to the model as
        // invisible columns.
        if (std::string_view(f.name) == "TypeSession")
            continue;
        FModel->addColumn(QString::fromUtf8(f.name), QString::fromUtf8(f.caption), f.visible);
    }
    FModel->setFormatter(QStringLiteral("TimeBegin"), [](const vemlo::MemTable&, int, const QVariant& v) {
        const double days = v.toDouble();
        return days == 0 ? QString() : vemlo::fromDayCount(days).time().toString(QStringLiteral("hh:mm:ss"));
    });

    lblSelectSession = new QLabel(QStringLiteral("Выберите сессию"), this);
    lblSelectSession->setObjectName(QStringLiteral("lblSelectSession"));

    GridSessions = new QTableView(this);
    GridSessions->setObjectName(QStringLiteral("GridSessions"));
    GridSessions->setModel(FModel);
    GridSessions->setEditTriggers(QAbstractItemView::NoEditTriggers);
    GridSessions->setSelectionBehavior(QAbstractItemView::SelectRows);
    GridSessions->setSelectionMode(QAbstractItemView::SingleSelection);
    GridSessions->setSortingEnabled(false);
    GridSessions->horizontalHeader()->setSectionsMovable(false);
    GridSessions->horizontalHeader()->setStretchLastSection(true);
    GridSessions->verticalHeader()->hide();
    // A double click picks the clicked row directly, whatever the current index is.
    connect(GridSessions, &QTableView::doubleClicked, this, [this](const QModelIndex& index) {
        if (index.isValid())
            chooseRow(index.row());
    });

    btnSelect = new QPushButton(QStringLiteral("Выбрать"), this);
    btnSelect->setObjectName(QStringLiteral("btnSelect"));
    btnSelect->setDefault(true);
    connect(btnSelect, &QPushButton::clicked, this, &TSessionsForm::btnSelectClick);
    btnCancel = new QPushButton(QStringLiteral("Отмена"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnSelect);
    buttons->addWidget(btnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblSelectSession);
    layout->addWidget(GridSessions, 1);
    layout->addLayout(buttons);

    TimerSessions = new QTimer(this);
    TimerSessions->setObjectName(QStringLiteral("TimerSessions"));
    TimerSessions->setInterval(kRefreshIntervalMs);
    connect(TimerSessions, &QTimer::timeout, this, &TSessionsForm::TimerSessionsTimer);
    // The finished signal comes on both accept and reject, so no refresh is started once the
    // dialog is done.
    connect(this, &QDialog::finished, TimerSessions, &QTimer::stop);

    // An error in the first list leaves the constructor as an exception, so ShowSessionsForm
    // raises it and no dialog appears.
    FillSessions(Sessions);
    GridSessions->resizeColumnsToContents();
    // Wide enough for every column, up to the screen's width.
    int width = GridSessions->verticalScrollBar()->sizeHint().width() + 2 * GridSessions->frameWidth() +
                layout->contentsMargins().left() + layout->contentsMargins().right();
    for (int c = 0; c < FModel->columnCount(); ++c)
        width += GridSessions->columnWidth(c);
    // The screen limit applies first and the floor of 600 after it. On a screen 1920 wide, a wish
    // of 2300 becomes 1880 and one of 400 becomes 600.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        width = qMin(width, screen->availableGeometry().width() - 40);
    resize(qMax(width, 600), 360);
    // The callback is not set yet, but a tick needs a running event loop, which ShowSessionsForm
    // starts after setting it.
    TimerSessions->start();
}

TSessionsForm::~TSessionsForm() = default;

// Replaces the whole table with the parsed text. An error stops the parsing but is held back until
// the selection and the button match the rows read so far, and only then raised. If the third row
// is bad, the first two stay listed.
void TSessionsForm::FillSessions(const std::string& Sessions) {
    std::exception_ptr failure;
    // The table changes inside the model's reset, so the grid does not read it half filled.
    // Exceptions are caught within the lambda to let the reset finish normally.
    FModel->reset([&] {
        cdsSetSessions.clear();
        try {
            const TextTable text(Sessions);
            for (std::size_t r = 0; r < text.rowCount(); ++r) {
                if (isBlankRow(text.row(r)))
                    continue; // a trailing empty line is no session
                // Checked before append(), so a row refused here leaves no open record behind.
                text.requireFields(r, kFields.size());
                cdsSetSessions.append();
                try {
                    for (std::size_t c = 0; c < kFields.size(); ++c) {
                        const int fi = int(c);
                        const std::string_view raw = text.field(r, c);
                        switch (kFields[c].type) {
                        case vemlo::FieldType::Integer:
                            cdsSetSessions.setValue(fi, textfield::toInt(raw));
                            break;
                        case vemlo::FieldType::DateTime:
                            cdsSetSessions.setValue(fi, readDateTime(QString::fromUtf8(raw.data(), qsizetype(raw.size()))));
                            break;
                        default:
                            cdsSetSessions.setValue(fi, QString::fromUtf8(raw.data(), qsizetype(raw.size())));
                        }
                    }
                    cdsSetSessions.post();
                } catch (...) {
                    // Drops the record begun by append(), so a field that cannot be parsed does
                    // not leave a partly filled row.
                    cdsSetSessions.cancel();
                    throw;
                }
            }
        } catch (...) {
            failure = std::current_exception();
        }
        cdsSetSessions.first();
    });
    // Done after the reset, because a model reset clears the view's current index.
    if (cdsSetSessions.rowCount() > 0)
        selectRow(0);
    updateSelectButton();
    if (failure)
        std::rethrow_exception(failure);
}

// One refresh: fetch the list, remember the selected id, refill, select again. Without a callback
// it does nothing. A non-zero code is raised before the table is touched, so the old list stays on
// view.
void TSessionsForm::TimerSessionsTimer() {
    if (!FCallBackSessionFunction)
        return;
    try {
        std::string errMsg, sessions;
        const int code = FCallBackSessionFunction(errMsg, sessions);
        if (code != 0)
            throw soap::GeneralError(errMsg);
        // Read after the callback has returned and before FillSessions empties the table. The id
        // is kept rather than the row number, because the session may stand in another row of the
        // new list.
        const int row = currentRow();
        const QVariant keep = row >= 0 ? cdsSetSessions.valueAt(row, cdsSetSessions.fieldIndex(QStringLiteral("IdSession")))
                                       : QVariant();
        // Back to the remembered session when it is still listed, else the first one stays current;
        // also after a refill that failed part way.
        const auto restore = [&] {
            if (!keep.isValid() || !FModel->selectByKey(GridSessions->selectionModel(), QStringLiteral("IdSession"), keep))
                selectRow(0);
        };
        try {
            FillSessions(sessions);
        } catch (...) {
            // FillSessions has already selected row 0 of what it could read; the remembered
            // session is looked up among those rows before the error is shown.
            restore();
            throw;
        }
        restore();
    } catch (const std::exception& e) {
        // The message ends this tick only; the timer is not stopped, so later ticks try again.
        showError(QString::fromUtf8(e.what()));
    }
}

void TSessionsForm::btnSelectClick() {
    const int row = currentRow();
    if (row >= 0)
        chooseRow(row);
}

// Takes over the session in the given row. A row out of range is ignored. Only accept() at the end
// closes the dialog; each earlier return leaves it open for another choice.
void TSessionsForm::chooseRow(int row) {
    if (row < 0 || row >= cdsSetSessions.rowCount())
        return;
    // The reads by field name below work on the table's current record, so it must be moved to the
    // chosen row first.
    cdsSetSessions.moveTo(row);
    const auto integer = [this](const char* name) {
        return int(cdsSetSessions.asInteger(QString::fromLatin1(name)));
    };
    FIdSession = integer("IdSession");
    FIdSection = integer("IDSection");
    const int stage = integer("IdSessionStage");
    try {
        if (FSessionData) {
            FSessionData->s_ID_Stage_Session = stage;
            FSessionData->s_ID_Type_Market = integer("IdTypeMarket");
            FSessionData->s_Stop = integer("Stop");
            FSessionData->s_ID_Session_Type = integer("IdSessionType");
            FSessionData->s_Complete = integer("Complete");
            FSessionData->s_NameSession = cdsSetSessions.asString(QStringLiteral("NameSession")).toStdString();
            const QString dateText = cdsSetSessions.asString(QStringLiteral("DateReg"));
            // Without settings, a default-built format is used to read the date.
            const TFormatSettings fs = FAppSettings ? FAppSettings->FormatSettings() : TFormatSettings{};
            const auto date = fs.TryStrToDate(dateText.trimmed());
            // A date that does not parse is raised here and caught just below, so the trader sees
            // the text as received and the dialog stays open.
            if (!date)
                throw soap::GeneralError(QStringLiteral("\"%1\" не является правильной датой").arg(dateText));
            // Stored as a day count for midnight of that date.
            FSessionData->s_Date_Reg = vemlo::toDayCount(QDateTime(*date, QTime(0, 0)));
        }
    } catch (const std::exception& e) {
        showError(QString::fromUtf8(e.what()));
        return;
    }
    // The stage is checked after the data has been copied. A session formed but not active, or one
    // finished, gets a message in place of accept().
    if (stage == kStageFormedNotActive) {
        showInfo(QStringLiteral("Сессия сформирована, но не активна. Попробуйте подключиться позже."));
        return;
    }
    if (stage == kStageFinished) {
        showInfo(QStringLiteral("Сессия завершина."));
        return;
    }
    accept();
}

void TSessionsForm::showError(const QString& text) {
    QString caption = FAppSettings ? FAppSettings->AppCaption() : QString();
    // Used both without settings and when the settings hold an empty caption.
    if (caption.isEmpty())
        caption = QCoreApplication::applicationName();
    QMessageBox::critical(this, caption, text);
}

void TSessionsForm::showInfo(const QString& text) {
    QMessageBox::information(this, windowTitle(), text);
}

// Prefers the grid's current index. Without one it falls back to the table's own record number,
// and gives -1 for an empty table, which callers must test before using the row.
int TSessionsForm::currentRow() const {
    const QModelIndex current = GridSessions->selectionModel()->currentIndex();
    if (current.isValid())
        return current.row();
    return cdsSetSessions.rowCount() > 0 ? cdsSetSessions.recNo() : -1;
}

void TSessionsForm::selectRow(int row) { FModel->selectRow(GridSessions->selectionModel(), row); }

// An empty list disables the button; a later refresh that brings rows enables it again.
void TSessionsForm::updateSelectButton() { btnSelect->setEnabled(cdsSetSessions.rowCount() > 0); }

// Runs the dialog and returns true when a session was accepted. The ids are written out in either
// case, so callers must go by the returned value to know whether they are a choice. SessionData is
// filled in place by chooseRow.
bool ShowSessionsForm(const std::string& Sessions, TAppSettings* AppSettings, TSessionData& SessionData,
                      TCallBackSessionFunction CallBack, int& IdSession, int& IdSection, QWidget* parent) {
    if (!parent) {
        // Centred on the main window when there is one; otherwise a window of its own on the task bar.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->inherits("QMainWindow")) {
                parent = w;
                break;
            }
    }
    TSessionsForm form(parent, Sessions);
    // Set between construction and exec(), because the timer's ticks and chooseRow use them once
    // the event loop runs. The form keeps plain pointers to the settings and session data, which
    // must stay alive until exec() returns.
    form.FAppSettings = AppSettings;
    form.FSessionData = &SessionData;
    form.FCallBackSessionFunction = std::move(CallBack);
    const bool chosen = form.exec() == QDialog::Accepted;
    IdSession = form.FIdSession;
    IdSection = form.FIdSection;
    return chosen;
}
