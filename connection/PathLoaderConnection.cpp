/*
 * Shows the connection dialog, runs the request to the path service on a worker thread and turns
 * its outcome into a result or an error display. startDelay shows the connecting state and starts
 * a timer, whose tick calls StartConnection; the attempt ends in ReceivePaths, which accepts the
 * dialog, or in ReceiveError, which shows advice and the proxy fields for another try. SetShowMode
 * derives the visible panels, texts and height from the mode. A second thread looks up the proxies
 * once and shares them through facts_, guarded by factsMutex_. Cancelled attempts are set aside in
 * abandoned_ so the interface need not wait for them.
 */
#include "connection/PathLoaderConnection.h"

#include "connection/BrowserProxy.h"
#include "platform/PasswordField.h"
#include "platform/Shell.h"
#include "platform/WorkArea.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QDateTime>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleOptionGroupBox>
#include <QTextBrowser>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>

namespace {

// About 16.7 minutes, so that in practice a tip stays until the mouse moves away.
constexpr int kTooltipMs = 999999;

// The turning wheel shown while an attempt runs.
class TConnectionAnimation : public QWidget {
public:
    explicit TConnectionAnimation(QWidget* parent) : QWidget(parent), timer_(this) {
        setFixedSize(32, 32);
        // Twelve spokes stand 30 degrees apart and each tick turns the wheel by one spoke, so a
        // full turn takes 12 × 80 = 960 ms.
        timer_.setInterval(80);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] {
            angle_ = (angle_ + 30) % 360;
            update();
        });
    }

protected:
    // The timer runs only while the wheel is visible, so SetShowMode starts and stops the
    // animation merely by showing or hiding the widget.
    void showEvent(QShowEvent*) override { timer_.start(); }
    void hideEvent(QHideEvent*) override { timer_.stop(); }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.translate(width() / 2.0, height() / 2.0);
        for (int i = 0; i < 12; ++i) {
            QColor c = palette().color(QPalette::Highlight);
            // Opacity rises along the circle from about 0.22 for the first spoke to 1.0 for the
            // last, which gives the wheel its fading tail.
            c.setAlphaF(0.15 + 0.85 * ((i + 1) / 12.0));
            p.save();
            p.rotate(angle_ + i * 30);
            p.setPen(Qt::NoPen);
            p.setBrush(c);
            p.drawRoundedRect(QRectF(8, -2, 7, 4), 2, 2);
            p.restore();
        }
    }

private:
    QTimer timer_;
    int angle_ = 0;
};

QLabel* iconLabel(QWidget* parent, QStyle::StandardPixmap icon, const char* name) {
    auto* label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    label->setFixedSize(32, 32);
    label->setPixmap(parent->style()->standardIcon(icon).pixmap(32, 32));
    return label;
}

// Escapes text for the tips and turns the links in it into anchors.
QString linkified(const QString& text) {
    static const QRegularExpression link(QStringLiteral(R"((?:https?://|mailto:)[^\s<>"'()]+)"),
                                         QRegularExpression::CaseInsensitiveOption);
    QString html;
    qsizetype at = 0;
    // Links are searched in the raw text, and the pieces between them are escaped one by one.
    // Escaping the whole text first would put entities such as &amp; into the matches, and they
    // would then be escaped twice.
    for (auto it = link.globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        html += text.mid(at, m.capturedStart() - at).toHtmlEscaped();
        const QString url = m.captured().toHtmlEscaped();
        html += QStringLiteral("<a href=\"%1\">%1</a>").arg(url);
        at = m.capturedEnd();
    }
    html += text.mid(at).toHtmlEscaped();
    return html;
}

// The colon, slash and equals sign stay readable in the mail body. An ampersand, a question mark
// or a line break is encoded and therefore cannot end the body field.
QByteArray encoded(const QString& text) { return QUrl::toPercentEncoding(text, ":/="); }

} // namespace

