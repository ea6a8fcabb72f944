// The typed proxy against the typed skeleton over real HTTP on loopback.
#include "server/BrovServerIntf.h"
#include "soap/Dispatcher.h"
#include "soap/Errors.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <pugixml.hpp>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// All six numbers differ, so two swapped fields show up when the header is compared as a whole.
// The last field mixes Cyrillic with & and angle brackets, so the header record has to pass the
// same escaping and UTF-8 handling as the parameters.
TTraderHeader traderHeader() {
    return TTraderHeader{101, 202, 0, 303, 4, 2, "ключ&<сессии>"};
}

// Values such as 0.1, 345.678 and 1e-300 have no exact binary form, so the == in
// RecordsInArriveExactlyAsSent holds only if each double is written with enough digits to read
// back as the same number.
TDemandInfo demandWithTwoGoods() {
    TDemandInfo d;
    d.p_ID_Demand = 7001;
    d.p_ID_GOOD = 55;
    d.p_ID_Naprav = 1;
    d.p_NUM_LOT = 12;
    d.p_START_PRICE = 1250.5;
    d.p_PRICE = 0.1;
    d.p_LOT_VALUE = 20.125;
    d.p_NAME_GOOD = "Арматура А500С <12 мм> & прокат";
    d.p_CODE_VAL = "BYN";
    d.p_ACT = 20;
    d.p_ACT_Value = "20";
    // The number of goods matters to a test: EditEngDemand puts the size of this array into its
    // message, so two elements give "<2>" in the expected text.
    d.p_Arr_TGoodInfo = {TGoodInfo{1, 100.25, 5.0}, TGoodInfo{2, -0.5, 1e-300}};
    d.p_OKSMT_MADE = "112";
    d.p_PRICE_QUOTA = 345.678;
    d.p_NAME_VAL_QUOTA = "доллар США";
    return d;
}

// The clearing call comes first, so the three values assigned after it are the ones that stand.
TPaymentCondition paymentCondition() {
    TPaymentCondition pc;
    ClearPaymentCondition(pc);
    pc.p_PREPAYMENT = 50;
    pc.p_PREPAYMENT_DATE = 45321.5;
    pc.p_P_C_TEXT = "50% предоплата";
    return pc;
}

// What the server saw of each call.
struct Seen {
    std::string operation;
    // Empty when the request carried no header, so a test must check has_value before comparing.
    std::optional<TTraderHeader> header;
};

// Each method notes the call, keeps what arrived and answers with values a test can tell from its
// own inputs. The fields are filled while a call is being served and there is no lock here, so
// read them only after the proxy call has returned. GetBrovGroup is deliberately left to the base
// class, because OperationNotServedIsARemoteError depends on that.
class FakeExchange : public IBrovServerImpl {
public:
    std::vector<Seen> seen;
    TDemandInfo editedDemand;
    TPaymentCondition editedPayment;
    TDeliveryPeriod editedDelivery;
    TPeriodData periodSent;
    std::string messageSent;

