/*
 * Builds the main window and steers it by window messages, two timers and error callbacks. A tick
 * of GlobalTimer asks the top frame for the period state, and WM_REFRESH_DATA runs refreshData,
 * which reads the shared data module, applies the stage rule and the period plan, and refreshes
 * the screens. Transport failures, screen errors and overlong waits meet in openRetryDialog, where
 * a refusal closes the window. FErrorStop makes closeEvent accept without asking, so it has to be
 * set before close() is called from code. FTabGuard keeps the window's own tab changes from
 * posting another refresh.
 */
#include "core/MainForm.h"

#include "base/AppSettings.h"
#include "base/Globals.h"
#include "core/GlobalDataModule.h"
#include "core/WindowMessages.h"
#include "platform/DiagnosticsArchive.h"
#include "platform/Folders.h"
#include "platform/Logging.h"
#include "soap/CallTimings.h"
#include "VersionConfig.h"
#include "server/BrovServerClasses.h"
#include "server/TradingCodes.h"
#include "soap/Errors.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QLabel>
#include <QMenuBar>
#include <QScreen>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

using namespace vemlo;

namespace {

const QString kEndCaption = QStringLiteral("Завершение работы");
const QString kErrorCaption = QStringLiteral("Ошибка");
const QString kIntervalExceeded = QStringLiteral("Превышен интервал ожидания");
const QString kMessagesCaption = QStringLiteral("Сообщения");

// Pixels per row of the demands grid; updatePageRowCount divides the grid's height by it.
constexpr int kDemandRowHeight = 19;

// The shared objects of the data module, in one place.
TAppSettings* settingsOf(TGlobalDataModule& dm) { return dm.AppSettings.get(); }
TTraderHeader* headerOf(TGlobalDataModule& dm) { return &dm.SOAPHeader; }
// The top frame is given these same pointers in the constructor, so it and refreshData work on the
// same objects. They belong to the data module and must not be deleted here.
TPeriodData* periodOf(TGlobalDataModule& dm) { return &dm.PeriodData; }
TSessionData* sessionOf(TGlobalDataModule& dm) { return &dm.SessionData; }

QString errorText(const std::exception& error) {
    return QString::fromUtf8(error.what());
}

enum class ErrorKind { Transport, Remote, Other };

// Sorts by dynamic type, so classes derived from either error are matched too. TopFrameError picks
// its reaction from the result: retry, close, or just report.
ErrorKind kindOf(const std::exception& error) {
    if (dynamic_cast<const soap::TransportError*>(&error))
        return ErrorKind::Transport;
    if (dynamic_cast<const soap::RemoteError*>(&error))
        return ErrorKind::Remote;
    return ErrorKind::Other;
}

} // namespace