TfmPathLoaderConnection::TfmPathLoaderConnection(const ProxyQueries& queries, QWidget* parent)
    : QDialog(parent), queries_(queries), urlOpener_(&platform::openUrl) {
    // The widgets and the menu must exist before the look-up thread starts, because the call it
    // queues at its end fills them in.
    setObjectName(QStringLiteral("fmPathLoaderConnection"));
    FSupportMail = QString();
    buildUi();
    buildProxyMenu();
    // The desktop tools behind these take a few hundred milliseconds: never on the way to the first paint.
    factsThread_ = std::thread([this] {
        TProxyFacts facts;
        // An exception that left a thread function would end the whole program. On failure all
        // facts are reset together, so a half-finished look-up is not shown.
        try {
            facts.systemProxy = queries_.systemProxy ? queries_.systemProxy() : QString();
            facts.defaultProxy = queries_.defaultBrowserProxy ? queries_.defaultBrowserProxy() : QString();
            facts.defaultBrowserKind = queries_.defaultBrowserKind ? queries_.defaultBrowserKind() : brOther;
        } catch (...) {
            facts = TProxyFacts(); // no proxy is offered rather than no dialog
        }
        {
            // facts_ is written before factsReady_ is set, both under the lock. It is not written
            // again afterwards, which is why proxyFacts can hand out a reference that outlives its
            // own lock.
            std::lock_guard lock(factsMutex_);
            facts_ = std::move(facts);
            factsReady_ = true;
        }
        factsDone_.notify_all();
        // The dialog joins this thread before it goes, and a queued call to a destroyed object is dropped.
        QMetaObject::invokeMethod(this, [this] { showProxyFacts(); }, Qt::QueuedConnection);
    });
    FAlwaysVisiblePartHeight = kStatusHeight + kActionHeight;
    FTipsHeight = kTipsHeight;
    FProxyHeight = kProxyHeight;
}

TfmPathLoaderConnection::~TfmPathLoaderConnection() {
    // This thread uses queries_, the mutex and the condition variable of the dialog, so it must
    // end before these members go. Closing the dialog early therefore waits for the look-up to
    // finish.
    if (factsThread_.joinable())
        factsThread_.join();
    // The threads' destructors cancel and join; nothing they still carry reaches this dialog.
    if (thread_)
        thread_->abandon();
    for (auto& t : abandoned_)
        t->abandon();
    thread_.reset();
    abandoned_.clear();
}

