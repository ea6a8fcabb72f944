/*
 * Shows three login methods, one of them current, and runs the chosen one on a worker. A change of
 * method goes through setMode to CorrectInterface, which resets the inputs; a change of
 * certificate goes through ApplyCertificateSelection; both end in CheckIsEnoughDataToLogin, which
 * decides whether the login button works. FIsInEditMode mutes these reactions while the code
 * itself changes the fields. ButtonLoginClick starts a worker whose callbacks read the inputs and
 * bring back a result or an error, and parkWorker lets go of a worker that is no longer wanted.
 */
#include "login/ClientLoginForm.h"

#include "login/KeyPasswordForm.h"
#include "login/SignCore.h"
#include "platform/PasswordField.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace login {

// These three texts stand in the certificate list as ordinary items. FCertificateEntries is false
// while one of them is there, so selectedCertificate does not take it for a certificate.
const QString TfmClientLogin::kWaitItem = QStringLiteral("Подождите, мы выбираем подходящие сертификаты...");
const QString TfmClientLogin::kNoCertificatesItem =
    QStringLiteral("Запустите криптосервис или вставьте НКИ в USB-порт компьютера --> Обновить ");
const QString TfmClientLogin::kRefreshFailedItem = QStringLiteral("При поиске сертификатов возникла ошибка :(");

namespace {

const QColor kMethodColour(0xC0, 0xDC, 0xC0);
const QColor kPasswordPanelColour(0xF8, 0xEC, 0xD7);
const QColor kSilver(0xC0, 0xC0, 0xC0);

// Certificate names are long: each item is drawn word-wrapped and centred, as high as its text plus 5.
class WrappedItemDelegate : public QStyledItemDelegate {
public:
    // The combo box is also the parent: setItemDelegate takes no ownership, and this way the
    // delegate is deleted with the box and combo_ stays valid as long as it is used.
    explicit WrappedItemDelegate(QComboBox* combo) : QStyledItemDelegate(combo), combo_(combo) {}

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // Wrapped at the list's own width, which is the combo box's.
        const int width = qMax(50, combo_->width()) - 12;
        // The height of 10000 is just room to wrap in; the rectangle returned has the height
        // really needed. In a box 300 wide the text wraps at 288, and two lines of 15 pixels give
        // an item 35 high.
        const QRect r = option.fontMetrics.boundingRect(QRect(0, 0, width, 10000),
                                                        Qt::TextWordWrap | Qt::AlignHCenter,
                                                        index.data(Qt::DisplayRole).toString());
        return {width, r.height() + 5};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        const QString text = opt.text;
        // With the text removed the style draws just the background and the selection; the wrapped
        // text is painted over them below.
        opt.text.clear();
        QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);
        painter->save();
        painter->setPen(opt.state & QStyle::State_Selected ? opt.palette.color(QPalette::HighlightedText)
                                                           : opt.palette.color(QPalette::Text));
        painter->drawText(opt.rect.adjusted(4, 0, -4, 0), Qt::AlignCenter | Qt::TextWordWrap, text);
        painter->restore();
    }

private:
    QComboBox* combo_;
};

// The drop-down list is as wide as the box: long certificate names wrap instead of widening it.
class CertificateComboBox : public QComboBox {
public:
    using QComboBox::QComboBox;
    void showPopup() override {
        QComboBox::showPopup();
        // The popup gets its place and size in the base call, so it can be corrected only
        // afterwards. The left edge and the width are taken from the box, the vertical place and
        // the height stay as Qt chose them. The comparison with window() keeps the dialog itself
        // from being resized.
        if (QWidget* popup = view()->window(); popup && popup != window()) {
            const QPoint at = mapToGlobal(QPoint(0, 0));
            popup->setGeometry(at.x(), popup->y(), width(), popup->height());
        }
    }
};

