/*
 * Checks the serving side of the SOAP library and the client that talks to it. The Dispatcher
 * tests pass request text straight to handle and decode the reply text; the Client test puts the
 * same dispatcher behind a RawHttpServer and looks at the requests as they arrived; the Wsdl tests
 * parse the generated description again with pugixml. Requests come either from encodeRequest or,
 * where the spelling matters, from envelopes written by hand. Faults are read back through
 * decodeResponse, so those checks need the writing and the reading half to agree.
 */
#include "RawHttpServer.h"
#include "TestInterface.h"

#include "soap/Client.h"
#include "soap/Dispatcher.h"
#include "soap/Errors.h"
#include "soap/Wsdl.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <set>

using namespace soaptest;
using soap::Message;
using soap::Value;

namespace {

// Echo served: count = a + 1, msg gets a suffix, rec comes back with n doubled; the header goes back with
// its key changed.
soap::Dispatcher makeDispatcher() {
    // Parameters are reached by their position in the operation, whatever their direction: a is 0,
    // rec is 4, count is 5 and msg is 6. Reordering Echo in the interface would break these
    // indexes.
    soap::Dispatcher d(Iface);
    d.on("Echo", [](soap::ServerCall& call) {
        const Message& in = call.request;
        call.response.params[5] = Value::ofInt(in.params[0].asInt() + 1);
        call.response.params[6] = Value::ofString(in.params[6].asString() + " ok");
        // Only n is assigned, yet ServesAGoodCall expects the request's items back, so the
        // response must already hold the incoming record when the handler starts.
        call.response.params[4].field("n") = Value::ofInt(in.params[4].field("n").asInt() * 2);
        call.response.result = Value::ofBool(true);
        // A call without a header gets a response without one; the second call of the Client test
        // depends on that.
        if (in.header) {
            call.response.header = *in.header;
            call.response.header->field("Key") = Value::ofString("renewed");
        }
    });
    // A RemoteError carries its own fault code, which reaches the caller unchanged, while the
    // GeneralError of Note has none and is reported as SOAP-ENV:Server.
    d.on("Ping", [](soap::ServerCall& call) {
        throw soap::RemoteError("SOAP-ENV:Client", "Сессия закрыта");
        (void)call;
    });
    d.on("Note", [](soap::ServerCall&) { throw soap::GeneralError(std::string("disk full")); });
    return d;
}

Message pingRequest() {
    Message m;
    m.op = Iface.find("Ping");
    return m;
}

// Stays empty when the reply was no fault, so the comparisons in the calling test fail as well.
struct FaultSeen {
    std::string code, text;
};

// A SOAP 1.1 envelope around body (and header), declaring the interface namespace as i on the envelope.
std::string envelope11(std::string_view body, std::string_view header = {}) {
    // Only s, xsi and i are bound here. The cases with an undeclared prefix rely on o and x
    // staying unbound.
    std::string s = "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:i=\"urn:TestIntf-ITest\">";
    if (!header.empty())
        s.append("<s:Header>").append(header).append("</s:Header>");
    return s.append("<s:Body>").append(body).append("</s:Body></s:Envelope>");
}

// Gets the code and text by letting decodeResponse throw the fault as a RemoteError. Replies to
// Ping and Note are decoded as Echo too, which works because a fault looks the same for every
// operation. A different exception is not caught and fails the calling test.
FaultSeen faultOf(const soap::Dispatcher::HttpReply& reply) {
    EXPECT_EQ(reply.status, 500);
    try {
        soap::decodeResponse(Iface, echo(), reply.body);
        ADD_FAILURE() << "not a fault: " << reply.body;
    } catch (const soap::RemoteError& e) {
        return {e.faultCode(), e.what()};
    }
    return {};
}

} // namespace

TEST(Dispatcher, ServesAGoodCall) {
    const soap::Dispatcher d = makeDispatcher();
    // The action is passed with its quotes, the way the HTTP header carries it.
    const auto reply = d.handle("\"urn:TestIntf-ITest#Echo\"", soap::encodeRequest(Iface, sampleEcho()));
    ASSERT_EQ(reply.status, 200) << reply.body;
    const Message m = soap::decodeResponse(Iface, echo(), reply.body);
    // The sample has a = -7 and n = 5, so count is -7 + 1 = -6 and n comes back as 5 * 2 = 10.
    EXPECT_EQ(m.params[5].asInt(), -6);
    EXPECT_EQ(m.params[6].asString(), "Привет ok");
    EXPECT_EQ(m.params[4].field("n").asInt(), 10);
    EXPECT_TRUE(m.params[4].field("items") == sampleOuter().field("items"));
    EXPECT_TRUE(m.result == Value::ofBool(true));
    ASSERT_TRUE(m.header);
    EXPECT_EQ(m.header->field("Key").asString(), "renewed");
}