void TfmPathLoaderConnection::buildUi() {
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    // UpdateHeight alone sets the window size. A layout that imposed its own size limits would
    // work against the fixed heights chosen there.
    root->setSizeConstraint(QLayout::SetNoConstraint);

    pnlStatus = new QWidget(this);
    pnlStatus->setObjectName(QStringLiteral("pnlStatus"));
    pnlStatus->setFixedHeight(kStatusHeight);
    auto* status = new QHBoxLayout(pnlStatus);
    status->setContentsMargins(16, 8, 16, 8);
    status->setSpacing(14);
    imgConnection = new TConnectionAnimation(pnlStatus);
    imgConnection->setObjectName(QStringLiteral("imgConnection"));
    imgAbort = iconLabel(pnlStatus, QStyle::SP_MessageBoxWarning, "imgAbort");
    imgError = iconLabel(pnlStatus, QStyle::SP_MessageBoxCritical, "imgError");
    lblStatus = new QLabel(pnlStatus);
    lblStatus->setObjectName(QStringLiteral("lblStatus"));
    lblStatus->setWordWrap(true);
    QFont bold = lblStatus->font();
    bold.setBold(true);
    lblStatus->setFont(bold);
    status->addWidget(imgConnection);
    status->addWidget(imgAbort);
    status->addWidget(imgError);
    status->addWidget(lblStatus, 1);
    root->addWidget(pnlStatus);

    pnlTips = new QWidget(this);
    pnlTips->setObjectName(QStringLiteral("pnlTips"));
    pnlTips->setFixedHeight(kTipsHeight);
    auto* tips = new QVBoxLayout(pnlTips);
    tips->setContentsMargins(8, 0, 8, 4);
    redtTips = new QTextBrowser(pnlTips);
    redtTips->setObjectName(QStringLiteral("redtTips"));
    redtTips->setReadOnly(true);
    // With its own link handling off, the browser neither navigates nor opens anything; a click
    // arrives as anchorClicked and redtTipsURLClick decides.
    redtTips->setOpenLinks(false);
    redtTips->setOpenExternalLinks(false);
    connect(redtTips, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) {
        redtTipsURLClick(url.toString(QUrl::FullyEncoded));
    });
    tips->addWidget(redtTips);
    root->addWidget(pnlTips);

    pnlProxy = new QWidget(this);
    pnlProxy->setObjectName(QStringLiteral("pnlProxy"));
    pnlProxy->setFixedHeight(kProxyHeight);
    auto* proxyOuter = new QVBoxLayout(pnlProxy);
    proxyOuter->setContentsMargins(8, 2, 8, 4);
    gbProxy = new QGroupBox(QStringLiteral("Настройка прокси для доступа в Интернет"), pnlProxy);
    gbProxy->setObjectName(QStringLiteral("gbProxy"));
    // The tip for the group box depends on where the mouse is over its caption, so eventFilter
    // handles it instead of a plain setToolTip.
    gbProxy->installEventFilter(this);
    auto* grid = new QGridLayout(gbProxy);
    grid->setContentsMargins(10, 6, 10, 8);
    grid->setVerticalSpacing(6);
    lblProxyServer = new QLabel(QStringLiteral("Прокси-сервер:"), gbProxy);
    lblProxyServer->setObjectName(QStringLiteral("lblProxyServer"));
    lblProxyUser = new QLabel(QStringLiteral("Пользователь:"), gbProxy);
    lblProxyUser->setObjectName(QStringLiteral("lblProxyUser"));
    lblProxyPassword = new QLabel(QStringLiteral("Пароль:"), gbProxy);
    lblProxyPassword->setObjectName(QStringLiteral("lblProxyPassword"));
    edtProxyServer = new QLineEdit(gbProxy);
    edtProxyServer->setObjectName(QStringLiteral("edtProxyServer"));
    edtProxyServer->setToolTip(QStringLiteral("Если не заполнено, берется системный прокси (из Internet Explorer)"));
    edtProxyServer->setToolTipDuration(kTooltipMs);
    edtProxyUser = new QLineEdit(gbProxy);
    edtProxyUser->setObjectName(QStringLiteral("edtProxyUser"));
    edtProxyPassword = new QLineEdit(gbProxy);
    edtProxyPassword->setObjectName(QStringLiteral("edtProxyPassword"));
    platform::makePasswordField(edtProxyPassword);
    btnImportProxy = new QPushButton(QStringLiteral("..."), gbProxy);
    btnImportProxy->setObjectName(QStringLiteral("btnImportProxy"));
    btnImportProxy->setToolTip(QStringLiteral("Импорт настроек прокси из браузера"));
    btnImportProxy->setToolTipDuration(kTooltipMs);
    btnImportProxy->setFixedWidth(28);
    grid->addWidget(lblProxyServer, 0, 0);
    grid->addWidget(edtProxyServer, 0, 1);
    grid->addWidget(btnImportProxy, 0, 2);
    grid->addWidget(lblProxyUser, 1, 0);
    grid->addWidget(edtProxyUser, 1, 1, 1, 2);
    grid->addWidget(lblProxyPassword, 2, 0);
    grid->addWidget(edtProxyPassword, 2, 1, 1, 2);
    proxyOuter->addWidget(gbProxy);
    root->addWidget(pnlProxy);

    pnlAction = new QWidget(this);
    pnlAction->setObjectName(QStringLiteral("pnlAction"));
    pnlAction->setFixedHeight(kActionHeight);
    auto* action = new QHBoxLayout(pnlAction);
    action->setContentsMargins(8, 8, 12, 12);
    action->addStretch(1);
    btnAbort = new QPushButton(QStringLiteral("Прервать"), pnlAction);
    btnAbort->setObjectName(QStringLiteral("btnAbort"));
    btnTryAgain = new QPushButton(QStringLiteral("Попробовать снова"), pnlAction);
    btnTryAgain->setObjectName(QStringLiteral("btnTryAgain"));
    for (QPushButton* b : {btnAbort, btnTryAgain}) {
        b->setMinimumWidth(140);
        // Without this, Enter typed in a proxy field could press one of these buttons, as a dialog
        // picks an auto-default button for that key.
        b->setAutoDefault(false);
        action->addWidget(b);
    }
    root->addWidget(pnlAction);

    connect(btnAbort, &QPushButton::clicked, this, &TfmPathLoaderConnection::btnAbortClick);
    connect(btnTryAgain, &QPushButton::clicked, this, &TfmPathLoaderConnection::btnTryAgainClick);
    // Whatever else fills the field replaces the system's proxy it was waiting for.
    connect(edtProxyServer, &QLineEdit::textChanged, this, [this] { proxyFieldWaits_ = false; });
    connect(btnImportProxy, &QPushButton::clicked, this, [this] {
        // The menu must show the looked-up proxies, so a click made before the look-up is done
        // waits for it here.
        showProxyFacts();
        pmnuProxy->popup(QCursor::pos());
    });

    tmrDelay = new QTimer(this);
    tmrDelay->setObjectName(QStringLiteral("tmrDelay"));
    connect(tmrDelay, &QTimer::timeout, this, [this] {
        // A QTimer repeats by default; stopping it first makes the delay fire once per startDelay.
        tmrDelay->stop();
        StartConnection();
    });
}