// Fills each unset option with its default, builds the widgets, connects the top frame, then
// initialises the screens. The default log-off captures `this`, so it may run only while the
// window lives.
TMainForm::TMainForm(TGlobalDataModule& dataModule, const TMainScreens& screens, TMainFormOptions options,
                     QWidget* parent)
    : QMainWindow(parent), FDataModule(dataModule), FScreens(screens),
      FDialogs(options.Dialogs ? options.Dialogs : &FDefaultDialogs),
      FRandom(options.Random ? std::move(options.Random) : defaultRandomSource()),
      FLogOff(options.LogOff ? std::move(options.LogOff) : [this] { FDataModule.LogOff(); }) {
    setObjectName(QStringLiteral("MainForm"));
    buildWindow();
    if (options.WorkerFactory)
        FTopFrame->SetWorkerFactory(std::move(*options.WorkerFactory));
    FTopFrame->SetClock(options.Clock);
    connect(FTopFrame, &TTopFrame::LinkChanged, this, &TMainForm::showLink);
    // Shows the link once by hand, since the signal reports only later changes and the label is
    // created empty.
    showLink(FTopFrame->LinkView());

    // The screens sit on their tabs; the page owns the screen's widget from here on.
    for (int tab = 0; tab < MainTabCount; ++tab) {
        if (!FScreens[tab])
            continue;
        auto* layout = new QVBoxLayout(FPages[tab]);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(FScreens[tab]->widget());
    }

    FErrorStop = false;
    setWindowTitle(settingsOf(FDataModule)->AppCaption());
    FTopFrame->InitialisationFrame(settingsOf(FDataModule), headerOf(FDataModule), periodOf(FDataModule),
                                   sessionOf(FDataModule),
                                   [this](const std::exception& error) { TopFrameError(error); });

    // What each screen gets to reach the window: the exchange time, the error route and a way to
    // hear of the stale mark. The lambdas capture `this`, so a screen must not call them after the
    // window is gone.
    const TScreenContext context{&FDataModule, this, [this] { return FTopFrame->ExchangeTimeText(); },
                                 [this](const std::exception& error) { ScreenError(error); },
                                 [this](std::function<void(bool)> listener) {
                                     if (!listener)
                                         return;
                                     // A new listener is told the current mark at once, because
                                     // showLink calls listeners only when the mark changes.
                                     listener(FShownStale);
                                     FStaleListeners.push_back(std::move(listener));
                                 }};
    for (TScreen* screen : FScreens) {
        if (screen)
            screen->initialise(context);
    }
    // The page size depends on the grid's own height, which can change without the window being
    // resized, so its resize events are watched as well.
    if (TScreen* demands = FScreens[tabDemands]; demands && demands->pageGrid())
        demands->pageGrid()->installEventFilter(this);

    FPace.SetInterval(settingsOf(FDataModule)->DataRefreshTime());
    paceChanged();
    // The first request goes out without waiting for a tick. GlobalTimer is not running yet;
    // refreshData starts it.
    sendMessage(FTopFrame, WM_PERIOD_STATE_REQUEST, 0);

    // Hiding tabs moves the current index and so fires tabChanged; the guard stops that from
    // posting a refresh. The tabs stay hidden until refreshData shows those of the period.
    ++FTabGuard;
    for (int tab = 0; tab < MainTabCount; ++tab)
        pcMain->setTabVisible(tab, false);
    --FTabGuard;
    updatePageRowCount();
    // The full work area also where no window manager applies the maximised state.
    if (const QScreen* s = screen())
        resize(s->availableGeometry().size());
    setWindowState(Qt::WindowMaximized);
}

// Stops both timers before the members they act on are destroyed; the timer objects themselves are
// children of the window and go with it.
TMainForm::~TMainForm() {
    GlobalTimer->stop();
    TimerMessage->stop();
}