// A card reader with a card in it; grey when the method is not chosen.
QPixmap cardReaderPicture(bool coloured) {
    QPixmap pm(64, 64);
    // A new pixmap has undefined contents, so it is cleared before anything is drawn.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor body = coloured ? QColor(0x33, 0x55, 0x88) : QColor(0x90, 0x90, 0x90);
    const QColor card = coloured ? QColor(0xF2, 0xC1, 0x4E) : QColor(0xD0, 0xD0, 0xD0);
    const QColor chip = coloured ? QColor(0xB8, 0x86, 0x0B) : QColor(0xA8, 0xA8, 0xA8);
    p.setPen(QPen(body.darker(130), 1.5));
    p.setBrush(card);
    p.drawRoundedRect(QRectF(14, 4, 36, 30), 3, 3);
    p.setBrush(chip);
    p.drawRect(QRectF(20, 10, 9, 7));
    p.setBrush(body);
    // Drawn after the card to cover its lower end: the card reaches down to 34 and the body starts
    // at 26, so the last 8 pixels look inserted.
    p.drawRoundedRect(QRectF(6, 26, 52, 32), 5, 5);
    p.setBrush(body.darker(150));
    p.drawRect(QRectF(12, 28, 40, 3));
    p.setBrush(coloured ? QColor(0x4C, 0xD9, 0x64) : QColor(0xB0, 0xB0, 0xB0));
    p.drawEllipse(QRectF(46, 48, 6, 6));
    return pm;
}

QFrame* methodPanel(QWidget* parent, const char* name, int height, const QColor& colour) {
    auto* f = new QFrame(parent);
    f->setObjectName(QLatin1String(name));
    f->setFixedHeight(height);
    // A plain frame does not fill its background, and the palette colour set below would not show
    // without this.
    f->setAutoFillBackground(true);
    QPalette pal = f->palette();
    pal.setColor(QPalette::Window, colour);
    f->setPalette(pal);
    return f;
}

// Line edits take their background from Base and the combo box may take it from Button, so both
// roles are set and one function serves both kinds. The normal colours are read from the
// application palette, not from the widget, whose own palette may already be silver.
void setFieldColour(QWidget* w, bool current) {
    QPalette pal = w->palette();
    pal.setColor(QPalette::Base, current ? QApplication::palette().color(QPalette::Base) : kSilver);
    pal.setColor(QPalette::Button, current ? QApplication::palette().color(QPalette::Button) : kSilver);
    w->setPalette(pal);
}

} // namespace

// abandoned may be null; parkWorker then waits for a running worker itself. When given, the list
// must outlive the dialog, because the destructor still puts a worker there.
TfmClientLogin::TfmClientLogin(const QString& caption, const QString& softwareID, const QString& version,
                               const QString& loginURL, const QString& proxy, const QString& proxyUserName,
                               const QString& proxyPassword, TLocalSigningSettings signing, WorkerList* abandoned,
                               QWidget* parent)
    : QDialog(parent), FSoftwareID(softwareID), FVersion(version), FLoginURL(loginURL), FProxy(proxy),
      FProxyUserName(proxyUserName), FProxyPassword(proxyPassword), FSigning(std::move(signing)),
      FAbandoned(abandoned) {
    setObjectName(QStringLiteral("fmClientLogin"));
    setWindowTitle(caption);
    buildUi();
}

// The worker's callbacks hold a pointer to this dialog, so the worker is let go before the members
// are destroyed.
TfmClientLogin::~TfmClientLogin() { parkWorker(); }