void TfmPathLoaderConnection::buildProxyMenu() {
    pmnuProxy = new QMenu(this);
    pmnuProxy->setObjectName(QStringLiteral("pmnuProxy"));
    struct Item {
        const char* name;
        const char* caption;
        int tag;
        const char* icon;
    };
    const Item items[] = {
        {"miFirefox", "Mozilla Firefox", brFirefox, "firefox"},
        {"miOpera", "Opera", brOpera, "opera"},
        {"miChrome", "Google Chrome", brChrome, "google-chrome"},
        {"miSafari", "Apple Safari", brSafari, "safari"},
        {"miInternetExplorer", "Internet Explorer", brIE, "internet-web-browser"},
    };
    for (const Item& item : items) {
        QAction* a = pmnuProxy->addAction(QIcon::fromTheme(QLatin1String(item.icon)), QString::fromUtf8(item.caption));
        a->setObjectName(QLatin1String(item.name));
        // The tag is the TBrowserKind value. showProxyFacts and miBrowserClick compare it with
        // brIE, the entry that stands for the system's proxy.
        a->setData(item.tag);
        // Until the look-up has told which browser is the default, only the system's entry is there.
        a->setVisible(item.tag == brIE);
    }
    connect(pmnuProxy, &QMenu::triggered, this, &TfmPathLoaderConnection::miBrowserClick);
}

const TfmPathLoaderConnection::TProxyFacts& TfmPathLoaderConnection::proxyFacts() const {
    std::unique_lock lock(factsMutex_);
    // Blocks the caller until the look-up thread has published its result. The predicate covers
    // both a result that came before the wait and a spurious wake-up.
    factsDone_.wait(lock, [this] { return factsReady_; });
    return facts_;
}

void TfmPathLoaderConnection::showProxyFacts() {
    // Reached from the queued call, the import button and SetShowMode, whichever comes first. The
    // later calls must do nothing, or they could overwrite the menu and the field again.
    if (factsShown_)
        return;
    const TProxyFacts& facts = proxyFacts();
    factsShown_ = true;
    // The system's proxy is filled in only if the field is still waiting. Text typed or imported
    // meanwhile has cleared the flag and is kept.
    if (proxyFieldWaits_) {
        proxyFieldWaits_ = false;
        edtProxyServer->setText(facts.systemProxy);
    }
    for (QAction* a : pmnuProxy->actions()) {
        const int tag = a->data().toInt();
        // With Firefox as the default browser, two entries appear: the system's and Firefox's.
        // With brOther or brIE the system's entry stands alone.
        const bool shown = tag == brIE || tag == facts.defaultBrowserKind;
        a->setVisible(shown);
        if (shown) {
            const QString proxy = tag == brIE ? facts.systemProxy : facts.defaultProxy;
            // The proxy address replaces the browser's name, so the icon is what still tells the
            // entries apart.
            a->setText(proxy.isEmpty() ? QStringLiteral("без прокси") : proxy);
        }
    }
}

void TfmPathLoaderConnection::miBrowserClick(QAction* item) {
    edtProxyServer->setText(item->data().toInt() == brIE ? SystemProxy() : DefaultProxy());
}