// Creates the widgets, the menu and both timers, but starts neither timer. It must run before the
// rest of the constructor, which uses FTopFrame, FPages and pcMain.
void TMainForm::buildWindow() {
    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("pnlMain"));
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    FTopFrame = new TTopFrame(central);
    layout->addWidget(FTopFrame);

    pnlClient = new QStackedWidget(central);
    pnlClient->setObjectName(QStringLiteral("pnlClient"));
    lblNoPeriod = new QLabel(QStringLiteral("Торговый период не определен"), pnlClient);
    lblNoPeriod->setObjectName(QStringLiteral("lblNoPeriod"));
    lblNoPeriod->setAlignment(Qt::AlignCenter);
    QFont big = lblNoPeriod->font();
    big.setPointSizeF(big.pointSizeF() * 1.5);
    lblNoPeriod->setFont(big);
    // The first widget added to a stacked widget becomes its current one, so this label is what
    // shows until refreshData switches to pcMain.
    pnlClient->addWidget(lblNoPeriod);

    pcMain = new QTabWidget(pnlClient);
    pcMain->setObjectName(QStringLiteral("pcMain"));
    // The order here is the tab index by which FPages and FScreens are addressed, so it must match
    // the tab constants and the order of TMainScreens.
    const std::array<std::pair<const char*, QString>, MainTabCount> tabs{{
        {"tsMain1", QStringLiteral("Заявки")},
        {"tsMain2", QStringLiteral("Заявки - 3 период")},
        {"tsMain3", QStringLiteral("Сделки")},
        {"tsDeposit", QStringLiteral("Задаток")},
        {"tsMain4", kMessagesCaption},
    }};
    for (int tab = 0; tab < MainTabCount; ++tab) {
        FPages[tab] = new QWidget(pcMain);
        FPages[tab]->setObjectName(QLatin1String(tabs[tab].first));
        pcMain->addTab(FPages[tab], tabs[tab].second);
    }
    pnlClient->addWidget(pcMain);
    layout->addWidget(pnlClient, 1);
    // Connected only after the tabs are added, because adding the first one already changes the
    // current index and would call tabChanged.
    connect(pcMain, &QTabWidget::currentChanged, this, &TMainForm::tabChanged);

    auto* bottom = new QWidget(central);
    bottom->setObjectName(QStringLiteral("pnlBottom"));
    auto* bottomLayout = new QHBoxLayout(bottom);
    bottomLayout->setContentsMargins(8, 3, 8, 3);
    lblCurrentState = new QLabel(QStringLiteral("..."), bottom);
    lblCurrentState->setObjectName(QStringLiteral("lblCurrentState"));
    QFont bold = lblCurrentState->font();
    bold.setBold(true);
    lblCurrentState->setFont(bold);
    lblLinkState = new QLabel(bottom);
    lblLinkState->setObjectName(QStringLiteral("lblLinkState"));
    lblCurrentInfo = new QLabel(QStringLiteral("Строка состояния"), bottom);
    lblCurrentInfo->setObjectName(QStringLiteral("lblCurrentInfo"));
    bottomLayout->addWidget(lblCurrentState);
    bottomLayout->addStretch(1);
    bottomLayout->addWidget(lblLinkState);
    bottomLayout->addSpacing(16);
    bottomLayout->addWidget(lblCurrentInfo);
    layout->addWidget(bottom);

    setCentralWidget(central);
    // The service menu: what a trader needs to send to support.
    QMenu* service = menuBar()->addMenu(QStringLiteral("&Сервис"));
    service->setObjectName(QStringLiteral("mnService"));
    QAction* diagnostics = service->addAction(QStringLiteral("Сохранить архив для службы поддержки…"));
    diagnostics->setObjectName(QStringLiteral("actSaveDiagnostics"));
    connect(diagnostics, &QAction::triggered, this, &TMainForm::saveDiagnosticsAsked);
    statusBar()->setObjectName(QStringLiteral("StatusBar"));

    GlobalTimer = new QTimer(this);
    GlobalTimer->setObjectName(QStringLiteral("GlobalTimer"));
    // Only a starting value in milliseconds; GlobalTimerTimer replaces it with a newly drawn
    // interval whenever it sends a request.
    GlobalTimer->setInterval(7000);
    connect(GlobalTimer, &QTimer::timeout, this, &TMainForm::GlobalTimerTimer);
    TimerMessage = new QTimer(this);
    TimerMessage->setObjectName(QStringLiteral("TimerMessage"));
    TimerMessage->setInterval(3000);
    connect(TimerMessage, &QTimer::timeout, this, &TMainForm::TimerMessageTimer);
}

// Dispatches the application's window messages to their handlers. wParam carries the action code
// for WM_DEMAND_RESULT and the message count for WM_NEW_MESSAGES. Unknown messages and ordinary
// events go on to QMainWindow.
bool TMainForm::event(QEvent* e) {
    if (WindowMessageEvent::isWindowMessage(e)) {
        auto* message = static_cast<WindowMessageEvent*>(e);
        switch (message->message()) {
        case WM_REFRESH_DATA:
            refreshData();
            return true;
        case WM_SERVER_FAULT:
            serverFault();
            return true;
        case WM_DEMAND_RESULT:
            demandResult(message->wParam());
            return true;
        case WM_NEW_MESSAGES:
            newMessages(message->wParam());
            return true;
        default:
            break;
        }
    }
    return QMainWindow::event(e);
}

