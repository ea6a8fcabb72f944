/*
 * Draws the dark band above the main window and keeps its clock, countdown and period state
 * current. A background poller built in InitialisationFrame reports through callbacks: fresh
 * period data goes to SendPeriodData, poll starts and ends to ThreadIsRunning, failures to
 * TransportRetry or ErrorThread. Between answers a one-second timer advances the clock and
 * countdown locally from the last server values. FLink collects the poll events, and RefreshLink
 * turns its view into the stale look of the time labels and the LinkChanged signal. The settings,
 * header, period and session records are borrowed pointers shared with the poller, so they must
 * outlive it, and InitialisationFrame has to run before any data can arrive.
 */
#include "core/TopFrame.h"

#include "base/AppSettings.h"
#include "base/Utility.h"
#include "core/GetPeriodStateThread.h"
#include "core/TimeText.h"
#include "core/WindowMessages.h"
#include "server/BrovServerClasses.h"
#include "server/TradingCodes.h"
#include "soap/Errors.h"

#include <QGridLayout>
#include <QHelpEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QTimer>
#include <QToolTip>

#include <algorithm>
#include <utility>

using namespace vemlo;

namespace {

const QString kVersionCaption = QStringLiteral("В е р с и я - ");
const QString kSessionCaption = QStringLiteral("С е с с и я: ");
// The least width of a label that names something (session, period, direction): the rest is elided.
// The period's name, the one read most during trading, keeps more of itself.
constexpr int kNameMinimumWidth = 120;
constexpr int kPeriodNameMinimumWidth = 200;

// An unknown state gives an empty text, which SendPeriodData takes as "leave the label as it is".
// The texts double as the keys of periodStateColour, so a changed wording has to be changed in
// both places.
QString periodStateText(int state) {
    switch (state) {
    case trading::PeriodState::NotActive:
        return QStringLiteral("НЕ АКТИВЕН");
    case trading::PeriodState::Stopped:
        return QStringLiteral("ОСТАНОВЛЕН");
    case trading::PeriodState::Pause:
        return QStringLiteral("ПАУЗА");
    case trading::PeriodState::Active:
        return QStringLiteral("АКТИВЕН");
    case trading::PeriodState::Finished:
        return QStringLiteral("ЗАВЕРШЕН");
    default:
        return {};
    }
}

QLabel* makeLabel(QWidget* parent, const char* name, const QString& text) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    return label;
}

// A label whose text may be longer than the band has room for (a session's or a period's name): it
// gives way down to a short minimum, draws what does not fit as "…" and shows the whole text as its hint,
// so the main window fits a narrow screen without cutting words off silently.
class TElidingLabel final : public QLabel {
public:
    TElidingLabel(const QString& text, QWidget* parent, int minimumWidth)
        : QLabel(text, parent), minimumWidth_(minimumWidth) {
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    }
    // QLabel asks for the width of its whole text, which would stop the layout from narrowing the
    // band. Capping it lets the label shrink, while a short text still asks for no more than it
    // needs: with a limit of 120, a text 340 wide gives 120 and one 80 wide gives 80.
    QSize minimumSizeHint() const override {
        const QSize full = QLabel::minimumSizeHint();
        return {std::min(full.width(), minimumWidth_), full.height()};
    }
    // Measures with the same font and rectangle as paintEvent, so the hint appears exactly when
    // the drawn text is cut.
    bool elided() const { return fontMetrics().horizontalAdvance(text()) > contentsRect().width(); }

protected:
    // Replaces QLabel's painting altogether: just one line of plain text is drawn, with no rich
    // text, pixmap or word wrap. The colour comes from the palette, so recolour such a label
    // through its palette.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const QRect r = contentsRect();
        p.setPen(palette().color(foregroundRole()));
        p.setFont(font());
        p.drawText(r, int(alignment()) | Qt::TextSingleLine, fontMetrics().elidedText(text(), Qt::ElideRight, r.width()));
    }
    // The hint is decided at the moment it is asked for, so it follows both a new text and a
    // resized window without any bookkeeping.
    bool event(QEvent* e) override {
        if (e->type() == QEvent::ToolTip) {
            auto* help = static_cast<QHelpEvent*>(e);
            if (elided())
                QToolTip::showText(help->globalPos(), text(), this);
            else
                QToolTip::hideText();
            // Handled even when nothing is shown; otherwise the request would travel on to the
            // parent widget.
            return true;
        }
        return QLabel::event(e);
    }