void TfmPathLoaderConnection::setProxyFields(const QString& proxy, const QString& user, const QString& password) {
    // An empty proxy is the system's: shown once the look-up has it, without waiting for it here.
    edtProxyServer->setText(proxy.isEmpty() && factsShown_ ? SystemProxy() : proxy);
    // Must follow setText: a change of the text fires textChanged, which clears this flag. Set
    // before it, the flag could be lost and the system's proxy would not appear later.
    proxyFieldWaits_ = proxy.isEmpty() && !factsShown_;
    edtProxyUser->setText(user);
    edtProxyPassword->setText(password);
}

int TfmPathLoaderConnection::DelayInterval() const { return tmrDelay->interval(); }

void TfmPathLoaderConnection::startDelay(int connectionDelaySeconds) {
    SetShowMode(smConnecting);
    // The delay leaves time to press the abort button and correct the proxy before the first
    // attempt: 3 seconds give 3000 ms. Where the proxy may not be changed, or the delay is zero or
    // negative, 100 ms are enough to let the dialog appear.
    tmrDelay->setInterval(FAllowSetProxy && connectionDelaySeconds > 0 ? connectionDelaySeconds * 1000 : 100);
    tmrDelay->start();
}

QString TfmPathLoaderConnection::ConfirmedProxy() const {
    // A field still waiting for the system's proxy stands for it: nothing to wait for.
    if (proxyFieldWaits_)
        return {};
    const QString text = edtProxyServer->text();
    return text == SystemProxy() ? QString() : text;
}

QString TfmPathLoaderConnection::ProxyUser() const { return edtProxyUser->text(); }
QString TfmPathLoaderConnection::ProxyPassword() const { return edtProxyPassword->text(); }

void TfmPathLoaderConnection::SetShowMode(TShowMode mode) {
    // UpdateHeight reads FShowMode, so it is set first. For smError the caller must also have set
    // FErrorCode and FErrorText, since the status line, the tips and the enabling of the fields
    // depend on them.
    FShowMode = mode;
    imgConnection->setVisible(mode == smConnecting);
    imgAbort->setVisible(mode == smAborted);
    imgError->setVisible(mode == smError);
    btnAbort->setVisible(mode == smConnecting);
    btnTryAgain->setVisible(mode != smConnecting);
    switch (mode) {
    case smConnecting: FStatusMessage = QStringLiteral("Идет соединение с ВЕСК"); break;
    case smAborted: FStatusMessage = QStringLiteral("Соединение прервано пользователем"); break;
    case smError:
        FStatusMessage = FErrorCode == -1 ? QStringLiteral("Ошибка обработки запроса на подключение")
                                          : QStringLiteral("Ошибка соединения");
        break;
    }
    lblStatus->setText(FStatusMessage);
    // The proxy panel shows the looked-up proxies: they are needed now.
    if (mode != smConnecting && FAllowSetProxy)
        showProxyFacts();
    pnlTips->setVisible(mode == smError);
    if (mode == smError)
        ShowErrorTips();
    pnlProxy->setVisible(mode != smConnecting && FAllowSetProxy);
    // After code -1 the proxy panel stays visible but its fields are locked: the status then
    // speaks of an error in processing the request, and the tips point to support rather than to
    // the proxy.
    const bool proxyEnabled = mode != smConnecting && FAllowSetProxy && FErrorCode != -1;
    for (QWidget* w : std::initializer_list<QWidget*>{edtProxyServer, edtProxyUser, edtProxyPassword, btnImportProxy,
                                                      lblProxyServer, lblProxyUser, lblProxyPassword})
        w->setEnabled(proxyEnabled);
    UpdateHeight();
    // Emitted last, so that a receiver sees panels, texts and height already in their new state.
    Q_EMIT showModeChanged(mode);
}