void TMainForm::GlobalTimerTimer() {
    // A Qt timer repeats by default, so it is stopped first and each path decides whether it runs
    // again.
    GlobalTimer->stop();
    if (!FTopFrame)
        return;
    // The previous request is still under way, so no second one is sent; the pace is lengthened
    // instead. The timer stays stopped here and is started again by refreshData or by a retry.
    if (FTopFrame->PeriodIsRunning() >= 1) {
        const bool exceeded = FPace.Grow();
        paceChanged();
        if (exceeded) {
            FTopFrame->SetIntervalText(kIntervalExceeded);
            openRetryDialog(kIntervalExceeded);
        }
        return;
    }
    sendMessage(FTopFrame, WM_PERIOD_STATE_REQUEST, 0);
    FTopFrame->SetIntervalText(QString::number(FPace.Interval()));
    // The next wait is drawn through FRandom rather than fixed. The text shows the pace's interval
    // first and the drawn wait after the slash.
    const int next = FPace.NextTimerInterval(FRandom);
    GlobalTimer->setInterval(next);
    FTopFrame->SetIntervalText(QString::number(FPace.Interval()) + QStringLiteral(" / ") + QString::number(next));
    GlobalTimer->start();
}

void TMainForm::refreshData() {
    if (FSessionEnded)
        return; // the window is closing; a late period state changes nothing
    // Resumes polling after a tick that found a request still running. An active timer is left
    // alone, since start() would begin its wait anew, and after a fault FPollingStopped keeps it
    // off.
    if (!GlobalTimer->isActive() && !FPollingStopped)
        GlobalTimer->start();

    // An empty field of the rule means no change, so the interval and FCanRefreshFrames keep their
    // earlier values. This comes before the plan below, which takes FCanRefreshFrames as input.
    const TStageRule stage = TPeriodDispatch::StageRule(sessionOf(FDataModule)->s_ID_Stage_Session);
    if (stage.Interval) {
        FPace.SetInterval(*stage.Interval);
        paceChanged();
    }
    if (stage.CanRefreshFrames)
        FCanRefreshFrames = *stage.CanRefreshFrames;
    if (stage.EndSession) {
        qCInfo(platform::lcUi) << "trading session ended: logging off and closing";
        // The flags are set before the box opens: its event loop can still deliver
        // WM_REFRESH_DATA, which FSessionEnded turns away, and FErrorStop spares the trader the
        // question on closing.
        GlobalTimer->stop();
        FErrorStop = true;
        FSessionEnded = true;
        logOff();
        FDialogs->ShowInformation(this, kEndCaption,
                                  QStringLiteral("Торговая сессия завершена. Приложение будет закрыто."));
        close();
    }

    const TPeriodData& period = *periodOf(FDataModule);
    const int type = period.per_ID_Type_Period;
    // The plan is given both the new period type and the one from the previous refresh, so
    // FIDTypePeriod may be updated only at the end of this method. It starts at 0.
    const TPeriodPlan plan = TPeriodDispatch::Plan(type, FIDTypePeriod, activeTab(), FCanRefreshFrames);

    // Everything up to the matching decrement may change the current tab. Without the guard, each
    // such change would post WM_REFRESH_DATA and bring this method round again.
    ++FTabGuard;
    if (plan.RefreshActive)
        refreshScreen(*plan.RefreshActive);
    if (plan.PeriodTabs) {
        // Show before hiding, so the tab bar never passes through an empty state.
        for (int tab = 0; tab < 3; ++tab)
            if ((*plan.PeriodTabs)[tab])
                pcMain->setTabVisible(tab, true);
        for (int tab = 0; tab < 3; ++tab)
            if (!(*plan.PeriodTabs)[tab])
                pcMain->setTabVisible(tab, false);
    }
    pcMain->setTabVisible(tabDeposit, true);
    pcMain->setTabVisible(tabMessages, true);
    pnlClient->setCurrentWidget(pcMain);
    refreshScreen(tabMessages);
    // Comes after the tabs are shown, so the tab to activate can already be visible. The guard
    // silences tabChanged's refresh, hence the direct call.
    if (plan.Activate) {
        pcMain->setCurrentIndex(*plan.Activate);
        refreshScreen(*plan.Activate);
    }
    // Asks for the active tab afresh, because the plan may just have switched it. The deposit
    // screen is the one that receives a value with its refresh, the period's per_NCD_Sign.
    if (activeTab() == tabDeposit)
        refreshScreen(tabDeposit, period.per_NCD_Sign);
    --FTabGuard;

    FIDTypePeriod = type;
}

