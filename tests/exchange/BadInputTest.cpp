// Bad requests get a fault or an HTTP error with a clear text; the server keeps serving and the store
// stays as it was. The WSDL documents describe every operation.
#include "ExchangeFixture.h"
#include "RawHttp.h"

#include "exchange/Store.h"
#include "soap/Codec.h"
#include "soap/Wsdl.h"

#include <httplib.h>
#include <pugixml.hpp>

#include <QString>

using namespace exchange;

namespace {

// A status of 0 means no HTTP answer arrived, because post returns a default Raw when the
// transport fails. Such a case then fails its status check instead of crashing.
struct Raw {
    int status = 0;
    std::string body;
};

// Each call builds its own client, so a connection the server closes over one bad request cannot
// affect the next. The action goes out wrapped in double quotes, and the read timeout of 20
// seconds keeps a stuck server from hanging the test.
Raw post(int port, const std::string& path, const std::string& action, const std::string& body) {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(20, 0);
    httplib::Headers h{{"SOAPAction", "\"" + action + "\""}};
    auto res = c.Post(path.c_str(), h, body, "text/xml; charset=utf-8");
    if (!res) return {};
    return {res->status, res->body};
}

std::string pathOf(const std::string& url) { return url.substr(url.find('/', std::string("http://").size())); }


} // namespace

TEST_F(ExchangeTest, BadRequestsAreRefusedAndTheServerKeepsServing) {
    const auto user = login("kovalev", "Prodavec-1");
    const TTraderHeader h = headerOf(user);
    const std::string path = pathOf(ex.tradingEndpoint());
    const std::string ns = "urn:BrovServerIntf-IBrovServer#";
    // This valid request is the base for the damaged variants and also the probe sent after each
    // case.
    const std::string good = raw_http::periodStateRequest(h);
    std::string wrongType = good;
    const auto at = wrongType.find("<ID_Trader");
    ASSERT_NE(at, std::string::npos);
    // Starting after the tag's closing '>' keeps the element and its attributes intact, so only
    // the text up to the next '<' becomes a non-numeric word.
    const auto valueStart = wrongType.find('>', at) + 1;
    wrongType.replace(valueStart, wrongType.find('<', valueStart) - valueStart, "много");
    std::string noHeader = good;
    // The first match should be in the opening tag and the last in the closing one. Equal
    // positions mean there is no such pair, or no match at all, and the test stops before erasing.
    const auto hs = noHeader.find("Header>"), he = noHeader.rfind("Header>");
    ASSERT_NE(hs, he);
    // Searching back to '<' takes in any namespace prefix, and 7 is the length of "Header>", so
    // the cut runs from the opening '<' through the final '>'.
    noHeader.erase(noHeader.rfind('<', hs), he + 7 - noHeader.rfind('<', hs));

    // The wrong SOAPAction case sends a valid body under another operation's action. The huge body
    // is 9 shifted left by 20, or 9,437,184 bytes, and expects 413 instead of a fault.
    const struct { const char* what; std::string action, body; int status; } cases[] = {
        {"malformed XML", ns + "GetPeriodState", "<soap:Envelope><soap:Body><GetPeriodState>", 500},
        {"not XML at all", ns + "GetPeriodState", "\xff\xfe garbage \x01", 500},
        {"document type", ns + "GetPeriodState",
         "<?xml version=\"1.0\"?><!DOCTYPE x [<!ENTITY a \"aaaa\">]><x>&a;</x>", 500},
        {"wrong SOAPAction", ns + "GetSessionState", good, 500},
        {"unknown operation", ns + "GetEverything",
         "<?xml version=\"1.0\"?><SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">"
         "<SOAP-ENV:Body><GetEverything xmlns=\"urn:BrovServerIntf-IBrovServer\"/></SOAP-ENV:Body></SOAP-ENV:Envelope>",
         500},
        {"missing header", ns + "GetPeriodState", noHeader, 500},
        {"wrong parameter type", ns + "GetPeriodState", wrongType, 500},
        {"huge body", ns + "GetPeriodState", std::string(9u << 20, 'x'), 413},
    };
    for (const auto& cs : cases) {
        const auto r = post(ex.port(), path, cs.action, cs.body);
        EXPECT_EQ(r.status, cs.status) << cs.what;
        EXPECT_FALSE(r.body.empty()) << cs.what;
        // Only the 500 answers must carry a SOAP fault; for 413 a non-empty body is enough.
        if (cs.status == 500) {
            EXPECT_NE(r.body.find("faultstring"), std::string::npos) << cs.what << ": " << r.body;
        }
        // Still serving, and the key still works.
        const auto after = post(ex.port(), path, ns + "GetPeriodState", good);
        // Probing inside the loop ties a broken server to the case that caused it.
        EXPECT_EQ(after.status, 200) << "after " << cs.what;
        EXPECT_NE(after.body.find("per_ID_State"), std::string::npos) << "after " << cs.what;
    }
}