void TfmPathLoaderConnection::UpdateHeight() {
    int height = FAlwaysVisiblePartHeight;
    if (FShowMode == smError)
        height += FTipsHeight;
    if (FShowMode != smConnecting && FAllowSetProxy)
        height += FProxyHeight;
    // The conditions for the height must match the visibility rules in SetShowMode, or a panel
    // would be cut off or leave a gap.
    if (heightSet_ && this->height() == height)
        return;
    const int change = heightSet_ ? height - this->height() : 0;
    QPoint pos = this->pos();
    setFixedSize(kWidth, height);
    // The first call only sets the size: there is no earlier height to centre on, and
    // ShowConnectionDialog places the window afterwards.
    if (!heightSet_) {
        heightSet_ = true;
        return;
    }
    // Grow or shrink around the middle, and stay inside the work area.
    pos.ry() -= change / 2;
    const QRect area = platform::workArea();
    if (area.isValid()) {
        // pos() and move() include the window frame while height() does not, so the title bar and
        // borders are added for the test at the bottom.
        const int frameExtra = frameGeometry().height() - geometry().height();
        // QRect::bottom() is top + height - 1: for an area of 1080 rows from 0 it is 1079, hence
        // the + 1.
        if (pos.y() + height + frameExtra > area.bottom() + 1)
            pos.setY(area.bottom() + 1 - height - frameExtra);
        // The top edge is checked last and so wins when the dialog is taller than the area, which
        // keeps the title bar reachable.
        if (pos.y() < area.top())
            pos.setY(area.top());
    }
    move(pos);
}

void TfmPathLoaderConnection::StartConnection() {
    // At most one attempt counts as running. The flag is cleared by ReceivePaths, ReceiveError and
    // abandonAttempt, and without one of these no new attempt can start.
    if (FInProcess)
        return;
    FMenuList.clear();
    FPathList.clear();
    FErrorCode = 0;
    FErrorText.clear();
    FInProcess = true;
    // Finished and cancelled attempts are joined here; their threads end at once.
    std::erase_if(abandoned_, [](const auto& t) { return t->isFinished(); });
    // After an error the ended attempt is still in thread_. Moving it aside, rather than
    // overwriting it, avoids joining it here; a later StartConnection or the destructor removes
    // it.
    if (thread_) {
        thread_->abandon();
        abandoned_.push_back(std::move(thread_));
    }
    thread_ = std::make_unique<TPathLoaderThread>(
        this,
        [this](QString& urls, QString& proxy, QString& user, QString& password, QString& softwareId, QString& menuId) {
            ProvideThreadData(urls, proxy, user, password, softwareId, menuId);
        },
        [this](const QString& menu, const QString& paths) { ReceivePaths(menu, paths); },
        [this](const QString& error, int code) { ReceiveError(error, code); }, queries_.systemProxy);
    thread_->start();
}

void TfmPathLoaderConnection::abandonAttempt() {
    // The move leaves thread_ null, so a second call finds nothing to do. That matters on closing,
    // where closeEvent and reject both come through here.
    if (thread_) {
        thread_->abandon();
        abandoned_.push_back(std::move(thread_));
    }
    FInProcess = false;
}

void TfmPathLoaderConnection::ProvideThreadData(QString& urls, QString& proxy, QString& proxyUser,
                                                QString& proxyPassword, QString& softwareId, QString& menuId) {
    urls = FPathLoaderURL.join(QStringLiteral("\r\n"));
    // Takes the proxy through ConfirmedProxy, so the attempt gets the same value that
    // ShowConnectionDialog later returns, with empty standing for the system's proxy.
    proxy = ConfirmedProxy();
    proxyUser = edtProxyUser->text();
    proxyPassword = edtProxyPassword->text();
    softwareId = FSoftwareID;
    menuId = FMenuID;
}

void TfmPathLoaderConnection::ReceivePaths(const QString& menu, const QString& paths) {
    FInProcess = false;
    // Both texts are stored before accept(), because that ends exec() and ShowConnectionDialog
    // then reads them.
    FMenuList = menu;
    FPathList = paths;
    accept();
}

void TfmPathLoaderConnection::ReceiveError(const QString& error, int code) {
    FInProcess = false;
    FErrorCode = code;
    // A positive code is put in front of the text, as in "(407) text"; zero and negative codes are
    // internal and stay out of it.
    FErrorText = code > 0 ? QStringLiteral("(%1) %2").arg(code).arg(error) : error;
    SetShowMode(smError);
}

void TfmPathLoaderConnection::btnAbortClick() {
    // The abort may come during the initial delay. Without stopping the timer, an attempt would
    // still start after the user had cancelled.
    tmrDelay->stop();
    abandonAttempt();
    SetShowMode(smAborted);
}

void TfmPathLoaderConnection::btnTryAgainClick() {
    SetShowMode(smConnecting);
    // A retry starts at once, without the initial delay, and reads the proxy fields as they now
    // stand.
    StartConnection();
}