void TMainForm::serverFault() {
    qCWarning(platform::lcUi) << "server fault reported by a screen: polling stopped";
    GlobalTimer->stop();
    // Keeps refreshData from starting the timer again when a period state arrives later.
    FPollingStopped = true;
    FErrorStop = true;
    // Clears the screens that belong to the current period type; the deposit and messages screens
    // are left as they are, and an unlisted type clears nothing.
    switch (periodOf(FDataModule)->per_ID_Type_Period) {
    case trading::PeriodType::First:
        clearScreen(tabDemands);
        break;
    case trading::PeriodType::Second:
    case trading::PeriodType::Fourth:
        clearScreen(tabDemands);
        clearScreen(tabDeals);
        break;
    case trading::PeriodType::Third:
        clearScreen(tabThirdPeriod);
        clearScreen(tabDeals);
        break;
    default:
        break;
    }
}

// Shows the outcome for three seconds. An unknown code leaves the text alone but still starts the
// timer, which then resets the label; a new outcome within that time starts the wait again.
void TMainForm::demandResult(qintptr code) {
    switch (code) {
    case trading::ActionMode::Correction:
        lblCurrentState->setText(QStringLiteral("Заявка скорректирована"));
        break;
    case trading::ActionMode::PurchaseBid:
        lblCurrentState->setText(QStringLiteral("Заявка принята"));
        break;
    case trading::ActionMode::CounterDemand:
        lblCurrentState->setText(QStringLiteral("Встречная заявка принята"));
        break;
    default:
        break;
    }
    TimerMessage->start();
}

void TMainForm::TimerMessageTimer() {
    lblCurrentState->setText(QStringLiteral("..."));
    // Makes the repeating timer fire once per outcome.
    TimerMessage->stop();
}

// Puts the count on the messages tab, so 3 gives "Сообщения (3)" in red. Nothing is marked while
// that tab is open; tabChanged removes the mark when it is opened.
void TMainForm::newMessages(qintptr count) {
    if (count == 0 || activeTab() == tabMessages)
        return;
    pcMain->setTabText(tabMessages, kMessagesCaption + QStringLiteral(" (") + QString::number(count) +
                                        QLatin1Char(')'));
    pcMain->tabBar()->setTabTextColor(tabMessages, Qt::red);
}

void TMainForm::tabChanged(int index) {
    if (index == tabMessages) {
        pcMain->setTabText(tabMessages, kMessagesCaption);
        pcMain->tabBar()->setTabTextColor(tabMessages, QColor()); // back to the normal colour
    }
    // Only a change made outside the guard asks for a refresh. It is posted rather than run here,
    // so the tab widget finishes its change first.
    if (FTabGuard == 0)
        postMessage(this, WM_REFRESH_DATA, 0);
}

// Returns -1 when no tab is current or the current one is hidden, as at the start when all are
// hidden. Callers must not use the result as an index unchecked.
int TMainForm::activeTab() const {
    const int index = pcMain->currentIndex();
    return index >= 0 && pcMain->isTabVisible(index) ? index : -1;
}