void TfmClientLogin::buildUi() {
    // The three panels take 139 + 126 + 67 = 332 of the 384 pixels, which leaves 52 for the button
    // bar.
    setFixedSize(408, 384);
    // Set before the dialog is shown: changing the flags of a visible window hides it.
    setWindowFlags((windowFlags() | Qt::MSWindowsFixedSizeDialogHint) & ~Qt::WindowContextHelpButtonHint);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    // Certificate panel.
    PanelLoginByEDS = methodPanel(this, "PanelLoginByEDS", 139, kMethodColour);
    {
        auto* l = new QVBoxLayout(PanelLoginByEDS);
        l->setContentsMargins(10, 6, 10, 6);
        l->setSpacing(3);
        RadioButtonLoginByEDS =
            new QRadioButton(QStringLiteral("Вход с использованием средств ЭЦП (рекомендовано)"), PanelLoginByEDS);
        RadioButtonLoginByEDS->setObjectName(QStringLiteral("RadioButtonLoginByEDS"));
        // Qt groups radio buttons by parent, and each of the three has a panel of its own.
        // Automatic exclusion is switched off and setMode keeps the checks consistent.
        RadioButtonLoginByEDS->setAutoExclusive(false);
        RadioButtonLoginByEDS->setChecked(true);
        l->addWidget(RadioButtonLoginByEDS);
        auto* choose = new QLabel(QStringLiteral("Выберите сертификат из списка:"), PanelLoginByEDS);
        choose->setObjectName(QStringLiteral("LabelLoginByEDSCertificateID"));
        choose->setContentsMargins(20, 0, 0, 0);
        l->addWidget(choose);
        auto* row = new QHBoxLayout;
        row->setContentsMargins(20, 0, 0, 0);
        ComboBoxLoginByEDSCertificateID = new CertificateComboBox(PanelLoginByEDS);
        ComboBoxLoginByEDSCertificateID->setObjectName(QStringLiteral("ComboBoxLoginByEDSCertificateID"));
        ComboBoxLoginByEDSCertificateID->setMaxVisibleItems(20);
        ComboBoxLoginByEDSCertificateID->setItemDelegate(new WrappedItemDelegate(ComboBoxLoginByEDSCertificateID));
        ComboBoxLoginByEDSCertificateID->view()->setTextElideMode(Qt::ElideNone);
        ComboBoxLoginByEDSCertificateID->view()->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // The width hint follows the minimum of 20 characters and not the longest item, so a long
        // certificate name does not press on the fixed-size window.
        ComboBoxLoginByEDSCertificateID->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        ComboBoxLoginByEDSCertificateID->setMinimumContentsLength(20);
        row->addWidget(ComboBoxLoginByEDSCertificateID, 1);
        ButtonRefreshCertificateList = new QToolButton(PanelLoginByEDS);
        ButtonRefreshCertificateList->setObjectName(QStringLiteral("ButtonRefreshCertificateList"));
        ButtonRefreshCertificateList->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
        ButtonRefreshCertificateList->setToolTip(QStringLiteral("Обновить список сертификатов"));
        row->addWidget(ButtonRefreshCertificateList);
        l->addLayout(row);
        auto* pwd = new QHBoxLayout;
        pwd->setContentsMargins(20, 0, 0, 0);
        LabelLoginByEDSCertificatePassword =
            new QLabel(QStringLiteral("Пароль доступа к личному ключу:"), PanelLoginByEDS);
        LabelLoginByEDSCertificatePassword->setObjectName(QStringLiteral("LabelLoginByEDSCertificatePassword"));
        EditLoginByEDSCertificatePassword = new QLineEdit(PanelLoginByEDS);
        EditLoginByEDSCertificatePassword->setObjectName(QStringLiteral("EditLoginByEDSCertificatePassword"));
        platform::makePasswordField(EditLoginByEDSCertificatePassword);
        LabelLoginByEDSCertificatePassword->setBuddy(EditLoginByEDSCertificatePassword);
        pwd->addWidget(LabelLoginByEDSCertificatePassword);
        pwd->addWidget(EditLoginByEDSCertificatePassword, 1);
        l->addLayout(pwd);
        l->addStretch(1);
        // Hidden until ApplyCertificateSelection finds a certificate that needs a password here.
        // The hidden state also counts as data: CheckIsEnoughDataToLogin and ReceiveLoginError
        // read it to learn whether a password is expected.
        LabelLoginByEDSCertificatePassword->hide();
        EditLoginByEDSCertificatePassword->hide();
    }
    root->addWidget(PanelLoginByEDS);

    // Identity-card panel.
    PanelLoginByIDCard = methodPanel(this, "PanelLoginByIDCard", 126, kMethodColour);
    {
        auto* l = new QGridLayout(PanelLoginByIDCard);
        l->setContentsMargins(10, 6, 10, 6);
        l->setHorizontalSpacing(8);
        l->setVerticalSpacing(2);
        RadioButtonLoginByIDCard =
            new QRadioButton(QStringLiteral("Вход по ЭЦП ID-карты (рекомендовано)"), PanelLoginByIDCard);
        RadioButtonLoginByIDCard->setObjectName(QStringLiteral("RadioButtonLoginByIDCard"));
        RadioButtonLoginByIDCard->setAutoExclusive(false);
        l->addWidget(RadioButtonLoginByIDCard, 0, 0, 1, 2);
        ImageCardReader = new QLabel(PanelLoginByIDCard);
        ImageCardReader->setObjectName(QStringLiteral("ImageCardReader"));
        ImageCardReader->setPixmap(cardReaderPicture(true));
        ImageCardReaderDisabled = new QLabel(PanelLoginByIDCard);
        ImageCardReaderDisabled->setObjectName(QStringLiteral("ImageCardReaderDisabled"));
        ImageCardReaderDisabled->setPixmap(cardReaderPicture(false));
        // Both pictures in the same place; CorrectInterface shows one of them.
        l->addWidget(ImageCardReader, 1, 0, 4, 1, Qt::AlignTop | Qt::AlignHCenter);
        l->addWidget(ImageCardReaderDisabled, 1, 0, 4, 1, Qt::AlignTop | Qt::AlignHCenter);
        const QString texts[] = {
            QStringLiteral("Убедитесь, что:"),
            QStringLiteral("- считывающее устройство подключено;"),
            QStringLiteral("- ID-карта вставлена или находится рядом со считывателем"),
            QString(25, u' ') + QStringLiteral("(при поддержке бесконтактного способа обмена информацией)"),
        };
        // One counter serves as the label's number and its grid row; row 0 holds the radio button.
        int r = 1;
        for (const QString& t : texts) {
            auto* lab = new QLabel(t, PanelLoginByIDCard);
            lab->setObjectName(QStringLiteral("LabelIDCard%1").arg(r));
            lab->setWordWrap(true);
            if (r == 4) {
                // The blanks indent the remark under the line above; keep them and let long text wrap.
                lab->setText(t.trimmed());
                // A third of the width of 25 blanks: with blanks 4 pixels wide, 100 / 3 gives an
                // indent of 33.
                lab->setIndent(lab->fontMetrics().horizontalAdvance(QString(25, u' ')) / 3);
                lab->setWordWrap(true);
            }
            l->addWidget(lab, r++, 1);
            FIDCardLabels.append(lab);
        }
        l->setColumnStretch(1, 1);
        // The empty row 5 takes the spare height, so the lines of text stay together at the top.
        l->setRowStretch(5, 1);
    }
    root->addWidget(PanelLoginByIDCard);

    // Password panel.
    PanelLoginByPassword = methodPanel(this, "PanelLoginByPassword", 67, kPasswordPanelColour);
    {
        auto* l = new QGridLayout(PanelLoginByPassword);
        l->setContentsMargins(10, 4, 10, 4);
        l->setHorizontalSpacing(6);
        l->setVerticalSpacing(2);
        RadioButtonLoginByPassword =
            new QRadioButton(QStringLiteral("Вход по логину и паролю (устаревший метод)"), PanelLoginByPassword);
        RadioButtonLoginByPassword->setObjectName(QStringLiteral("RadioButtonLoginByPassword"));
        RadioButtonLoginByPassword->setAutoExclusive(false);
        l->addWidget(RadioButtonLoginByPassword, 0, 0, 1, 4);
        auto* userLabel = new QLabel(QStringLiteral("Имя пользователя:"), PanelLoginByPassword);
        EditLoginByPasswordUserName = new QLineEdit(PanelLoginByPassword);
        EditLoginByPasswordUserName->setObjectName(QStringLiteral("EditLoginByPasswordUserName"));
        userLabel->setBuddy(EditLoginByPasswordUserName);
        auto* passLabel = new QLabel(QStringLiteral("Пароль:"), PanelLoginByPassword);
        EditLoginByPasswordUserPassword = new QLineEdit(PanelLoginByPassword);
        EditLoginByPasswordUserPassword->setObjectName(QStringLiteral("EditLoginByPasswordUserPassword"));
        platform::makePasswordField(EditLoginByPasswordUserPassword);
        passLabel->setBuddy(EditLoginByPasswordUserPassword);
        l->addWidget(userLabel, 1, 0);
        l->addWidget(EditLoginByPasswordUserName, 1, 1);
        l->addWidget(passLabel, 1, 2);
        l->addWidget(EditLoginByPasswordUserPassword, 1, 3);
        l->setColumnStretch(1, 3);
        l->setColumnStretch(3, 2);
    }
    root->addWidget(PanelLoginByPassword);

    // Bottom bar.
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(10, 8, 10, 8);
    ButtonLogin = new QPushButton(QStringLiteral("Войти в торговую систему"), this);
    ButtonLogin->setObjectName(QStringLiteral("ButtonLogin"));
    ButtonLogin->setDefault(true);
    ButtonLogin->setEnabled(false);
    ButtonLogin->setMinimumWidth(ButtonLogin->fontMetrics().horizontalAdvance(ButtonLogin->text()) + 24);
    ButtonCancel = new QPushButton(QStringLiteral("Отмена"), this);
    ButtonCancel->setObjectName(QStringLiteral("ButtonCancel"));
    // Keeps this button from becoming the default one when it gets the focus, so Enter stays with
    // ButtonLogin.
    ButtonCancel->setAutoDefault(false);
    bar->addStretch(1);
    bar->addWidget(ButtonLogin);
    bar->addWidget(ButtonCancel);
    root->addStretch(1);
    root->addLayout(bar);

    // Radio buttons: a click on the current method's button changes nothing.
    const std::pair<QRadioButton*, TLoginMode> radios[] = {
        {RadioButtonLoginByEDS, lmEDS}, {RadioButtonLoginByIDCard, lmIDCard}, {RadioButtonLoginByPassword, lmPassword}};
    for (const auto& [button, mode] : radios) {
        // The signal is clicked and not toggled: setMode changes the checks by code, which does
        // not emit clicked, so the handler is not entered again.
        connect(button, &QRadioButton::clicked, this, [this, button = button, mode = mode] {
            if (FLoginMode == mode) {
                // Without exclusion the click has just unchecked the button; the check is put back
                // and the fields keep what was typed.
                button->setChecked(true);
                return;
            }
            setMode(mode);
        });
    }
    // Filling or clearing the list moves the index too. Those changes are made in edit mode, and
    // the code making them calls ApplyCertificateSelection itself when it is done.
    connect(ComboBoxLoginByEDSCertificateID, &QComboBox::currentIndexChanged, this, [this] {
        if (!FIsInEditMode) ApplyCertificateSelection();
    });
    // textChanged also fires when the code clears a field; the check returns at once in edit mode,
    // so no test is needed here.
    for (QLineEdit* e : {EditLoginByPasswordUserName, EditLoginByPasswordUserPassword, EditLoginByEDSCertificatePassword})
        connect(e, &QLineEdit::textChanged, this, [this] { CheckIsEnoughDataToLogin(); });
    connect(ButtonRefreshCertificateList, &QToolButton::clicked, this, [this] { RefreshCertificatesList(); });
    connect(ButtonLogin, &QPushButton::clicked, this, [this] { ButtonLoginClick(); });
    connect(ButtonCancel, &QPushButton::clicked, this, &TfmClientLogin::reject);
}