private:
    int minimumWidth_;
};

QLabel* makeElidingLabel(QWidget* parent, const char* name, const QString& text, int minimumWidth) {
    auto* label = new TElidingLabel(text, parent, minimumWidth);
    label->setObjectName(QLatin1String(name));
    return label;
}

// Each state of the period its own colour on the dark band, so that a pause or a period not yet active
// does not read as trading.
QColor periodStateColour(const QString& stateText) {
    static const std::pair<QString, QColor> colours[] = {
        {QStringLiteral("АКТИВЕН"), QColor(0x9B, 0xE3, 0x7B)},    // green: trading
        {QStringLiteral("ПАУЗА"), QColor(0xFF, 0xB3, 0x47)},      // amber
        {QStringLiteral("НЕ АКТИВЕН"), QColor(0xB8, 0xC2, 0xCC)}, // grey
        {QStringLiteral("ОСТАНОВЛЕН"), QColor(0xFF, 0x7A, 0x7A)}, // red
        {QStringLiteral("ЗАВЕРШЕН"), QColor(0x8C, 0xC8, 0xFF)},   // light blue
    };
    // The whole text is compared, so "НЕ АКТИВЕН" cannot pick up the green of "АКТИВЕН", which it
    // contains.
    for (const auto& [text, colour] : colours)
        if (text == stateText)
            return colour;
    return Qt::white; // "..." before the first state
}

void setTextColour(QLabel* label, const QColor& colour) {
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, colour);
    label->setPalette(pal);
}

// The circle is inset by 2 pixels because its 2-pixel pen reaches 1 pixel beyond the outline; it
// covers 1 to 39 of the 40 and is not clipped. The fill comes first, since a new pixmap's content
// is undefined.
QPixmap logoPixmap() {
    QPixmap pixmap(40, 40);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0xF2, 0xC1, 0x4E), 2));
    p.setBrush(QColor(0x1F, 0x4E, 0x8C));
    p.drawEllipse(QRectF(2, 2, 36, 36));
    QFont font = p.font();
    font.setBold(true);
    font.setPixelSize(22);
    p.setFont(font);
    p.setPen(QColor(0xF2, 0xC1, 0x4E));
    p.drawText(QRectF(2, 2, 36, 36), Qt::AlignCenter, QStringLiteral("К"));
    return pixmap;
}

// Adapts the polling thread to the small interface the frame knows, so another poller can be put
// in through the worker factory. The thread is a member and ends with this object, which is what
// the frame's destructor relies on.
class ServerPoller final : public TTopFrame::TPoller {
public:
    ServerPoller(TAppSettings& settings, TTraderHeader& header, TPeriodData& period, TSessionData& session,
                 const TTopFrame::TWorkerCallbacks& callbacks, vemlo::Clock* clock)
        : FThread(settings, header, period, session, callbacks.SendPeriodData, callbacks.ThreadIsRunning,
                  callbacks.ErrorThread, clock, callbacks.TransportRetry) {}
    void Wake() override { FThread.wake(); }

private:
    TGetPeriodStateThread FThread;
};

// Stale numbers: a grey the band uses for nothing else, in italics, so they never read as live.
const QString kStaleStyle = QStringLiteral("color: #8A97A6; font-style: italic;");
const QString kRemainingStyle = QStringLiteral("color: #FFD166;");

} // namespace

// The default factory reads FClock when it is called, not here, so the poller gets whichever clock
// the frame holds at InitialisationFrame. The default scheduler passes the frame as context
// object, so a delayed action is dropped if the frame is destroyed first.
TTopFrame::TTopFrame(QWidget* parent)
    : QWidget(parent),
      FWorkerFactory([this](TAppSettings& settings, TTraderHeader& header, TPeriodData& period, TSessionData& session,
                            const TWorkerCallbacks& callbacks) -> std::unique_ptr<TPoller> {
          return std::make_unique<ServerPoller>(settings, header, period, session, callbacks, FClock);
      }),
      FScheduler([this](int ms, std::function<void()> action) { QTimer::singleShot(ms, this, std::move(action)); }) {
    setObjectName(QStringLiteral("TopFrame"));
    buildLabels();
    // Not started here: SendPeriodData starts it with the first answer, so until then the time
    // labels keep their initial zeros.
    TimeTime = new QTimer(this);
    TimeTime->setObjectName(QStringLiteral("TimeTime"));
    TimeTime->setInterval(1000);
    connect(TimeTime, &QTimer::timeout, this, &TTopFrame::TimeTimeTimer);
    // The link is looked at also before the first period state, when the clock does not tick yet.
    LinkTimer = new QTimer(this);
    LinkTimer->setObjectName(QStringLiteral("LinkTimer"));
    LinkTimer->setInterval(1000);
    connect(LinkTimer, &QTimer::timeout, this, &TTopFrame::RefreshLink);
    LinkTimer->start();
}