void TMainForm::refreshScreen(int tab, qintptr wParam) {
    if (TScreen* screen = FScreens[tab])
        screen->refresh(wParam);
}

void TMainForm::clearScreen(int tab) {
    if (TScreen* screen = FScreens[tab])
        screen->clear();
}

// Transport failures offer a retry, a server's error reply ends the program, and anything else is
// only shown, leaving the timer and the window as they are.
void TMainForm::TopFrameError(const std::exception& error) {
    qCWarning(platform::lcUi) << "period state failed:" << errorText(error);
    switch (kindOf(error)) {
    case ErrorKind::Transport:
        openRetryDialog(errorText(error));
        break;
    case ErrorKind::Remote:
        GlobalTimer->stop();
        // Set before the box opens, since a refresh delivered while it is shown would otherwise
        // start the timer again.
        FPollingStopped = true;
        FErrorStop = true;
        FDialogs->ShowError(this, kErrorCaption, errorText(error));
        close();
        break;
    case ErrorKind::Other:
        FDialogs->ShowError(this, kErrorCaption, errorText(error));
        break;
    }
}

void TMainForm::ScreenError(const std::exception& error) {
    openRetryDialog(errorText(error));
}

void TMainForm::openRetryDialog(const QString& text) {
    // Stops the timer even when a dialog is already open: a second error adds no second box, and
    // the answer to the first one decides for both.
    GlobalTimer->stop();
    if (FRetryOpen)
        return;
    FRetryOpen = true;
    qCWarning(platform::lcUi) << "connection lost, offering a retry:" << text;
    const bool retry = FDialogs->AskRetry(this, windowTitle(), text);
    FRetryOpen = false;
    if (retry) {
        GlobalTimer->start();
    } else {
        // Lets close() through without the question about leaving; closeEvent also skips the
        // log-off on this path.
        FErrorStop = true;
        close();
    }
}

// Must follow every change of FPace's interval, because the top frame judges the data's age by it.
void TMainForm::paceChanged() {
    FTopFrame->SetPollInterval(FPace.Interval());
}

// The link on the status line; the screens hear of the stale mark. This only shows: the retry dialog
// and the poll timer keep their own rules.
void TMainForm::showLink(const TLinkView& view) {
    lblLinkState->setText(view.Text);
    lblLinkState->setToolTip(view.Hint);
    QString style;
    if (view.Status == TLinkStatus::Lost)
        style = QStringLiteral("color: #B3261E; font-weight: bold;");
    else if (view.Status == TLinkStatus::Waiting || view.Stale)
        style = QStringLiteral("color: #8A5A00; font-weight: bold;");
    lblLinkState->setStyleSheet(style);
    if (view.Stale == FShownStale)
        return;
    // Stored before the listeners are called, so one registered during the loop is told the new
    // value at once.
    FShownStale = view.Stale;
    qCInfo(platform::lcUi) << "link" << view.Text << (view.Stale ? "(stale)" : "");
    const auto listeners = FStaleListeners; // a listener may register another
    for (const auto& listener : listeners)
        listener(FShownStale);
}