void TfmClientLogin::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The undefined mode marks a dialog that has not started yet, so showing it again does not
    // repeat the search.
    if (FLoginMode != lmUndefined) return;
    // First activation: the dialog paints first (the queued paint events run before this), then the
    // certificates are looked for. No nested event loop here: timers must not run inside the refresh.
    QTimer::singleShot(0, this, [this] {
        // Tested again because the mode may have been set between the queueing and the call, by a
        // click on a radio button or by an earlier queued call.
        if (FLoginMode != lmUndefined) return;
        // Assigned directly, not through setMode: buildUi has already checked this method's
        // button.
        FLoginMode = lmEDS;
        CorrectInterface();
        RefreshCertificatesList();
    });
}

// The checks are set first, then the mode, then CorrectInterface, which reads FLoginMode and would
// otherwise arrange the fields for the previous method.
void TfmClientLogin::setMode(TLoginMode mode) {
    RadioButtonLoginByEDS->setChecked(mode == lmEDS);
    RadioButtonLoginByIDCard->setChecked(mode == lmIDCard);
    RadioButtonLoginByPassword->setChecked(mode == lmPassword);
    FLoginMode = mode;
    CorrectInterface();
}

// Brings the whole dialog in line with FLoginMode. What was typed or selected for any method is
// dropped, so data of one method does not reach a login by another. The certificates found remain
// in the list, but one of them must be selected again.
void TfmClientLogin::CorrectInterface() {
    const bool password = FLoginMode == lmPassword;
    const bool eds = FLoginMode == lmEDS;
    const bool card = FLoginMode == lmIDCard;
    EditLoginByPasswordUserName->setEnabled(password);
    EditLoginByPasswordUserPassword->setEnabled(password);
    EditLoginByEDSCertificatePassword->setEnabled(eds);
    ButtonRefreshCertificateList->setEnabled(eds);
    // A placeholder text cannot be opened as a list, so the box also needs real entries.
    ComboBoxLoginByEDSCertificateID->setEnabled(eds && FCertificateEntries);

    // The clearing below would run the checks several times over half-reset fields. They are muted
    // until the block ends and then run once, after the flag is lowered, since
    // CheckIsEnoughDataToLogin does nothing while it is set.
    FIsInEditMode = true;
    EditLoginByPasswordUserName->clear();
    EditLoginByPasswordUserPassword->clear();
    ComboBoxLoginByEDSCertificateID->setCurrentIndex(-1);
    ApplyCertificateSelection();
    FIsInEditMode = false;
    CheckIsEnoughDataToLogin();

    setFieldColour(EditLoginByPasswordUserName, password);
    setFieldColour(EditLoginByPasswordUserPassword, password);
    setFieldColour(EditLoginByEDSCertificatePassword, eds);
    setFieldColour(ComboBoxLoginByEDSCertificateID, eds);
    for (QLabel* lab : FIDCardLabels) {
        QPalette pal = lab->palette();
        pal.setColor(QPalette::WindowText, card ? QApplication::palette().color(QPalette::WindowText) : kSilver);
        lab->setPalette(pal);
    }
    ImageCardReader->setVisible(card);
    ImageCardReaderDisabled->setVisible(!card);
    const std::pair<QFrame*, bool> panels[] = {
        {PanelLoginByEDS, eds}, {PanelLoginByIDCard, card}, {PanelLoginByPassword, password}};
    for (const auto& [panel, current] : panels) {
        panel->setFrameShape(current ? QFrame::StyledPanel : QFrame::NoFrame);
        panel->setFrameShadow(QFrame::Raised);
    }
    if (password) EditLoginByPasswordUserName->setFocus();
}