TTopFrame::~TTopFrame() {
    // Stops and joins the worker before the labels and records it reports to go away.
    FGetPeriodStateThread.reset();
}

void TTopFrame::buildLabels() {
    // Without this the band's background colour in the palette would not be painted. The child
    // labels inherit the white text from the same palette.
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(0x16, 0x2F, 0x52));
    pal.setColor(QPalette::WindowText, Qt::white);
    setPalette(pal);

    imgLogo = makeLabel(this, "imgLogo", QString());
    imgLogo->setPixmap(logoPixmap());
    lblLogo = makeLabel(this, "lblLogo", QStringLiteral("Калмира"));
    lblVersion = makeElidingLabel(this, "lblVersion", kVersionCaption, kNameMinimumWidth);
    lblSessionName = makeElidingLabel(this, "lblSessionName", kSessionCaption, kNameMinimumWidth);
    lblNameNaprav = makeElidingLabel(this, "lblNameNaprav", QStringLiteral("[НАПРАВЛЕННОСТЬ]"), kNameMinimumWidth);
    lblNamePeriod = makeElidingLabel(this, "lblNamePeriod", QStringLiteral("Период не определен"), kPeriodNameMinimumWidth);
    lblPeriodState = makeLabel(this, "lblPeriodState", QStringLiteral("..."));
    lblNameExchangeTime = makeLabel(this, "lblNameExchangeTime", QStringLiteral("Биржевое время"));
    lblExchangeTime = makeLabel(this, "lblExchangeTime", QStringLiteral("00:00:00"));
    lblRemainder = makeLabel(this, "lblRemainder", QStringLiteral("Осталось "));
    lblRemaindTime = makeLabel(this, "lblRemaindTime", QStringLiteral("00:00:00"));
    lblInterval = makeLabel(this, "lblInterval", QStringLiteral("[ИНТЕРВАЛ]"));
    lblInterval->hide();

    // Sizes are relative to the widget's font: from 10 points, the state and times become 16 and
    // the logo text 19.2.
    QFont big = font();
    big.setPointSizeF(big.pointSizeF() * 1.6);
    big.setBold(true);
    QFont bold = font();
    bold.setBold(true);
    QFont logo = big;
    logo.setPointSizeF(big.pointSizeF() * 1.2);
    lblLogo->setFont(logo);
    lblLogo->setStyleSheet(QStringLiteral("color: #F2C14E;"));
    for (QLabel* l : {lblNameNaprav, lblNamePeriod, lblNameExchangeTime, lblRemainder})
        l->setFont(bold);
    for (QLabel* l : {lblPeriodState, lblExchangeTime, lblRemaindTime})
        l->setFont(big);
    setTextColour(lblPeriodState, periodStateColour(lblPeriodState->text()));
    lblRemaindTime->setStyleSheet(kRemainingStyle);
    // The starting view is stored without touching the labels, so RefreshLink acts only once
    // something differs from it.
    FLinkView = FLink.View(FClock->now());

    auto* who = new QGridLayout;
    who->setVerticalSpacing(2);
    who->addWidget(lblVersion, 0, 0);
    who->addWidget(lblSessionName, 1, 0);
    who->addWidget(lblNameNaprav, 2, 0);

    auto* period = new QGridLayout;
    period->setVerticalSpacing(2);
    period->addWidget(lblNamePeriod, 0, 0, Qt::AlignHCenter);
    period->addWidget(lblPeriodState, 1, 0, Qt::AlignHCenter);
    period->addWidget(lblInterval, 2, 0, Qt::AlignHCenter);

    auto* clock = new QGridLayout;
    clock->setVerticalSpacing(2);
    clock->setHorizontalSpacing(12);
    clock->addWidget(lblNameExchangeTime, 0, 0, Qt::AlignRight | Qt::AlignVCenter);
    clock->addWidget(lblExchangeTime, 0, 1);
    clock->addWidget(lblRemainder, 1, 0, Qt::AlignRight | Qt::AlignVCenter);
    clock->addWidget(lblRemaindTime, 1, 1);

    // Equal stretches on both sides of the period block share the spare width, so the block does
    // not shift to one edge as the window widens.
    auto* band = new QHBoxLayout(this);
    band->setContentsMargins(10, 6, 16, 6);
    band->setSpacing(10);
    band->addWidget(imgLogo);
    band->addWidget(lblLogo);
    band->addSpacing(24);
    band->addLayout(who);
    band->addStretch(1);
    band->addLayout(period);
    band->addStretch(1);
    band->addLayout(clock);
}