// Each row must give a fault with the right code and a text containing the given fragment. The
// code tells who is to blame: Client for a bad request, Server for a failing handler,
// VersionMismatch for an envelope that is not SOAP 1.1. An empty action passes the SOAPAction
// check, so those rows get as far as the failure they are about.
TEST(Dispatcher, EveryFailureBecomesAFault) {
    soap::Dispatcher d = makeDispatcher();
    const std::string echoBody = soap::encodeRequest(Iface, sampleEcho());
    soap::Message note;
    // Qualified because the local variable note hides the function of the same name.
    note.op = &soaptest::note();
    note.params = {Value::ofString("x")};
    struct Case {
        const char* name;
        std::string action, body;
        const char* code;
        const char* says;
    };
    // Rows are built to be wrong in one respect only: the first, for example, sends a good Echo
    // body under the action of Ping. In the sibling row the prefix o is declared on a header entry
    // and its scope ends there, so resolving it needs the ancestors of the call and not the last
    // declaration seen.
    const Case cases[] = {
        {"wrong SOAPAction", "\"urn:TestIntf-ITest#Ping\"", echoBody, "SOAP-ENV:Client", "SOAPAction"},
        {"unknown operation", "", envelope11("<NS1:Shutdown xmlns:NS1=\"urn:TestIntf-ITest\"/>"), "SOAP-ENV:Client",
         "неизвестная операция 'Shutdown'"},
        {"not XML", "", "GET / HTTP/1.0", "SOAP-ENV:Client", "неправильный XML"},
        {"bad value", "", envelope11("<i:Echo><a>many</a></i:Echo>"), "SOAP-ENV:Client", "'a'"},
        // As strict as the real servers: SOAP 1.1 only, the call and the header in their namespaces.
        {"SOAP 1.2 envelope", "",
         "<e:Envelope xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\"><e:Body>"
         "<i:Ping xmlns:i=\"urn:TestIntf-ITest\"/></e:Body></e:Envelope>",
         "SOAP-ENV:VersionMismatch", "'http://www.w3.org/2003/05/soap-envelope'"},
        {"envelope without a namespace", "", "<Envelope><Body><i:Ping xmlns:i=\"urn:TestIntf-ITest\"/></Body></Envelope>",
         "SOAP-ENV:VersionMismatch", "SOAP 1.1"},
        {"empty body of a SOAP 1.2 envelope", "",
         "<e:Envelope xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\"><e:Body/></e:Envelope>",
         "SOAP-ENV:VersionMismatch", "SOAP 1.1"},
        {"call in another namespace", "", envelope11("<o:Ping xmlns:o=\"urn:Other\"/>"), "SOAP-ENV:Client",
         "операция 'Ping' в пространстве имён 'urn:Other'"},
        {"call without a namespace", "", envelope11("<Ping/>"), "SOAP-ENV:Client", "в пустом пространстве имён"},
        {"call with an undeclared prefix", "", envelope11("<x:Ping/>"), "SOAP-ENV:Client",
         "в необъявленном пространстве имён"},
        {"a sibling's declaration does not reach the call", "",
         envelope11("<o:Ping/>", "<o:Other xmlns:o=\"urn:TestIntf-ITest\"/>"), "SOAP-ENV:Client",
         "в необъявленном пространстве имён"},
        {"header in another namespace", "",
         envelope11("<i:Ping/>", "<h:THeader xmlns:h=\"urn:TestIntf-ITest\"><UserID>1</UserID></h:THeader>"),
         "SOAP-ENV:Client", "заголовок 'THeader' в пространстве имён 'urn:TestIntf-ITest', а не 'urn:TestIntf'"},
        {"header without a namespace", "", envelope11("<i:Ping/>", "<THeader><UserID>1</UserID></THeader>"),
         "SOAP-ENV:Client", "заголовок 'THeader' в пустом пространстве имён"},
        {"handler raises a remote error", "", soap::encodeRequest(Iface, pingRequest()), "SOAP-ENV:Client",
         "Сессия закрыта"},
        {"handler raises a general error", "", soap::encodeRequest(Iface, note), "SOAP-ENV:Server", "disk full"},
    };
    // The checks inside are EXPECT, so one failing row does not hide the rest, and the trace names
    // the row.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FaultSeen f = faultOf(d.handle(c.action, c.body));
        EXPECT_EQ(f.code, c.code);
        EXPECT_NE(f.text.find(c.says), std::string::npos) << f.text;
    }
}