// Searches on the calling thread and returns with the list in one of three states: certificates,
// the "nothing found" text or the "search failed" text. The waiting text is put in first. No
// exception derived from std::exception leaves this method.
void TfmClientLogin::RefreshCertificatesList() {
    FCertificatesList.clear();
    FCertificateEntries = false;
    FIsInEditMode = true;
    EditLoginByEDSCertificatePassword->clear();
    ComboBoxLoginByEDSCertificateID->clear();
    ComboBoxLoginByEDSCertificateID->addItem(kWaitItem);
    ComboBoxLoginByEDSCertificateID->setCurrentIndex(0);
    ComboBoxLoginByEDSCertificateID->setEnabled(false);
    // FCertificateEntries is already false, so this hides and empties the password field for the
    // time of the search.
    ApplyCertificateSelection();
    ComboBoxLoginByEDSCertificateID->repaint(); // shows the waiting text now, without an event loop

    try {
        TSimpleSignVerify core;
        core.CryptoServer = FSigning.CryptoServer;
        core.CryptoPort = FSigning.CryptoPort;
        core.CryptoSendTimeOut = FSigning.CryptoSendTimeOut;
        core.CryptoReciveTimeOut = FSigning.CryptoReciveTimeOut;
        core.IdCardReaderURL = FSigning.IdCardReaderURL;
        // An empty setting leaves the folder the core starts with.
        if (!FSigning.KeyFolder.isEmpty()) core.KeyFolder = FSigning.KeyFolder;
        TContainerList found;
        core.GetContainerList(found, coListWithCert);
        // The search fills a local list, which is taken over after it succeeds, so list items and
        // box items are built from the same complete result.
        FCertificatesList = std::move(found);
        ComboBoxLoginByEDSCertificateID->clear();
        for (const auto& item : FCertificatesList)
            ComboBoxLoginByEDSCertificateID->addItem(item.Text);
        FIsInEditMode = false;
        if (!FCertificatesList.empty()) {
            FCertificateEntries = true;
            ComboBoxLoginByEDSCertificateID->setEnabled(FLoginMode == lmEDS);
            // The first item added to an empty box becomes current by itself. With one certificate
            // that is wanted; with two or more the index is set to -1, so the user has to choose.
            ComboBoxLoginByEDSCertificateID->setCurrentIndex(FCertificatesList.size() == 1 ? 0 : -1);
            // Called explicitly because a single certificate is already at index 0 and setting the
            // same index emits no signal.
            ApplyCertificateSelection();
        } else {
            // addItem selects the placeholder, and edit mode keeps the index signal from reacting
            // to it; the state is applied once below.
            FIsInEditMode = true;
            ComboBoxLoginByEDSCertificateID->addItem(kNoCertificatesItem);
            ComboBoxLoginByEDSCertificateID->setCurrentIndex(0);
            FIsInEditMode = false;
            ApplyCertificateSelection();
            ButtonRefreshCertificateList->setFocus();
        }
    } catch (const std::exception&) {
        // The exception may come before or after the flags were changed, so list, flags and box
        // are all set anew. The failure is shown as the list's text, with no message box, and the
        // refresh button lets the user try again.
        FCertificatesList.clear();
        FCertificateEntries = false;
        FIsInEditMode = true;
        ComboBoxLoginByEDSCertificateID->clear();
        ComboBoxLoginByEDSCertificateID->addItem(kRefreshFailedItem);
        ComboBoxLoginByEDSCertificateID->setCurrentIndex(0);
        FIsInEditMode = false;
        ApplyCertificateSelection();
    }
}