// Call on the user-interface thread with records that stay alive as long as the poller. The
// pointers are stored before the poller is built because its callbacks read them through this
// object. With an empty factory no poller exists and RequestPeriodState does nothing. A direction
// that is neither buyer nor seller leaves the placeholder text.
void TTopFrame::InitialisationFrame(TAppSettings* AAppSettings, TTraderHeader* ASOAPHeader,
                                    TPeriodData* APeriodData, TSessionData* ASessionData,
                                    TErrorProcedure AErrorProcedure) {
    FOwnAppSettings = AAppSettings;
    FOwnSOAPHeader = ASOAPHeader;
    FOwnPeriodData = APeriodData;
    FOwnSessionData = ASessionData;
    FErrorProcedure = std::move(AErrorProcedure);

    if (FWorkerFactory) {
        const TWorkerCallbacks callbacks{[this] { SendPeriodData(); },
                                         [this](int running) { ThreadIsRunning(running); },
                                         [this](const std::exception& error) { ErrorThread(error); },
                                         [this](const std::exception& error) { TransportRetry(error); }};
        FGetPeriodStateThread =
            FWorkerFactory(*FOwnAppSettings, *FOwnSOAPHeader, *FOwnPeriodData, *FOwnSessionData, callbacks);
    }

    lblVersion->setText(kVersionCaption + FOwnAppSettings->VersionString());
    lblSessionName->setText(kSessionCaption + QStringLiteral("№") + QString::number(FOwnSOAPHeader->Session_ID) +
                            QLatin1Char(' ') + QString::fromStdString(FOwnSessionData->s_NameSession));
    if (FOwnSOAPHeader->ID_Naprav == trading::Direction::Buyer)
        lblNameNaprav->setText(QStringLiteral("П о к у п а т е л ь"));
    else if (FOwnSOAPHeader->ID_Naprav == trading::Direction::Seller)
        lblNameNaprav->setText(QStringLiteral("П р о д а в е ц"));
}

QString TTopFrame::ExchangeTimeText() const {
    return lblExchangeTime->text();
}

// Changes the text only; buildLabels hides this label, and setting a text does not show it.
void TTopFrame::SetIntervalText(const QString& text) {
    lblInterval->setText(text);
}

void TTopFrame::RequestPeriodState() {
    if (FGetPeriodStateThread)
        FGetPeriodStateThread->Wake();
}

// Lets other parts of the program ask for a new period state by sending a message to this widget
// instead of calling the poller.
bool TTopFrame::event(QEvent* e) {
    if (e->type() == QEvent::Type(WM_PERIOD_STATE_REQUEST)) {
        RequestPeriodState();
        return true;
    }
    return QWidget::event(e);
}

// Takes over a fresh answer that the poller has put into the shared period record. It changes
// widgets, so it must run on the user-interface thread.
void TTopFrame::SendPeriodData() {
    FLink.DataArrived(FClock->now());
    RefreshLink();
    postMessage(window(), WM_REFRESH_DATA, 0);
    lblNamePeriod->setText(QString::fromStdString(FOwnPeriodData->per_Name_Type_Period));
    // A state without a text keeps the previous text and colour together, so the two never
    // disagree.
    const QString state = periodStateText(FOwnPeriodData->per_ID_State);
    if (!state.isEmpty()) {
        lblPeriodState->setText(state);
        setTextColour(lblPeriodState, periodStateColour(state));
    }
    // Each answer replaces the locally counted value, so drift of the one-second timer does not
    // build up.
    FTimeRemaind = FOwnPeriodData->per_Time_Remaind;
    // The difference is kept in days and added back on every tick. If the server says 10:00:05
    // while ExchangeNow gives 10:00:02, the delta is 3 seconds, and when ExchangeNow reaches
    // 10:00:10 the label shows 10:00:13.
    FOwnAppSettings->setDeltaTime(FOwnPeriodData->per_Cur_Time - ExchangeNow());
    // Starting a running timer would restart its second, so answers arriving close together could
    // hold back the ticks.
    if (!TimeTime->isActive())
        TimeTime->start();
}