// The ways other toolkits spell a good call: the interface namespace as a default or declared higher up,
// records inline with or without xsi:type, a header of its own namespace beside other header entries.
TEST(Dispatcher, ServesCallsInTheStylesOfOtherToolkits) {
    // Each call passes a = 1 and n = 4, so one pair of expected values fits all four. None sends
    // msg, though the handler reads it as a string: a parameter left out must still arrive as a
    // value that asString accepts.
    const soap::Dispatcher d = makeDispatcher();
    const std::string rec = "<rec><n>4</n><inner><code>1</code></inner><items><item><id>1</id></item></items></rec>";
    const std::string typedRec = "<rec xsi:type=\"c:TOuter\" xmlns:c=\"urn:TestClasses\"><n xsi:type=\"xsd:int\">4</n></rec>";
    const std::string header = "<h:THeader xmlns:h=\"urn:TestIntf\"><UserID>42</UserID><Key>k</Key></h:THeader>";
    // The third envelope is written out in full because envelope11 has no way to declare a prefix
    // on the body element.
    const std::pair<const char*, std::string> cases[] = {
        {"default namespace, records inline", envelope11("<Echo xmlns=\"urn:TestIntf-ITest\"><a>1</a>" + rec + "</Echo>")},
        {"prefix declared on the envelope, xsi:type",
         envelope11("<i:Echo><a xsi:type=\"xsd:int\">1</a>" + typedRec + "</i:Echo>")},
        {"prefix declared on the body, a header among others",
         "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Header><w:Other xmlns:w=\"urn:w\"/>" +
             header + "</s:Header><s:Body xmlns:m=\"urn:TestIntf-ITest\"><m:Echo><a>1</a>" + rec +
             "</m:Echo></s:Body></s:Envelope>"},
        {"header namespace as a default", envelope11("<i:Echo><a>1</a>" + rec + "</i:Echo>",
                                                     "<THeader xmlns=\"urn:TestIntf\"><UserID>42</UserID></THeader>")},
    };
    for (const auto& [name, body] : cases) {
        SCOPED_TRACE(name);
        const auto reply = d.handle("", body);
        // Stops at a bad status, since decoding a fault would throw and lose the reply text shown
        // here.
        ASSERT_EQ(reply.status, 200) << reply.body;
        const Message m = soap::decodeResponse(Iface, echo(), reply.body);
        // count is 1 + 1 = 2, and n is 4 * 2 = 8.
        EXPECT_EQ(m.params[5].asInt(), 2);
        EXPECT_EQ(m.params[4].field("n").asInt(), 8);
    }
}

TEST(Dispatcher, OperationsWithoutHandlerGoToTheFallback) {
    soap::Dispatcher d(Iface);
    const std::string body = soap::encodeRequest(Iface, pingRequest());
    // With neither a handler nor a fallback, a known operation is still answered with a fault and
    // not with an exception out of handle.
    EXPECT_NE(faultOf(d.handle("", body)).text.find("not served"), std::string::npos);

    // Set on the same dispatcher and tried with the same body, so the fallback alone accounts for
    // the different outcome.
    d.setFallback([](soap::ServerCall& call) { call.response.result = Value::ofInt(77); });
    const auto reply = d.handle("", body);
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(soap::decodeResponse(Iface, *Iface.find("Ping"), reply.body).result.asInt(), 77);
}

// Ping returns an integer, as the fallback test shows, and here it is given a string. The mismatch
// can only come to light after the handler has returned, and the request was good, so the blame
// must fall on the server.
TEST(Dispatcher, HandlerResultOfTheWrongKindIsAServerFault) {
    soap::Dispatcher d(Iface);
    d.on("Ping", [](soap::ServerCall& call) { call.response.result = Value::ofString("x"); });
    EXPECT_EQ(faultOf(d.handle("", soap::encodeRequest(Iface, pingRequest()))).code, "SOAP-ENV:Server");
}