TEST_F(ExchangeTest, InjectionTextInRequestsIsStoredAndComparedLiterally) {
    auto c = seller();
    // The quote and bracket would close a string literal and a value list if this text were pasted
    // into SQL.
    const std::string location = "10.0.0.1'); DROP TABLE traders; --";
    std::string msg;
    int code = -1;
    c->Check_Current_Log(location, msg, code);
    ASSERT_EQ(code, 0) << msg;
    // Everybody can still log in, and the workplace holds the text as sent.
    for (const auto& d : demoLogins()) EXPECT_NO_THROW(login(d.login, d.password)) << d.login;
    // Opening the database file directly shows the stored value without passing through the
    // server's own replies.
    Store store(ex.dbPath().toStdString());
    EXPECT_EQ(store.workplace(login("kovalev", "Prodavec-1").IDTrader, kLiveSession), location);

    IPathLoaderSrv paths(at(ex.pathLoaderEndpoint()));
    std::string menu, lines;
    // The condition would be true for every row if it were run as SQL, so a false result shows it
    // matched nothing.
    EXPECT_FALSE(paths.GetDllPathAndMenu("' OR '1'='1", "' OR '1'='1", menu, lines, msg));
    IUpdateSrv update(at(ex.updateEndpoint()));
    update.CheckVersionNew("x' OR 1=1 --", "1.0.0.1", msg, code);
    // The earlier assertion left code at 0, so a 1 here must come from this call.
    EXPECT_EQ(code, 1);
}

TEST_F(ExchangeTest, WsdlDocumentsParseAndNameEveryOperation) {
    // The descriptors supply the expected operations, so a new interface has to be added to this
    // list to be covered.
    const soap::InterfaceDesc* ifaces[] = {&IBrovServerDesc(), &ILoginDesc(), &IPathLoaderSrvDesc(), &IUpdateSrvDesc(),
                                           &IVESKInfoDesc()};
    httplib::Client http("127.0.0.1", ex.port());
    for (const auto* iface : ifaces) {
        const std::string name(iface->name);
        auto res = http.Get(("/wsdl/" + name).c_str());
        ASSERT_TRUE(res) << name;
        ASSERT_EQ(res->status, 200) << name;
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_buffer(res->body.data(), res->body.size())) << name;
        std::set<std::string> ops;
        // Matching on local-name() ignores namespace prefixes, and going through portType leaves
        // out the operation elements that WSDL repeats under binding.
        for (auto n : doc.select_nodes("//*[local-name()='portType']/*[local-name()='operation']"))
            ops.insert(n.node().attribute("name").value());
        // Equal counts catch extra operations, and the name lookups below catch missing ones.
        EXPECT_EQ(ops.size(), iface->operations.size()) << name;
        for (const auto& op : iface->operations) EXPECT_TRUE(ops.count(std::string(op.name))) << name << "." << op.name;
        // The service address is where the interface is served.
        EXPECT_NE(res->body.find(ex.baseUrl()), std::string::npos) << name;
    }
    // An unknown interface name must give 404, not an empty or default document.
    auto missing = http.Get("/wsdl/INothing");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
}