    // Sets no response header, which the header test relies on when it expects responseHeader() to
    // be empty after this call.
    bool ResetConnsection(Context& ctx, int& ErrCode, std::string& ErrMsg) override {
        note("ResetConnsection", ctx);
        ErrCode = 0;
        ErrMsg.clear();
        return true;
    }
    bool GetSalerBuyerState(Context& ctx, std::string& ErrMsg, int& ErrCode) override {
        note("GetSalerBuyerState", ctx);
        // The request header is dereferenced directly, so a test must call setHeader on the proxy
        // before using this operation.
        TTraderHeader h = *ctx.header;
        h.ID_Naprav = 2;
        ctx.responseHeader = h;
        ErrMsg.clear();
        ErrCode = 0;
        return true;
    }
    bool GetPeriodState(Context& ctx, TPeriodData& PeriodData, std::string& ErrMsg, int& ErrCode) override {
        note("GetPeriodState", ctx);
        // PeriodData is both input and output. The copy must be taken before the next assignment,
        // or the test would find the answer here and not what the client sent.
        periodSent = PeriodData;
        // RecordInOutComesBackAsTheServerWroteIt repeats this list literally, so the two have to
        // be changed together.
        PeriodData = TPeriodData{9, 3, 3, 45321.375, 0.0416666666666667, 0.01, 0, 0, 45321.4, 45321.3, 0,
                                 "Третий период", 1, 0, 1};
        ErrMsg = "";
        ErrCode = 0;
        return false; // the Boolean is not what callers judge by
    }
    bool EditEngDemand(Context& ctx, const TDemandInfo& v_DemandInfo, const TPaymentCondition& v_PaymentCondition,
                       const TDeliveryPeriod& v_DeliveryPeriod, int& p_ID_GOOD_NEW, int& p_ID_Demand_NEW,
                       std::string& ErrMsg, int& ErrCode) override {
        note("EditEngDemand", ctx);
        editedDemand = v_DemandInfo;
        editedPayment = v_PaymentCondition;
        editedDelivery = v_DeliveryPeriod;
        // Adding to the incoming value proves that it reached the server: the client sends 5 and
        // must get 1005 back.
        p_ID_GOOD_NEW = p_ID_GOOD_NEW + 1000;
        p_ID_Demand_NEW = 8002;
        ErrMsg = "Цена ниже шага <" + std::to_string(v_DemandInfo.p_Arr_TGoodInfo.size()) + "> & ok";
        // A non-zero code together with a true result shows that a refusal by the exchange travels
        // as ordinary output data and does not become an exception in the proxy.
        ErrCode = 17;
        return true;
    }
    bool GetCountNewMsg(Context& ctx, int MsgID, int& CoutNewMsg, std::string& ErrMsg, int& ErrCode) override {
        note("GetCountNewMsg", ctx);
        // Computed from MsgID so the reply proves the argument arrived: 21 comes back as 42.
        CoutNewMsg = MsgID * 2;
        ErrMsg.clear();
        ErrCode = 0;
        return true;
    }
    bool SendMessage(Context& ctx, int IDTo, const std::string& MsgText, int& IDMsg, std::string& ErrMsg,
                     int& ErrCode) override {
        note("SendMessage", ctx);
        messageSent = MsgText;
        IDMsg = IDTo + 1;
        ErrMsg.clear();
        ErrCode = 0;
        return true;
    }

private:
    // Keeps its own copy of the header and appends in call order, so the size and order of seen
    // mirror the calls made.
    void note(const char* op, const Context& ctx) { seen.push_back({op, ctx.header}); }
};

// A cpp-httplib server on 127.0.0.1:<ephemeral> serving the skeleton at /soap/IBrovServer.
class Loopback {
public:
    struct Request {
        std::string soapAction;
        std::string body;
    };

    // The order matters: operations are bound and the route is set before the server starts
    // listening, and the port is taken before the thread starts, so options() gives a usable
    // address as soon as construction ends. listen_after_bind blocks until stop(), which is why it
    // needs a thread of its own.
    explicit Loopback(IBrovServerImpl& impl) : dispatcher_(IBrovServerDesc()) {
        bindIBrovServer(dispatcher_, impl);
        http_.Post("/soap/IBrovServer", [this](const httplib::Request& req, httplib::Response& res) {
            {
                // The handler runs on a server thread while a test may call requests(). The inner
                // block releases the lock before the dispatcher runs, so it is held only for the
                // push.
                std::lock_guard lock(mutex_);
                requests_.push_back({req.get_header_value("SOAPAction"), req.body});
            }
            const soap::Dispatcher::HttpReply reply = dispatcher_.handle(req.get_header_value("SOAPAction"), req.body);
            res.status = reply.status;
            res.set_content(reply.body, "text/xml; charset=utf-8");
        });
        port_ = http_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { http_.listen_after_bind(); });
    }
    ~Loopback() {
        // stop() makes listen_after_bind return, and only then can join() finish. Without the
        // join, destroying a joinable std::thread would terminate the process.
        http_.stop();
        thread_.join();
    }

    soap::HttpOptions options() const {
        soap::HttpOptions o;
        o.url = "http://127.0.0.1:" + std::to_string(port_) + "/soap/IBrovServer";
        o.connectTimeoutMs = 5000;
        o.stallSeconds = 10;
        return o;
    }
    // Returns a copy made under the lock, so the caller can walk it without holding the mutex.
    std::vector<Request> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    soap::Dispatcher dispatcher_;
    httplib::Server http_;
    int port_ = 0;
    // Started in the constructor body, when the mutex and the list declared below it already
    // exist, and joined in the destructor body before any member is destroyed.
    std::thread thread_;
    std::mutex mutex_;
    std::vector<Request> requests_;
};