// Box index i is certificate i, as the box is filled from FCertificatesList in order. Null means
// nothing is selected or a placeholder is shown: the placeholder has index 0, and
// FCertificateEntries tells it from a first certificate. The pointer leads into the list and is
// good until the next refresh.
const TContainerListItem* TfmClientLogin::selectedCertificate() const {
    const int i = ComboBoxLoginByEDSCertificateID->currentIndex();
    if (!FCertificateEntries || i < 0 || i >= int(FCertificatesList.size())) return nullptr;
    return &FCertificatesList[std::size_t(i)];
}

void TfmClientLogin::ApplyCertificateSelection() {
    const TContainerListItem* cert = selectedCertificate();
    // Only certificates of the crypto service have their password typed in this dialog; for others
    // the field is hidden and counts as not needed.
    const bool show = cert && cert->Info.ProviderType == kCryptoServiceProviderType;
    LabelLoginByEDSCertificatePassword->setVisible(show);
    LabelLoginByEDSCertificatePassword->setEnabled(show);
    EditLoginByEDSCertificatePassword->setVisible(show);
    EditLoginByEDSCertificatePassword->setEnabled(show && FLoginMode == lmEDS);
    if (!show) {
        // This method runs both inside and outside edit mode, so the flag is put back to its
        // previous value. Setting it to false would end the caller's edit mode too early.
        const bool wasEditing = FIsInEditMode;
        FIsInEditMode = true;
        EditLoginByEDSCertificatePassword->clear();
        FIsInEditMode = wasEditing;
    } else if (!FIsInEditMode) {
        // The focus moves when the user picks a certificate, not while the code is rearranging the
        // fields.
        EditLoginByEDSCertificatePassword->setFocus();
    }
    CheckIsEnoughDataToLogin();
}