// Client over HTTP against the dispatcher: header out and back, faults as RemoteError, state-changing calls
// on their own connection.
TEST(Client, CallsThroughTheTransportAndKeepsTheResponseHeader) {
    // Declared before the server and therefore destroyed after it, because the handler below holds
    // it by reference.
    const soap::Dispatcher d = makeDispatcher();
    RawHttpServer server([&](const RawHttpServer::Request& r) {
        const auto reply = d.handle(r.header("SOAPAction"), r.body);
        // The dispatcher's status goes out unchanged, so faults travel as HTTP 500 and the client
        // has to read the body of such an answer instead of stopping at the status.
        return RawHttpServer::Reply{RawHttpServer::Action::Answer,
                                    RawHttpServer::answer(reply.status, reply.status == 200 ? "OK" : "Error", reply.body)};
    });
    soap::HttpOptions o;
    o.url = server.url();
    soap::Client client(Iface, o);

    Message request = sampleEcho();
    client.setHeader(sampleHeader());
    const Message m = client.call(echo(), request.params);
    EXPECT_EQ(m.params[5].asInt(), -6);
    ASSERT_TRUE(client.responseHeader());
    EXPECT_EQ(client.responseHeader()->field("Key").asString(), "renewed");
    // The handler copies the whole header and replaces only Key, so UserID returns as it was sent.
    EXPECT_EQ(client.responseHeader()->field("UserID").asInt(), 42);

    // Without a header in the request the handler sets none, and responseHeader must then be empty
    // and not keep the one from the first call.
    client.setHeader(std::nullopt);
    client.call(echo(), request.params);
    EXPECT_FALSE(client.responseHeader()) << "the last response carried none";

    try {
        client.call(*Iface.find("Ping"), {});
        ADD_FAILURE() << "no fault";
    } catch (const soap::RemoteError& e) {
        EXPECT_EQ(e.faultCode(), "SOAP-ENV:Client");
        EXPECT_STREQ(e.what(), "Сессия закрыта");
    }
    // The handler throws a GeneralError, but only a fault crosses the connection, so the client
    // sees a RemoteError.
    EXPECT_THROW(client.call(note(), {Value::ofString("x")}), soap::RemoteError);

    const auto rs = server.requests();
    // Two Echo calls, Ping and Note, in this order. Exactly four also means that no call was sent
    // twice, not even those answered with a fault.
    ASSERT_EQ(rs.size(), 4u);
    EXPECT_EQ(rs[0].header("SOAPAction"), "\"urn:TestIntf-ITest#Echo\"");
    EXPECT_NE(rs[0].body.find("THeader"), std::string::npos);
    EXPECT_EQ(rs[1].body.find("THeader"), std::string::npos);
    // Connections are numbered as they are accepted, so equal numbers mean a reused one. Ping
    // shares the connection of the first Echo, while Note must open its own.
    EXPECT_EQ(rs[2].connection, rs[0].connection);
    EXPECT_NE(rs[3].connection, rs[2].connection) << "Note changes state";
}

TEST(Wsdl, ParsesAndDescribesEveryOperation) {
    // The & in the address has to survive escaping by the writer and unescaping by the parser; the
    // last check of this test expects it back unchanged.
    const std::string wsdl = soap::writeWsdl(Iface, "http://127.0.0.1:8080/soap/ITest?a=1&b=2");
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(wsdl.c_str())) << wsdl;
    // pugixml compares names as plain text, prefix included, so the writer must use exactly xs:
    // and soap:. A missing child gives an empty node whose values are empty strings, so a wrong
    // path ends in a failed comparison and not in a crash.
    const pugi::xml_node defs = doc.child("definitions");
    EXPECT_STREQ(defs.attribute("targetNamespace").value(), "urn:TestIntf-ITest");

    // Each entry joins namespace and type name, which ties a type to its schema while leaving the
    // order of schemas and types free.
    std::set<std::string> types;
    for (const auto& schema : defs.child("types").children("xs:schema"))
        for (const auto& t : schema.children("xs:complexType"))
            types.insert(std::string(schema.attribute("targetNamespace").value()) + " " + t.attribute("name").value());
    EXPECT_EQ(types, (std::set<std::string>{"urn:TestClasses TOuter", "urn:TestClasses TInner", "urn:TestClasses TItem",
                                            "urn:TestClasses TArr_TItem", "urn:TestClasses TArr_Int",
                                            "urn:TestIntf THeader"}));

    const auto message = [&](const std::string& name) {
        std::vector<std::string> parts;
        for (const auto& m : defs.children("message"))
            if (name == m.attribute("name").value())
                for (const auto& p : m.children("part"))
                    parts.push_back(p.attribute("name").value());
        return parts;
    };
    // Direction decides where a parameter appears: a, d, s and b only in the request, count only
    // in the response, rec and msg in both. The result comes first in the response, under the name
    // return.
    EXPECT_EQ(message("EchoRequest"), (std::vector<std::string>{"a", "d", "s", "b", "rec", "msg"}));
    EXPECT_EQ(message("EchoResponse"), (std::vector<std::string>{"return", "rec", "count", "msg"}));
    EXPECT_EQ(message("NoteResponse"), std::vector<std::string>{});

    const pugi::xml_node binding = defs.child("binding");
    EXPECT_STREQ(binding.child("soap:binding").attribute("style").value(), "rpc");
    std::vector<std::string> ported, bound;
    for (const auto& op : defs.child("portType").children("operation"))
        ported.push_back(op.attribute("name").value());
    for (const auto& op : binding.children("operation")) {
        bound.push_back(op.attribute("name").value());
        // bound.back() is the name added just above, so Echo needs urn:TestIntf-ITest#Echo, the
        // same action the dispatcher accepts in ServesAGoodCall.
        EXPECT_EQ(std::string(op.child("soap:operation").attribute("soapAction").value()),
                  "urn:TestIntf-ITest#" + bound.back());
        const pugi::xml_node body = op.child("input").child("soap:body");
        EXPECT_STREQ(body.attribute("use").value(), "encoded");
        // In rpc style this is the namespace of the element wrapping the call. The dispatcher
        // refuses a call in another one, so a client built from a wrong value here would get only
        // faults.
        EXPECT_STREQ(body.attribute("namespace").value(), "urn:TestIntf-ITest");
    }
    const std::vector<std::string> all{"Echo", "Ping", "Note"};
    // Compared as vectors, so both lists must also keep this order.
    EXPECT_EQ(ported, all);
    EXPECT_EQ(bound, all);
    EXPECT_STREQ(defs.child("service").child("port").child("soap:address").attribute("location").value(),
                 "http://127.0.0.1:8080/soap/ITest?a=1&b=2");
}