void TfmPathLoaderConnection::reject() {
    // The show mode is left unchanged, so that ShowConnectionDialog can tell a dialog closed on an
    // error from one closed while connecting or after an abort.
    tmrDelay->stop();
    abandonAttempt();
    QDialog::reject();
}

void TfmPathLoaderConnection::closeEvent(QCloseEvent* event) {
    tmrDelay->stop();
    abandonAttempt();
    // For a visible dialog the base class calls reject(), which repeats the two steps above
    // without effect.
    QDialog::closeEvent(event);
}

void TfmPathLoaderConnection::ShowErrorTips() {
    QString firstUrl;
    for (const QString& url : FPathLoaderURL)
        if (firstUrl.isEmpty())
            firstUrl = url.trimmed();
    const QString mail = QStringLiteral("mailto:") + (FSupportMail.isEmpty() ? QString() : FSupportMail);
    QStringList tips;
    // Without access to the proxy settings the user can do little, so the advice is the same for
    // every error code.
    if (!FAllowSetProxy) {
        tips << QStringLiteral("* Свяжитесь со службой технической поддержки.");
    } else {
        switch (FErrorCode) {
        case 400:
        case 403:
        case 404:
        case 500:
        case -1: tips << QStringLiteral("* Свяжитесь со службой технической поддержки. (%MAIL%)"); break;
        case 407: tips << QStringLiteral("* Проверьте настройки прокси-сервера"); break;
        case 503: tips << QStringLiteral("* Повторите попытку через несколько минут"); break;
        // Codes without a case of their own, including 0, get the general checks of network, proxy
        // and firewall.
        default:
            tips << QStringLiteral("* Проверьте Ваше соединение с Интернет")
                 << QStringLiteral("* Если соединение с Интернет осуществляется через прокси-сервер, проверьте "
                                   "настройки прокси-сервера (обратитесь к Вашему техническому специалисту)")
                 << QStringLiteral("* Проверьте из браузера доступность адреса %URL%")
                 << QStringLiteral("* Если у Вас включен файрвол(брандмауэр) или установлен антивирус, проверьте, не "
                                   "блокируют ли они соединение данного приложения с адресом %URL% (обратитесь к "
                                   "Вашему техническому специалисту)");
        }
    }
    QString html = QStringLiteral("<b>Ошибка:</b><br>") + linkified(FErrorText) +
                   QStringLiteral("<br><br><b>Рекомендации по устранению:</b>");
    for (QString tip : tips) {
        // The placeholders are filled before linkified runs, so the inserted addresses become
        // links. The closing bracket after %MAIL% is not part of the link, as the pattern stops at
        // brackets.
        tip.replace(QStringLiteral("%URL%"), firstUrl).replace(QStringLiteral("%MAIL%"), mail);
        html += QStringLiteral("<br>") + linkified(tip);
    }
    redtTips->setHtml(html);
}