// Decides by the current method alone. Blanks do not count as input, but the trimming is for this
// test: ProvideLoginData passes the texts as they were typed.
void TfmClientLogin::CheckIsEnoughDataToLogin() {
    if (FIsInEditMode) return;
    bool enough = false;
    switch (FLoginMode) {
    case lmPassword:
        enough = !EditLoginByPasswordUserName->text().trimmed().isEmpty() &&
                 !EditLoginByPasswordUserPassword->text().trimmed().isEmpty();
        break;
    case lmEDS:
        // isHidden tells whether the field itself was hidden; isVisible would also be false while
        // the dialog is not on the screen yet.
        enough = selectedCertificate() != nullptr &&
                 (EditLoginByEDSCertificatePassword->isHidden() ||
                  !EditLoginByEDSCertificatePassword->text().trimmed().isEmpty());
        break;
    case lmIDCard:
        // This method has no fields in the dialog, so there is nothing to wait for.
        enough = true;
        break;
    case lmUndefined:
        break;
    }
    ButtonLogin->setEnabled(!FIsLoginInProcess && enough);
}

// Locks the inputs while a worker runs. ButtonCancel is outside the panels and stays enabled, so a
// login can be given up. At the end the login button is not simply enabled but judged again from
// the fields.
void TfmClientLogin::SetLoginInProcess(bool running) {
    FIsLoginInProcess = running;
    PanelLoginByEDS->setEnabled(!running);
    PanelLoginByIDCard->setEnabled(!running);
    PanelLoginByPassword->setEnabled(!running);
    if (running)
        ButtonLogin->setEnabled(false);
    else
        CheckIsEnoughDataToLogin();
}

// Copies the fields of all methods without looking at the mode. Those of the other methods are
// empty, as CorrectInterface cleared them, and Container is left untouched when no certificate is
// selected.
void TfmClientLogin::ProvideLoginData(TLoginInputs& in) const {
    in.UserName = EditLoginByPasswordUserName->text();
    in.Password = EditLoginByPasswordUserPassword->text();
    if (const TContainerListItem* cert = selectedCertificate()) in.Container = cert->Info;
    in.CertificatePassword = EditLoginByEDSCertificatePassword->text();
    in.SoftwareID = FSoftwareID;
    in.Version = FVersion;
    in.LoginURL = FLoginURL;
    in.Proxy = FProxy;
    in.ProxyUserName = FProxyUserName;
    in.ProxyPassword = FProxyPassword;
}

