// The path loader through a real proxy with basic authentication (squid on loopback).
#include "PathLoaderFixture.h"
#include "SquidProxy.h"

#include <QAction>
#include <QLoggingCategory>
#include <QMenu>
#include <QMutex>

namespace {

const QString kUser = QStringLiteral("trader");
const QString kPassword = QStringLiteral("Pr0xy-Secret!");

// Every message logged while it lives, with the project's categories at debug level.
class LogCapture {
public:
    LogCapture() {
        QLoggingCategory::setFilterRules(QStringLiteral("vemlo.*=true"));
        instance_ = this;
        previous_ = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture() {
        qInstallMessageHandler(previous_);
        instance_ = nullptr;
        QLoggingCategory::setFilterRules(QString());
    }
    QString text() {
        QMutexLocker lock(&mutex_);
        return lines_.join(u'\n');
    }

private:
    static void handle(QtMsgType, const QMessageLogContext&, const QString& msg) {
        if (LogCapture* self = instance_) {
            QMutexLocker lock(&self->mutex_);
            self->lines_ << msg;
        }
    }
    static inline LogCapture* instance_ = nullptr;
    QtMessageHandler previous_ = nullptr;
    QMutex mutex_;
    QStringList lines_;
};

} // namespace

class PathLoaderProxyTest : public PathLoaderDialogTest {
protected:
    static void SetUpTestSuite() {
        if (!SquidProxy::unavailableReason().isEmpty())
            return;
        PathLoaderDialogTest::SetUpTestSuite();
        squid_ = new SquidProxy(kUser, kPassword);
        squid_->start();
    }
    static void TearDownTestSuite() {
        delete squid_;
        squid_ = nullptr;
        if (ex_)
            PathLoaderDialogTest::TearDownTestSuite();
        ex_ = nullptr;
    }
    void SetUp() override {
        const QString reason = SquidProxy::unavailableReason();
        if (!reason.isEmpty())
            GTEST_SKIP() << reason.toStdString();
        PathLoaderDialogTest::SetUp();
    }
    // Requests for the path service that squid let through for the user.
    static int passedRequests() {
        int n = 0;
        for (const QString& line : squid_->accessLog().split(u'\n'))
            if (line.contains("/200 ") && line.contains("/soap/IPathLoaderSrv") && line.contains(" " + kUser + " "))
                ++n;
        return n;
    }

