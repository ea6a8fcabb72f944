// The typed worker shape (one input struct in, one result struct out) and the records the trading-server
// workers take whole: the header and the connection.
#include "core/ServerWorker.h"
#include "core/TypedWorker.h"
#include "tests/core/CoreTestSupport.h"
#include "tests/core/FakeBrovServer.h"
#include "tests/core/WorkerTestSupport.h"

#include "soap/Errors.h"

#include <gtest/gtest.h>

#include <QThread>

#include <string>
#include <vector>

namespace vemlo {
namespace {

using test::pumpUntil;

struct Filter {
    int page = 0;
    std::string name;
};
struct Page {
    std::vector<std::string> rows;
    bool builtOnWorker = false;
};

// Builds a page from the filter it was given; "fail" as the name fails the cycle.
class PageWorker final : public TypedPollingWorker<Filter, Page> {
public:
    PageWorker(InputSource source, ResultSink sink) : TypedWorker(std::move(source), std::move(sink), Options{}) {
        setErrorCallback([this](const std::exception& e) { errors.push_back(e.what()); });
        start();
    }
    ~PageWorker() override { stop(); }
    std::vector<std::string> errors; // UI thread

protected:
    Page work(const Filter& f) override {
        if (f.name == "fail")
            throw soap::GeneralError(std::string("Неверный фильтр"));
        Page p;
        p.rows = {f.name + " #" + std::to_string(f.page)};
        p.builtOnWorker = QThread::currentThread() != qApp->thread();
        return p;
    }
};

// Every cycle takes the owner's current values in one step on the user-interface thread, and the result
// reaches the sink whole; a failed cycle hands nothing over.
TEST(TypedWorker, TakesTheInputOfEachCycleAndHandsTheResultOverWhole) {
    Filter owner{1, "Трубы"}; // the owner's fields, changed between cycles without a lock
    int sourced = 0;
    bool sourceOnUi = true, sinkOnUi = true;
    std::vector<Page> pages;
    PageWorker w(
        [&] {
            ++sourced;
            sourceOnUi = sourceOnUi && QThread::currentThread() == qApp->thread();
            return owner;
        },
        [&](Page&& p) {
            sinkOnUi = sinkOnUi && QThread::currentThread() == qApp->thread();
            pages.push_back(std::move(p));
        });
    w.wake();
    ASSERT_TRUE(pumpUntil([&] { return pages.size() == 1; }));
    owner = {2, "Лист"};
    w.wake();
    ASSERT_TRUE(pumpUntil([&] { return pages.size() == 2; }));
    owner.name = "fail";
    w.wake();
    ASSERT_TRUE(pumpUntil([&] { return w.errors.size() == 1; }));

    EXPECT_EQ(sourced, 3);
    EXPECT_TRUE(sourceOnUi);
    EXPECT_TRUE(sinkOnUi);
    ASSERT_EQ(pages.size(), 2u) << "the failed cycle handed nothing over";
    EXPECT_EQ(pages[0].rows, std::vector<std::string>{"Трубы #1"});
    EXPECT_EQ(pages[1].rows, std::vector<std::string>{"Лист #2"});
    EXPECT_TRUE(pages[0].builtOnWorker);
    EXPECT_EQ(w.errors[0], "Неверный фильтр");
}

// A trading-server worker that echoes the header it sent.
class HeaderWorker final : public TypedServerWorker<NoInput, TTraderHeader> {
public:
    HeaderWorker(const TAppSettings& s, const TTraderHeader& h, ResultSink sink)
        : TypedWorker({}, std::move(sink), s, h, Options{}) {
        start();
    }
    ~HeaderWorker() override { stop(); }

protected:
    TTraderHeader work(const NoInput&) override {
        TSessionData session;
        std::string msg;
        int code = 0;
        server().GetSessionState(session, msg, code);
        checkError(code, msg);
        return FLocalHeader;
    }
};

// The header reaches the call whole, every field of it, as it stood when the cycle began.
TEST(TypedWorker, TheServerWorkerTakesTheWholeHeaderInItsInputStep) {
    QTemporaryDir dir;
    test::FakeBrovServer server;
    auto settings = test::makeSettings(dir, server.url());
    TTraderHeader shared;
    shared.ID_Trader = 3;
    shared.ID_Firm = 33;
    shared.Role = 5;
    shared.ID_Naprav = 1;
    shared.Session_ID = 118;
    shared.Section_ID = 7;
    shared.SessionKey = "ключ-1";
    std::vector<TTraderHeader> sent;
    HeaderWorker w(*settings, shared, [&](TTraderHeader&& h) { sent.push_back(h); });
    w.wake();
    ASSERT_TRUE(pumpUntil([&] { return sent.size() == 1; }));
    shared.SessionKey = "ключ-2";
    shared.Section_ID = 8;
    w.wake();
    ASSERT_TRUE(pumpUntil([&] { return sent.size() == 2; }));
    EXPECT_EQ(sent[1], shared);
    ASSERT_TRUE(server.lastRequestHeader());
    EXPECT_EQ(*server.lastRequestHeader(), shared) << "the call carried the whole header";
}

TEST(ServerConnection, TakesEveryConnectionSettingAndHandsItToTheTransport) {
    QTemporaryDir dir;
    auto s = test::makeSettings(dir, "https://torgi.example/soap/IBrovServer");
    s->setProxyServer(QStringLiteral("proxy.example:3128"));
    s->setProxyUser(QStringLiteral("трейдер"));
    s->setProxyPassword(QStringLiteral("пароль"));
    s->setConnectTimeout(4500);
    s->setStallTime(33);
    s->setCallDeadline(77);
    const ServerConnection c = ServerConnection::fromSettings(*s);
    EXPECT_EQ(c, (ServerConnection{"https://torgi.example/soap/IBrovServer", "proxy.example:3128", "трейдер",
                                   "пароль", 4500, 33, 77}));
    const soap::HttpOptions o = c.httpOptions();
    EXPECT_EQ(o.url, c.url);
    EXPECT_EQ(o.proxy, c.proxy);
    EXPECT_EQ(o.proxyUser, c.proxyUser);
    EXPECT_EQ(o.proxyPassword, c.proxyPassword);
    EXPECT_EQ(o.connectTimeoutMs, 4500);
    EXPECT_EQ(o.stallSeconds, 33);
    EXPECT_EQ(o.deadlineSeconds, 77);
    ServerConnection other = c;
    other.proxyPassword = "другой";
    EXPECT_NE(other, c) << "a changed field is a changed connection";
}

} // namespace
} // namespace vemlo