void TfmClientLogin::ButtonLoginClick() {
    // Rejects a second start while one is running. It also rules out lmUndefined, so the switch
    // below creates a worker in each remaining case and FWorker is not null at Start.
    if (FIsLoginInProcess || FLoginMode == lmUndefined) return;
    SetLoginInProcess(true);
    FSessionKey.clear();
    // Results of an earlier attempt must not survive into a login that may fail.
    FTraderID = FFirmID = FRole = 0;
    // After a failed attempt its worker is still held in FWorker; it is released before the new
    // one takes its place.
    parkWorker();
    auto getData = [this](TLoginInputs& in) { ProvideLoginData(in); };
    auto sendData = [this](const TLoginResult& r) { ReceiveLoginData(r); };
    auto sendError = [this](const QString& message, int code) { ReceiveLoginError(message, code); };
    switch (FLoginMode) {
    case lmPassword:
        FWorker = std::make_unique<TClienLoginThread>(getData, sendData, sendError);
        break;
    case lmEDS: {
        auto worker = std::make_unique<TClienLoginThreadDS>(FSigning, getData, sendData, sendError);
        if (FKeyPasswordPrompt) {
            worker->SetKeyPasswordPrompt(FKeyPasswordPrompt);
        } else {
            // The prompt may be called when the dialog is already gone. QPointer turns null on
            // destruction, and the answer is then false, as no password was given.
            worker->SetKeyPasswordPrompt([self = QPointer<TfmClientLogin>(this)](const QString& name, QString& password) {
                if (!self) return false;
                return TfmKeyPassword::Ask(self, self->windowTitle(), name, password);
            });
        }
        FWorker = std::move(worker);
        break;
    }
    case lmIDCard:
        FWorker = std::make_unique<TClienLoginThreadIDCard>(FSigning, getData, sendData, sendError);
        break;
    case lmUndefined:
        break;
    }
    FWorker->Start();
}

void TfmClientLogin::ReceiveLoginData(const TLoginResult& result) {
    SetLoginInProcess(false);
    FSessionKey = result.SessionKey;
    FTraderID = result.TraderID;
    FFirmID = result.FirmID;
    FRole = result.Role;
    // Comes last: it ends exec, after which the caller reads the stored key and identifiers.
    accept();
}

void TfmClientLogin::ReceiveLoginError(const QString& message, int code) {
    // Must precede the focus change below: the panels are disabled during a login, and a disabled
    // field cannot take the focus.
    SetLoginInProcess(false);
    // Positive codes are put before the text: 12 and "text" give "(12) text". Zero and negative
    // codes leave the message alone.
    const QString text = code > 0 ? QStringLiteral("(%1) %2").arg(code).arg(message) : message;
    QLineEdit* retry = nullptr;
    if (FLoginMode == lmPassword)
        retry = EditLoginByPasswordUserPassword;
    else if (FLoginMode == lmEDS && !EditLoginByEDSCertificatePassword->isHidden())
        retry = EditLoginByEDSCertificatePassword;
    // Just the password is cleared; the user name or the chosen certificate stays for the next
    // attempt. The emptied field disables the login button until something is typed. With an
    // identity card there is no field to return to.
    if (retry) {
        retry->clear();
        retry->setFocus();
    }
    QMessageBox box(QMessageBox::NoIcon, windowTitle(), text, QMessageBox::Ok, this);
    box.setObjectName(QStringLiteral("LoginErrorBox"));
    box.exec();
}

// Lets go of the current worker; with none it does nothing. A worker still running moves to the
// owner's list, so the interface does not wait for it. FWorker is null on return in every case.
void TfmClientLogin::parkWorker() {
    if (!FWorker) return;
    FWorker->Abandon();
    if (FAbandoned && !FWorker->Finished()) {
        // Finished workers are removed first, so the list does not grow with each cancelled login.
        std::erase_if(*FAbandoned, [](const auto& w) { return w->Finished(); });
        FAbandoned->push_back(std::move(FWorker));
    }
    FWorker.reset(); // joins a finished (or, without a parking place, a running) worker
}

// Cancelling during a login parks the worker before the dialog closes, so the window does not wait
// for the network. Escape and the window's close button come here as well.
void TfmClientLogin::reject() {
    if (FIsLoginInProcess) {
        parkWorker();
        FIsLoginInProcess = false;
    }
    QDialog::reject();
}

} // namespace login