QUrl TfmPathLoaderConnection::MailLink(const QString& link) const {
    // Every value is percent-encoded, not only its blanks: an error text from the server must not be
    // able to add recipients or headers to the mail.
    QByteArray body = encoded(QStringLiteral("Error message: ") + FErrorText) + "%0D%0A";
    body += encoded(QStringLiteral("Time = ") + QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"))) +
            "%0D%0A";
    body += encoded(QStringLiteral("Application = ") + GetAppModuleName(false)) + "%0D%0A";
    body += encoded(QStringLiteral("Title = ") + windowTitle()) + "%0D%0A";
    QString id = QStringLiteral("ID = ") + FSoftwareID;
    if (!FMenuID.isEmpty())
        id += QStringLiteral(" : ") + FMenuID;
    body += encoded(id) + "%0D%0A";
    for (qsizetype i = 0; i < FPathLoaderURL.size(); ++i)
        body += encoded(QStringLiteral("URL[%1] = %2").arg(i).arg(FPathLoaderURL[i])) + "%0D%0A";
    // Whatever follows a question mark in the link is cut off, so the subject and body added below
    // are the only fields.
    QByteArray address = link.toUtf8();
    const qsizetype query = address.indexOf('?');
    if (query >= 0)
        address.truncate(query);
    // fromEncoded takes the text as already percent-encoded; building the URL from plain text
    // could interpret the escapes differently.
    return QUrl::fromEncoded(address + "?subject=PathLoader%20Error&Body=" + body);
}

void TfmPathLoaderConnection::redtTipsURLClick(const QString& url) {
    const QString scheme = QUrl(url).scheme().toLower();
    // Mail links are handled first and get the error details added by MailLink. A link that is
    // neither mail nor web is ignored without a message.
    if (url.left(7).toLower() == u"mailto:") {
        urlOpener_(MailLink(url));
        return;
    }
    // Links in the tips may come from a server's text: nothing but web pages is opened.
    if (scheme == u"http" || scheme == u"https")
        urlOpener_(QUrl(url));
}

bool TfmPathLoaderConnection::eventFilter(QObject* watched, QEvent* event) {
    if (watched == gbProxy && event->type() == QEvent::ToolTip) {
        // The explanation belongs to the word "прокси" of the caption only.
        auto* help = static_cast<QHelpEvent*>(event);
        QStyleOptionGroupBox option;
        option.initFrom(gbProxy);
        option.text = gbProxy->title();
        option.subControls = QStyle::SC_GroupBoxLabel;
        const QRect label = gbProxy->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, gbProxy);
        const QString title = gbProxy->title();
        const QString word = QStringLiteral("прокси");
        const qsizetype at = title.indexOf(word);
        const QFontMetrics fm = gbProxy->fontMetrics();
        // The word starts where the text before it ends: here "Настройка " takes up 10 characters,
        // and their width is added to the left edge of the caption.
        const int x0 = label.left() + fm.horizontalAdvance(title.left(at));
        const QRect wordRect(x0, label.top(), fm.horizontalAdvance(word), label.height());
        // If the title lacks the word, at is -1 and the rectangle is meaningless, so at is tested
        // first. A changed title must keep the word in lower case for the tip to appear.
        if (at >= 0 && wordRect.contains(help->pos())) {
            QToolTip::showText(help->globalPos(),
                               QStringLiteral("Прокси – промежуточный компьютер, который является посредником между\n"
                                              "Вашим компьютером и Интернетом. Через него проходят все Ваши обращения\n"
                                              "в Интернет. Прокси их обрабатывает, и результаты передает Вам."),
                               gbProxy, wordRect, kTooltipMs);
        } else {
            QToolTip::hideText();
        }
        // The event is consumed in both cases, so no default tip handling follows for the group
        // box.
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

bool ShowConnectionDialog(const QString& caption, const QString& urls, int connectionDelay, QString& errorMessage,
                          QString& paths, QString& menu, QString& proxyPassword, QString& proxyUserName,
                          QString& proxy, const QString& menuId, const QString& softwareId, bool allowSetProxy,
                          const QString& supportMail) {
    TfmPathLoaderConnection dialog;
    dialog.setWindowTitle(caption);
    dialog.setAllowSetProxy(allowSetProxy);
    dialog.setSoftwareID(softwareId);
    dialog.setMenuID(menuId);
    // CR LF stands first in the pattern so that it counts as one separator; otherwise each pair
    // would add an empty address.
    dialog.setPathLoaderURL(urls.split(QRegularExpression(QStringLiteral("\r\n|\n|\r"))));
    dialog.setSupportMail(supportMail);
    dialog.setProxyFields(proxy, proxyUserName, proxyPassword);
    // Comes after the setters, since it reads whether the proxy may be changed. It also gives the
    // dialog its size, which the centring below needs. The timer it starts cannot fire until
    // exec() runs the event loop.
    dialog.startDelay(connectionDelay);
    const QRect area = platform::workArea();
    if (area.isValid())
        dialog.move(area.center() - QPoint(dialog.width() / 2, dialog.height() / 2));
    if (dialog.exec() == QDialog::Accepted) {
        menu = dialog.MenuList();
        paths = dialog.PathList();
        proxy = dialog.ConfirmedProxy();
        proxyUserName = dialog.ProxyUser();
        proxyPassword = dialog.ProxyPassword();
        return true;
    }
    // Unless the dialog was accepted, the caller's other values stay as they were. The error text
    // is handed over only if the dialog was closed while showing an error, not after an abort.
    if (dialog.ShowMode() == TfmPathLoaderConnection::smError)
        errorMessage = dialog.ErrorText();
    return false;
}