    static inline SquidProxy* squid_ = nullptr;
};

TEST_F(PathLoaderProxyTest, RightCredentialsPassAndComeBack) {
    TPathLoader pl;
    configure(pl, {pathUrl()});
    pl.setProxy(squid_->address());
    pl.setProxyUserName(kUser);
    pl.setProxyPassword(kPassword);
    const int before = passedRequests();
    LogCapture log;
    choose(kTraining);
    ASSERT_TRUE(pl.Execute()) << pl.ErrorMessage().toStdString();
    EXPECT_EQ(pl.BasePath(), QString::fromStdString(ex_->tradingBase()));
    EXPECT_EQ(pl.Proxy(), squid_->address());
    EXPECT_EQ(pl.ProxyUserName(), kUser);
    EXPECT_EQ(pl.ProxyPassword(), kPassword);
    EXPECT_EQ(passedRequests(), before + 1) << squid_->accessLog().toStdString();
    EXPECT_FALSE(log.text().contains(kPassword));
}

TEST_F(PathLoaderProxyTest, WrongPasswordShowsTheProxyErrorAndTheCorrectedOneComesBack) {
    TPathLoader pl;
    configure(pl, {pathUrl()});
    pl.setProxy(squid_->address());
    pl.setProxyUserName(kUser);
    pl.setProxyPassword("wrong");
    Seen seen;
    bool hidden = false;
    LogCapture log;
    watch(seen, [&hidden](TfmPathLoaderConnection* dlg) {
        auto* password = dlg->findChild<QLineEdit*>("edtProxyPassword");
        hidden = password->echoMode() == QLineEdit::Password;
        password->setText(kPassword);
        dlg->findChild<QPushButton*>("btnTryAgain")->click();
    });
    choose(kDemo);
    ASSERT_TRUE(pl.Execute()) << pl.ErrorMessage().toStdString();
    EXPECT_EQ(seen.status, "Ошибка соединения");
    EXPECT_EQ(seen.errorText, "(407) Необходима авторизация прокси");
    EXPECT_TRUE(seen.tips.endsWith("Рекомендации по устранению:\n* Проверьте настройки прокси-сервера"));
    EXPECT_TRUE(seen.proxyPanel && seen.proxyEnabled);
    EXPECT_TRUE(hidden) << "the proxy password is never shown in clear";
    EXPECT_EQ(pl.MenuCaption(), kDemo);
    EXPECT_EQ(pl.Proxy(), squid_->address());
    EXPECT_EQ(pl.ProxyUserName(), kUser);
    EXPECT_EQ(pl.ProxyPassword(), kPassword);
    EXPECT_FALSE(log.text().contains(kPassword));
}

TEST_F(PathLoaderProxyTest, SystemProxyIsUsedAndComesBackEmpty) {
    const QByteArray noProxy = qgetenv("no_proxy"), noProxyUpper = qgetenv("NO_PROXY");
    qputenv("https_proxy", ("http://" + squid_->address()).toUtf8());
    qputenv("no_proxy", "internal.example");
    qunsetenv("NO_PROXY");
    struct Restore {
        QByteArray lower, upper;
        ~Restore() {
            qunsetenv("https_proxy");
            qputenv("no_proxy", lower);
            qputenv("NO_PROXY", upper);
        }
    } restore{noProxy, noProxyUpper};
    TPathLoader pl;
    configure(pl, {pathUrl()});
    pl.setConnectionDelay(1);
    QString shownProxy, menuCaption;
    whenShown("fmPathLoaderConnection", [&](QWidget* w) {
        auto* dlg = asConnection(w);
        // The trader types the credentials while the delay runs: first, so that a slow look-up below cannot
        // let the delay end without them.
        dlg->findChild<QLineEdit*>("edtProxyUser")->setText(kUser);
        dlg->findChild<QLineEdit*>("edtProxyPassword")->setText(kPassword);
        // The field and the menu take the system's proxy from the dialog's look-up, after the first paint.
        EXPECT_TRUE(waitFor([dlg] { return dlg->ProxyFactsShown(); }, 5000));
        shownProxy = dlg->findChild<QLineEdit*>("edtProxyServer")->text();
        for (QAction* a : dlg->findChild<QMenu*>("pmnuProxy")->actions())
            if (a->objectName() == "miInternetExplorer")
                menuCaption = a->text();
    });
    choose(kTraining);
    const int before = passedRequests();
    ASSERT_TRUE(pl.Execute()) << pl.ErrorMessage().toStdString();
    EXPECT_EQ(shownProxy, squid_->address());
    EXPECT_EQ(menuCaption, squid_->address());
    EXPECT_EQ(pl.Proxy(), QString()) << "the system's proxy is not stored as the trader's own";
    EXPECT_EQ(pl.ProxyUserName(), kUser);
    EXPECT_EQ(pl.ProxyPassword(), kPassword);
    EXPECT_EQ(passedRequests(), before + 1);
}

TEST_F(PathLoaderProxyTest, HostsTheSystemKeepsOffItsProxyAreReachedDirectly) {
    const QByteArray noProxy = qgetenv("no_proxy"), noProxyUpper = qgetenv("NO_PROXY");
    qputenv("https_proxy", ("http://" + squid_->address()).toUtf8());
    qputenv("no_proxy", "localhost,127.0.0.1");
    qunsetenv("NO_PROXY");
    struct Restore {
        QByteArray lower, upper;
        ~Restore() {
            qunsetenv("https_proxy");
            qputenv("no_proxy", lower);
            qputenv("NO_PROXY", upper);
        }
    } restore{noProxy, noProxyUpper};
    TPathLoader pl;
    configure(pl, {pathUrl()});
    choose(kTraining);
    const int before = passedRequests();
    ASSERT_TRUE(pl.Execute()) << "no credentials were given: the proxy would have refused";
    EXPECT_EQ(passedRequests(), before);
}