// What lets other tools load the WSDL on a machine without internet and write the header as the server
// wants it: the encoding schema's import names where it is (only when given), and the header part is an
// element of the header's namespace declared in that namespace's schema.
TEST(Wsdl, NamesTheEncodingSchemaAndTheHeaderElement) {
    const std::string where = "http://127.0.0.1:8080/wsdl/soap-encoding.xsd";
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "schema named" : "schema not named");
        const std::string wsdl = soap::writeWsdl(Iface, "http://127.0.0.1:8080/soap/ITest", named ? where : "");
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_string(wsdl.c_str())) << wsdl;
        const pugi::xml_node defs = doc.child("definitions");
        int imports = 0;
        for (const auto& schema : defs.child("types").children("xs:schema")) {
            const pugi::xml_node import = schema.child("xs:import");
            EXPECT_STREQ(import.attribute("namespace").value(), "http://schemas.xmlsoap.org/soap/encoding/");
            // An absent attribute reads as an empty string, so in the first round this holds when
            // schemaLocation is left out.
            EXPECT_EQ(import.attribute("schemaLocation").value(), named ? where : std::string());
            ++imports;
            const bool headerNs = std::string(schema.attribute("targetNamespace").value()) == "urn:TestIntf";
            const pugi::xml_node element = schema.child("xs:element");
            // Required both ways: the header's schema must declare an element, and the other
            // schema must not.
            EXPECT_EQ(bool(element), headerNs);
            if (headerNs) {
                EXPECT_STREQ(element.attribute("name").value(), "THeader");
            }
        }
        // One import for each of the two schemas, urn:TestClasses and urn:TestIntf; without this
        // count a WSDL with no schemas would pass the loop unchecked.
        EXPECT_EQ(imports, 2);
        const pugi::xml_node part = defs.find_child_by_attribute("message", "name", "THeaderHeader").child("part");
        EXPECT_STREQ(part.attribute("name").value(), "THeader");
        EXPECT_FALSE(part.attribute("type"));
        const std::string element = part.attribute("element").value();
        // The value is split at the colon. With ns:THeader, for instance, the local name is
        // THeader, and xmlns:ns on the definitions element must give urn:TestIntf.
        ASSERT_NE(element.find(':'), std::string::npos);
        EXPECT_EQ(element.substr(element.find(':') + 1), "THeader");
        EXPECT_STREQ(defs.attribute(("xmlns:" + element.substr(0, element.find(':'))).c_str()).value(), "urn:TestIntf");
    }
    pugi::xml_document schema;
    // The temporary string supplies the terminating zero that load_string needs, and may go
    // afterwards because the document keeps its own copy.
    ASSERT_TRUE(schema.load_string(std::string(soap::soapEncodingSchema()).c_str()));
    const pugi::xml_node root = schema.child("xs:schema");
    EXPECT_STREQ(root.attribute("targetNamespace").value(), "http://schemas.xmlsoap.org/soap/encoding/");
    // Array and arrayType are the two names that array types in an encoded WSDL build on, so a
    // tool reading this copy must find both.
    EXPECT_TRUE(root.find_child_by_attribute("xs:complexType", "name", "Array"));
    EXPECT_TRUE(root.find_child_by_attribute("xs:attribute", "name", "arrayType"));
}