void TTopFrame::ThreadIsRunning(int APeriodIsRunning) {
    FPeriodIsRunning = APeriodIsRunning;
    if (APeriodIsRunning > 0)
        FLink.PollStarted(FClock->now());
    else
        FLink.PollEnded();
    RefreshLink();
}

// A failure that is being retried only affects the link view; unlike ErrorThread, it does not
// reach the error procedure.
void TTopFrame::TransportRetry(const std::exception&) {
    FLink.TransportFailed();
    RefreshLink();
}

void TTopFrame::SetPollInterval(int ms) {
    FLink.SetPollInterval(ms);
    RefreshLink();
}

// Called from every link event and once a second, because the view also depends on the passing
// time. An unchanged view returns at once, so labels and listeners are touched only on a real
// change.
void TTopFrame::RefreshLink() {
    const TLinkView view = FLink.View(FClock->now());
    if (view == FLinkView)
        return;
    // Must be worked out before FLinkView is overwritten. The view can change while staleness does
    // not, and then the style sheets, which are costly to reapply, are left alone.
    const bool staleChanged = view.Stale != FLinkView.Stale;
    FLinkView = view;
    if (staleChanged) {
        // An empty style sheet gives the clock back its inherited white, while the remaining time
        // has to get its own yellow again.
        lblExchangeTime->setStyleSheet(view.Stale ? kStaleStyle : QString());
        lblRemaindTime->setStyleSheet(view.Stale ? kStaleStyle : kRemainingStyle);
    }
    for (QLabel* l : {lblNameExchangeTime, lblExchangeTime, lblRemainder, lblRemaindTime}) {
        l->setToolTip(view.Hint);
        l->setProperty("stale", view.Stale);
    }
    Q_EMIT LinkChanged(FLinkView);
}

// A transport error marks the link as failed first, so the band already shows it when the error
// procedure runs. Every error, transport or not, is then passed on if a procedure was given.
void TTopFrame::ErrorThread(const std::exception& error) {
    if (dynamic_cast<const soap::TransportError*>(&error)) {
        FLink.TransportFailed();
        RefreshLink();
    }
    if (FErrorProcedure)
        FErrorProcedure(error);
}

void TTopFrame::TimeTimeTimer() {
    RefreshLink();
    // A server time of zero counts as not known, and the clock then shows the computer's own time
    // without the delta.
    const bool serverClockKnown = FOwnPeriodData && FOwnPeriodData->per_Cur_Time != 0;
    lblExchangeTime->setText(serverClockKnown ? TimeTextOfDays(ExchangeNow() + FOwnAppSettings->DeltaTime())
                                              : TimeText(QTime::currentTime()));
    if (!FOwnPeriodData)
        return;
    // Only an active period counts down. With half a second left, CountDownOneSecond stops at zero
    // and the label shows 00:00:00; the next tick finds nothing left and schedules a request.
    // Further ticks schedule more until an answer brings a new remaining time or another state.
    switch (FOwnPeriodData->per_ID_State) {
    case trading::PeriodState::Active:
        if (FTimeRemaind > 0) {
            FTimeRemaind = CountDownOneSecond(FTimeRemaind);
            lblRemaindTime->setText(TimeTextOfDays(FTimeRemaind));
        } else {
            // Run out locally: give the server a moment to move the period on, then ask again.
            FScheduler(2000, [this] { RequestPeriodState(); });
        }
        break;
    case trading::PeriodState::NotActive:
    case trading::PeriodState::Stopped:
    case trading::PeriodState::Finished:
        // Only the label is reset; FTimeRemaind keeps its value until the next answer replaces it.
        lblRemaindTime->setText(QStringLiteral("00:00:00"));
        break;
    default:
        break; // a pause keeps the remaining time as last shown
    }
}