// Collects the parts and hands them to the archive writer, whose error text is returned unchanged.
// No dialog is shown here, so it can be called without the menu.
std::optional<QString> TMainForm::SaveDiagnostics(const QString& path) {
    const TAppSettings& settings = *settingsOf(FDataModule);
    platform::DiagnosticsContent content;
    content.logFiles = platform::currentLogFiles();
    for (const QString& file : {settings.IniFileName(), settings.UserIniFileName()})
        if (!file.isEmpty())
            content.settingsFiles.emplace_back(QFileInfo(file).fileName(), file);
    // Each pair holds the name inside the archive and the path on disk. Two files both named a.ini
    // would clash, so the second becomes user-a.ini.
    if (content.settingsFiles.size() == 2 && content.settingsFiles[0].first == content.settingsFiles[1].first)
        content.settingsFiles[1].first = QStringLiteral("user-") + content.settingsFiles[1].first;
    // The arg call with several values replaces all markers in one pass, so a percent sign inside
    // a caption or path is not taken for a marker.
    content.versionFacts = QStringLiteral("program: %1\nversion: %2\nbuild: %3\ncaption: %4\nexecutable: %5\n")
                               .arg(QStringLiteral("Vemlodesk"), settings.VersionString(),
                                    QStringLiteral(VEMLO_VERSION_STRING), settings.AppCaption(),
                                    platform::executablePath());
    content.callTimings = QString::fromStdString(soap::CallTimings::toText(soap::CallTimings::instance().snapshot()));
    const auto error = platform::writeDiagnosticsArchive(path, content);
    qCInfo(platform::lcUi) << "diagnostics archive" << path << (error ? "failed" : "saved");
    return error;
}

// Suggests a name with the local time down to the second, so later archives get names of their
// own. An empty path means the trader cancelled.
void TMainForm::saveDiagnosticsAsked() {
    const QString suggested = QDir(QDir::homePath()).filePath(
        QStringLiteral("vemlodesk-diagnostics-%1.zip")
            .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"))));
    const QString caption = QStringLiteral("Архив для службы поддержки");
    const QString path =
        FDialogs->AskSaveFile(this, caption, suggested, QStringLiteral("Архив zip (*.zip)"));
    if (path.isEmpty())
        return;
    if (const auto error = SaveDiagnostics(path))
        FDialogs->ShowError(this, kErrorCaption, *error);
    else
        FDialogs->ShowInformation(this, caption,
                                  QStringLiteral("Архив сохранён: %1\nПароли и ключи в него не входят.").arg(path));
}

void TMainForm::logOff() {
    try {
        FLogOff();
    } catch (...) {
        // The log-off reports its own errors; closing goes on regardless.
    }
}

// With FErrorStop set, the window closes with no question and no log-off. Otherwise the trader is
// asked, and only a yes logs off.
void TMainForm::closeEvent(QCloseEvent* e) {
    if (FErrorStop) {
        GlobalTimer->stop();
        e->accept();
        return;
    }
    bool quit = false;
    try {
        quit = FDialogs->AskYesNo(this, kEndCaption, QStringLiteral("Завершить программу?"));
    } catch (...) {
        // A question that could not be shown counts as a no, so the window stays open.
        quit = false;
    }
    if (!quit) {
        e->ignore();
        return;
    }
    GlobalTimer->stop();
    logOff();
    FErrorStop = true; // the decision is taken; a second close request does not ask again
    e->accept();
}

void TMainForm::resizeEvent(QResizeEvent* e) {
    QMainWindow::resizeEvent(e);
    updatePageRowCount();
}

// Only looks at the grid's resize and then passes the event on, so the grid still handles it
// itself.
bool TMainForm::eventFilter(QObject* watched, QEvent* e) {
    if (e->type() == QEvent::Resize && FScreens[tabDemands] && watched == FScreens[tabDemands]->pageGrid())
        updatePageRowCount();
    return QMainWindow::eventFilter(watched, e);
}

// One row's height is taken off the page: 200 pixels give 200 / 19 = 10, less 1 is 9 rows. At 30
// pixels the result would be 0 and is raised to 1; without a grid it is 1 too. PageRowCount is not
// a member of this class, so the value is visible outside it.
void TMainForm::updatePageRowCount() {
    const QWidget* grid = FScreens[tabDemands] ? FScreens[tabDemands]->pageGrid() : nullptr;
    const int height = grid ? grid->height() : 0;
    // A grid lower than two rows would give a page of no rows, and the pages are counted by dividing by it.
    PageRowCount = height > 0 ? std::max(1, height / kDemandRowHeight - 1) : 1;
}
