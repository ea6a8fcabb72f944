// An https address through a real proxy (squid on loopback) that refuses the tunnel: the trader sees
// the proxy's authorisation error, as for a plain http address, not a reset connection.
#include "PathLoaderFixture.h"
#include "SquidProxy.h"

class ProxyTunnelTest : public PathLoaderDialogTest {
protected:
    static void SetUpTestSuite() {
        if (!SquidProxy::unavailableReason().isEmpty())
            return;
        PathLoaderDialogTest::SetUpTestSuite();
        squid_ = new SquidProxy(QStringLiteral("trader"), QStringLiteral("Pr0xy-Secret!"));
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
    static inline SquidProxy* squid_ = nullptr;
};

TEST_F(ProxyTunnelTest, RefusedTunnelShowsTheProxyAuthorisationError) {
    struct Case {
        const char* name;
        QString url;
        QString user, password;
    };
    // Squid asks for credentials before it opens any tunnel, so no server needs to listen there.
    const QString https = "https://127.0.0.1:" + freeClosedPort() + "/scripts/PathLoaderSrv.dll/soap/IPathLoaderSrv";
    const Case cases[] = {
        {"https without credentials", https, {}, {}},
        {"https with a wrong password", https, QStringLiteral("trader"), QStringLiteral("wrong")},
        {"http with a wrong password, for comparison", pathUrl(), QStringLiteral("trader"), QStringLiteral("wrong")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TPathLoader pl;
        configure(pl, {c.url});
        pl.setProxy(squid_->address());
        pl.setProxyUserName(c.user);
        pl.setProxyPassword(c.password);
        Seen seen;
        watch(seen);
        EXPECT_FALSE(pl.Execute());
        EXPECT_EQ(seen.status, "Ошибка соединения");
        EXPECT_EQ(seen.errorText, "(407) Необходима авторизация прокси");
        EXPECT_TRUE(seen.tips.endsWith("* Проверьте настройки прокси-сервера")) << seen.tips.toStdString();
    }
    const QString log = squid_->accessLog();
    EXPECT_TRUE(log.contains(QRegularExpression("TCP_DENIED/407 .* CONNECT 127\\.0\\.0\\.1:"))) << log.toStdString();
}