// "NS1:Echo" gives "Echo", and a name without a colon is returned whole. The result points into
// the argument, so it must not outlive the document that owns the name.
std::string_view localName(const char* qualified) {
    std::string_view n(qualified);
    const auto colon = n.find(':');
    return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

// The RPC element of a request body and the names of its children, as they were on the wire.
std::pair<std::string, std::vector<std::string>> rpcElement(const std::string& body) {
    pugi::xml_document doc;
    EXPECT_TRUE(doc.load_string(body.c_str()));
    // With its default options pugixml keeps neither the XML declaration nor comments, so the
    // first child is the root element.
    pugi::xml_node envelope = doc.first_child();
    for (pugi::xml_node n : envelope.children()) {
        if (localName(n.name()) != "Body")
            continue;
        pugi::xml_node rpc = n.first_child();
        std::vector<std::string> params;
        for (pugi::xml_node p : rpc.children())
            params.emplace_back(localName(p.name()));
        // The names are copied into strings because the views point into doc, which is destroyed
        // on return.
        return {std::string(localName(rpc.name())), params};
    }
    return {};
}

// A SOAPAction may come in double quotes. The size check keeps a lone quote character from
// counting as both the opening and the closing one.
std::string unquoted(std::string s) {
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"')
        s = s.substr(1, s.size() - 2);
    return s;
}

// Declaration order is construction order: the server needs the exchange, and the proxy needs the
// port the server has bound. Each test gets a new fixture, so the recorded calls and requests
// start empty and exact counts can be checked.
class IBrovServerLoopback : public testing::Test {
protected:
    FakeExchange exchange;
    Loopback server{exchange};
    IBrovServer proxy{server.options()};
};

TEST_F(IBrovServerLoopback, RecordInOutComesBackAsTheServerWroteIt) {
    proxy.setHeader(traderHeader());
    TPeriodData period;
    period.per_ID_Period = 4;
    period.per_Name_Type_Period = "до вызова";
    std::string errMsg = "старый текст";
    int errCode = -5;
    // The false is the fake's own result, passed through as a value. The output arguments are
    // filled all the same.
    EXPECT_FALSE(proxy.GetPeriodState(period, errMsg, errCode));

    EXPECT_EQ(exchange.periodSent.per_ID_Period, 4);
    EXPECT_EQ(exchange.periodSent.per_Name_Type_Period, "до вызова");
    EXPECT_EQ(period, (TPeriodData{9, 3, 3, 45321.375, 0.0416666666666667, 0.01, 0, 0, 45321.4, 45321.3, 0,
                                   "Третий период", 1, 0, 1}));
    EXPECT_EQ(errMsg, "");
    EXPECT_EQ(errCode, 0);
}

TEST_F(IBrovServerLoopback, RecordsInArriveExactlyAsSent) {
    proxy.setHeader(traderHeader());
    const TDemandInfo demand = demandWithTwoGoods();
    const TPaymentCondition payment = paymentCondition();
    const TDeliveryPeriod delivery{1, 2, 45330.0, 45360.999988426, "с 01.02 по <03.03> & далее"};
    int goodNew = 5, demandNew = 0, errCode = 0;
    std::string errMsg;
    EXPECT_TRUE(proxy.EditEngDemand(demand, payment, delivery, goodNew, demandNew, errMsg, errCode));

    EXPECT_EQ(exchange.editedDemand, demand);
    EXPECT_EQ(exchange.editedPayment, payment);
    EXPECT_EQ(exchange.editedDelivery, delivery);
    EXPECT_EQ(goodNew, 1005);
    EXPECT_EQ(demandNew, 8002);
    EXPECT_EQ(errMsg, "Цена ниже шага <2> & ok");
    EXPECT_EQ(errCode, 17);
}

TEST_F(IBrovServerLoopback, HeaderArrivesWithEveryCallAndTheResponseHeaderIsKept) {
    const TTraderHeader sent = traderHeader();
    proxy.setHeader(sent);
    int errCode = 1;
    std::string errMsg;
    ASSERT_TRUE(proxy.ResetConnsection(errCode, errMsg));
    EXPECT_FALSE(proxy.responseHeader().has_value());

    ASSERT_TRUE(proxy.GetSalerBuyerState(errMsg, errCode));
    const std::optional<TTraderHeader> back = proxy.responseHeader();
    ASSERT_TRUE(back.has_value());
    TTraderHeader expected = sent;
    expected.ID_Naprav = 2;
    EXPECT_EQ(*back, expected);

    int count = 0;
    ASSERT_TRUE(proxy.GetCountNewMsg(21, count, errMsg, errCode));
    EXPECT_EQ(count, 42);
    EXPECT_FALSE(proxy.responseHeader().has_value()) << "a response without a header clears the last one";

    // One setHeader covers all three calls. The third must still carry the original header,
    // although the second response brought one with ID_Naprav set to 2.
    ASSERT_EQ(exchange.seen.size(), 3u);
    for (const Seen& s : exchange.seen) {
        ASSERT_TRUE(s.header.has_value()) << s.operation;
        EXPECT_EQ(*s.header, sent) << s.operation;
    }
}

TEST_F(IBrovServerLoopback, StringsWithMarkupCharactersAndCyrillicSurvive) {
    proxy.setHeader(traderHeader());
    const std::string text = "Прошу <снизить> цену & \"срок\" 'поставки'\tстрока 2";
    int id = 0, errCode = 0;
    std::string errMsg;
    ASSERT_TRUE(proxy.SendMessage(41, text, id, errMsg, errCode));
    EXPECT_EQ(exchange.messageSent, text);
    EXPECT_EQ(id, 42);
}

// The outputs start with recognisable values, so the last three checks show that a fault leaves
// the caller's arguments untouched.
TEST_F(IBrovServerLoopback, OperationNotServedIsARemoteError) {
    proxy.setHeader(traderHeader());
    std::string response = "как было", errMsg = "как было";
    int errCode = 3;
    try {
        proxy.GetBrovGroup(response, errMsg, errCode);
        FAIL() << "an operation the server does not serve succeeded";
    } catch (const soap::RemoteError& e) {
        EXPECT_EQ(std::string(e.what()), "Операция GetBrovGroup пока не обслуживается");
    }
    EXPECT_EQ(response, "как было");
    EXPECT_EQ(errMsg, "как было");
    EXPECT_EQ(errCode, 3);
}

// Spellings such as ResetConnsection and CoutNewMsg are part of the protocol: correcting a letter,
// or reordering the parameters, changes the request and fails here.
TEST_F(IBrovServerLoopback, OperationAndParameterNamesGoOnTheWireLetterForLetter) {
    proxy.setHeader(traderHeader());
    int errCode = 0, count = 0;
    std::string errMsg;
    proxy.ResetConnsection(errCode, errMsg);
    proxy.GetCountNewMsg(1, count, errMsg, errCode);

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(unquoted(requests[0].soapAction), "urn:BrovServerIntf-IBrovServer#ResetConnsection");
    EXPECT_EQ(rpcElement(requests[0].body),
              (std::pair<std::string, std::vector<std::string>>{"ResetConnsection", {"ErrCode", "ErrMsg"}}));
    EXPECT_EQ(unquoted(requests[1].soapAction), "urn:BrovServerIntf-IBrovServer#GetCountNewMsg");
    EXPECT_EQ(rpcElement(requests[1].body),
              (std::pair<std::string, std::vector<std::string>>{"GetCountNewMsg",
                                                                {"MsgID", "CoutNewMsg", "ErrMsg", "ErrCode"}}));
}

// A server whose answer does not fit the operation: the call fails and no argument is half-written.
TEST(IBrovServerBadAnswer, LeavesEveryArgumentAsItWas) {
    httplib::Server http;
    http.Post("/soap/IBrovServer", [](const httplib::Request&, httplib::Response& res) {
        // The unreadable ErrCode comes last, after a valid count and message. A proxy that wrote
        // each argument as it was read would already have changed count to 5 and errMsg to "ok" by
        // then.
        res.set_content(
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
            "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">"
            "<SOAP-ENV:Body><NS1:GetCountNewMsgResponse xmlns:NS1=\"urn:BrovServerIntf-IBrovServer\">"
            "<return>true</return><CoutNewMsg>5</CoutNewMsg><ErrMsg>ok</ErrMsg><ErrCode>не число</ErrCode>"
            "</NS1:GetCountNewMsgResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>",
            "text/xml; charset=utf-8");
    });
    const int port = http.bind_to_any_port("127.0.0.1");
    std::thread thread([&] { http.listen_after_bind(); });
    // Stops the server however the test ends. It is declared after http and thread, so it is
    // destroyed before them and the thread is joined in time.
    struct Stop {
        httplib::Server& s;
        std::thread& t;
        ~Stop() {
            s.stop();
            t.join();
        }
    } stop{http, thread};

    soap::HttpOptions o;
    o.url = "http://127.0.0.1:" + std::to_string(port) + "/soap/IBrovServer";
    IBrovServer proxy(o);
    int count = -1, errCode = -1;
    std::string errMsg = "прежний";
    EXPECT_THROW(proxy.GetCountNewMsg(1, count, errMsg, errCode), soap::GeneralError);
    EXPECT_EQ(count, -1);
    EXPECT_EQ(errMsg, "прежний");
    EXPECT_EQ(errCode, -1);
}

} // namespace
