/*
 * Exercises the SOAP codec from both ends: messages are encoded and decoded again, the written XML
 * is checked name by name, and hand-written documents are given to the decoders. Most decoding
 * tests wrap a fragment with envelope() and compare the outcome with expectedEcho() through
 * expectSame(). They share the Echo operation, whose parameters are addressed by index: a, d, s
 * and b are inputs at 0 to 3, rec is 4, the output count is 5 and msg is 6, so reordering them
 * breaks many tests at once. The last part compares the fast UTF-8 scan with slower checks and
 * tries names, attributes and text at many lengths.
 */
#include "TestInterface.h"

#include "soap/Errors.h"
#include "soap/Utf8Scan.h"

#include <QUtf8StringView>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

using namespace soaptest;
using soap::Kind;
using soap::Message;
using soap::Value;

namespace {

std::string repeat(std::string_view piece, std::size_t times) {
    std::string s;
    s.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i)
        s.append(piece);
    return s;
}

// Body and header go in as raw markup without escaping, which lets tests place broken XML inside
// an otherwise valid message. An empty header leaves out the Header element altogether. The year
// goes into both the xsd and the xsi namespace, so the two always match.
std::string envelope(std::string_view body, std::string_view header = {}, std::string_view schemaYear = "2001") {
    std::string s = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                    "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                    "xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\" "
                    "xmlns:xsd=\"http://www.w3.org/";
    s.append(schemaYear).append("/XMLSchema\" xmlns:xsi=\"http://www.w3.org/").append(schemaYear);
    s.append("/XMLSchema-instance\">");
    if (!header.empty())
        s.append("<SOAP-ENV:Header>").append(header).append("</SOAP-ENV:Header>");
    s.append("<SOAP-ENV:Body SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">");
    s.append(body).append("</SOAP-ENV:Body></SOAP-ENV:Envelope>");
    return s;
}

// The response of Echo that every lenient document below spells in its own way.
Message expectedEcho() {
    Message m;
    m.op = &echo();
    // Every parameter starts at the zero value of its kind. The inputs stay that way, because a
    // response does not carry them, and the decoder is expected to return them as zeros too.
    for (const auto& p : echo().params)
        m.params.push_back(Value::zeroOf(p.kind, p.type));
    m.params[4] = sampleOuter();
    m.params[5] = Value::ofInt(7);
    m.params[6] = Value::ofString("ok");
    m.result = Value::ofBool(true);
    return m;
}

// The operation is compared by address, so both messages must refer to the same description. The
// ASSERT checks guard the indexing and the dereference after them, but they leave only this
// function: the calling test goes on after a failure.
void expectSame(const Message& want, const Message& got) {
    ASSERT_EQ(got.op, want.op);
    ASSERT_EQ(got.params.size(), want.params.size());
    for (std::size_t i = 0; i < want.params.size(); ++i)
        EXPECT_TRUE(got.params[i] == want.params[i]) << "parameter " << want.op->params[i].name;
    EXPECT_TRUE(got.result == want.result) << "return";
    ASSERT_EQ(got.header.has_value(), want.header.has_value());
    if (want.header) {
        EXPECT_TRUE(*got.header == *want.header) << "header";
    }
}

// The arguments come in the order s, d, a, while their parameter indexes are 2, 1 and 0.
Message echoWith(Value s, Value d, Value a) {
    Message m = sampleEcho();
    m.params[2] = std::move(s);
    m.params[1] = std::move(d);
    m.params[0] = std::move(a);
    return m;
}

} // namespace

TEST(Codec, RequestRoundTripKeepsInAndInOutValuesAndHeader) {
    const Message sent = sampleEcho();
    const std::string xml = soap::encodeRequest(Iface, sent);
    const Message got = soap::decodeRequest(Iface, xml, Iface.soapAction(echo()));

    Message want = sent;
    want.params[5] = Value::ofInt(0); // Out: not sent
    // A request has no return value, so the decoder leaves the zero of the result's kind, false
    // here, whatever the sender's message held.
    want.result = Value::ofBool(false);
    expectSame(want, got);
}

TEST(Codec, ResponseRoundTripKeepsReturnInOutAndOutValues) {
    Message sent = sampleEcho();
    sent.params[5] = Value::ofInt(123);
    sent.result = Value::ofBool(true);
    const Message got = soap::decodeResponse(Iface, echo(), soap::encodeResponse(Iface, sent));

    Message want = sent;
    for (int i : {0, 1, 2, 3}) // In: not sent back
        want.params[i] = Value::zeroOf(echo().params[i].kind, nullptr);
    expectSame(want, got);
}

TEST(Codec, ScalarValuesSurviveTheRoundTrip) {
    struct Case {
        const char* name;
        Value s, d, a;
    };
    // Each row strains one rule of XML or of number formatting. A bare carriage return in text is
    // turned into a line feed by XML parsers, so "\r" survives only if it is written as a
    // reference; "]]>" may not stand unescaped in text; and the doubles include negative zero, the
    // smallest subnormal 5e-324 and the largest finite values.
    const Case cases[] = {
        {"markup", Value::ofString("<a href=\"x\">&amp; 'q'</a> ]]>"), Value::ofDouble(0.1), Value::ofInt(0)},
        {"cyrillic", Value::ofString("Сталь листовая, ГОСТ 19903-74 — «Ст3»"), Value::ofDouble(1e-300),
         Value::ofInt(std::numeric_limits<std::int32_t>::max())},
        {"empty", Value::ofString(""), Value::ofDouble(-0.0), Value::ofInt(std::numeric_limits<std::int32_t>::min())},
        {"line ends", Value::ofString("a\nb\r\nc\rd\te"), Value::ofDouble(5e-324), Value::ofInt(-1)},
        {"blank", Value::ofString("  "), Value::ofDouble(1.7976931348623157e308), Value::ofInt(1)},
        {"edge spaces", Value::ofString(" x "), Value::ofDouble(123456789.125), Value::ofInt(2)},
        {"controls", Value::ofString(std::string("\x01\x1f", 2)), Value::ofDouble(-1.7976931348623157e308),
         Value::ofInt(3)},
        {"four-byte", Value::ofString("\xF0\x9F\x94\xA9 pipe"), Value::ofDouble(-5e-324), Value::ofInt(4)},
        {"third", Value::ofString("t"), Value::ofDouble(1.0 / 3), Value::ofInt(6)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Message sent = echoWith(c.s, c.d, c.a);
        // The action is empty here, so the operation is taken from the body alone.
        const Message got = soap::decodeRequest(Iface, soap::encodeRequest(Iface, sent), "");
        // Value's == tells -0.0 from 0.0, so the "empty" row really checks that the sign is kept.
        EXPECT_TRUE(got.params[2] == c.s) << got.params[2].asString();
        EXPECT_TRUE(got.params[1] == c.d) << got.params[1].asDouble();
        EXPECT_TRUE(got.params[0] == c.a) << got.params[0].asInt();
    }
}

TEST(Codec, DoublesAreWrittenShortestWithDotWhateverTheValue) {
    struct Case {
        double v;
        const char* text;
    };
    const Case cases[] = {{0.1, "0.1"}, {-0.0, "-0"}, {1e-300, "1e-300"}, {2.5, "2.5"}, {1.7976931348623157e308, "1.7976931348623157e+308"}};
    for (const Case& c : cases) {
        const std::string xml = soap::encodeRequest(Iface, echoWith(Value::ofString(""), Value::ofDouble(c.v), Value::ofInt(0)));
        // The closing tag is part of the search, so the whole number must match:
        // 0.10000000000000001 would read back as the same double but would still fail for 0.1.
        const std::string want = std::string("<d xsi:type=\"xsd:double\">") + c.text + "</d>";
        EXPECT_NE(xml.find(want), std::string::npos) << c.text << " in " << xml;
    }
    // A price that is no number never reaches the wire: the reader on the other side would refuse it anyway.
    for (const double bad : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                             std::nan("")}) {
        // The refusal happens while encoding, before any text could be sent.
        EXPECT_THROW(soap::encodeRequest(Iface, echoWith(Value::ofString(""), Value::ofDouble(bad), Value::ofInt(0))),
                     soap::GeneralError)
            << bad;
    }
}

// The shape other SOAP stacks rely on: prefixes and namespaces, xsi:type everywhere, records by href at the
// body root, encoded arrays, the header record.
TEST(Codec, RequestHasTheRpcEncodedShape) {
    const std::string xml = soap::encodeRequest(Iface, sampleEcho());
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(xml.c_str()));
    // pugixml does not resolve namespaces, so names are matched with their prefixes as written.
    // That makes the prefixes NS1, NS2 and NS3 part of what this test fixes.
    const pugi::xml_node env = doc.child("SOAP-ENV:Envelope");
    ASSERT_TRUE(env);
    EXPECT_STREQ(env.attribute("xmlns:SOAP-ENV").value(), "http://schemas.xmlsoap.org/soap/envelope/");
    EXPECT_STREQ(env.attribute("xmlns:SOAP-ENC").value(), "http://schemas.xmlsoap.org/soap/encoding/");
    EXPECT_STREQ(env.attribute("xmlns:xsd").value(), "http://www.w3.org/2001/XMLSchema");
    EXPECT_STREQ(env.attribute("xmlns:xsi").value(), "http://www.w3.org/2001/XMLSchema-instance");

    const pugi::xml_node hdr = env.child("SOAP-ENV:Header").first_child();
    EXPECT_STREQ(hdr.name(), "NS2:THeader");
    EXPECT_STREQ(hdr.attribute("xmlns:NS2").value(), "urn:TestIntf");
    EXPECT_STREQ(hdr.child_value("UserID"), "42");
    EXPECT_STREQ(hdr.child("Key").attribute("xsi:type").value(), "xsd:string");

    const pugi::xml_node body = env.child("SOAP-ENV:Body");
    EXPECT_STREQ(body.attribute("SOAP-ENV:encodingStyle").value(), "http://schemas.xmlsoap.org/soap/encoding/");
    const pugi::xml_node rpc = body.first_child();
    EXPECT_STREQ(rpc.name(), "NS1:Echo");
    EXPECT_STREQ(rpc.attribute("xmlns:NS1").value(), "urn:TestIntf-ITest");
    EXPECT_STREQ(rpc.child("a").attribute("xsi:type").value(), "xsd:int");
    EXPECT_STREQ(rpc.child("d").attribute("xsi:type").value(), "xsd:double");
    EXPECT_STREQ(rpc.child("b").attribute("xsi:type").value(), "xsd:boolean");
    EXPECT_STREQ(rpc.child_value("b"), "true");
    EXPECT_FALSE(rpc.child("count")) << "Out parameters are not sent";
    // The parameter is only an empty reference. The record itself is written after the RPC element
    // as a sibling, with the id the reference names.
    EXPECT_STREQ(rpc.child("rec").attribute("href").value(), "#1");
    EXPECT_FALSE(rpc.child("rec").first_child());

    const pugi::xml_node outer = rpc.next_sibling();
    EXPECT_STREQ(outer.name(), "NS3:TOuter");
    EXPECT_STREQ(outer.attribute("id").value(), "1");
    EXPECT_STREQ(outer.attribute("xsi:type").value(), "NS3:TOuter");
    EXPECT_STREQ(outer.attribute("xmlns:NS3").value(), "urn:TestClasses");
    EXPECT_STREQ(outer.child("inner").attribute("href").value(), "#2");
    const pugi::xml_node items = outer.child("items");
    EXPECT_STREQ(items.attribute("xsi:type").value(), "SOAP-ENC:Array");
    // The count in brackets is the number of elements: the sample has two items and two codes.
    EXPECT_STREQ(items.attribute("SOAP-ENC:arrayType").value(), "NS3:TItem[2]");
    EXPECT_STREQ(items.first_child().attribute("href").value(), "#3");
    EXPECT_STREQ(outer.child("codes").attribute("SOAP-ENC:arrayType").value(), "xsd:int[2]");

    const char* const roots[] = {"NS3:TInner", "NS3:TItem", "NS3:TItem"};
    pugi::xml_node n = outer.next_sibling();
    // Ids go up in the order the roots are written: TOuter is 1, TInner is 2, and the two items
    // are 3 and 4, hence i + 2. If a root were missing, n would be a null node, which pugixml
    // reads as an empty name and id 0, so the checks fail without a crash.
    for (int i = 0; i < 3; ++i, n = n.next_sibling()) {
        EXPECT_STREQ(n.name(), roots[i]);
        EXPECT_EQ(n.attribute("id").as_int(), i + 2);
    }
    // Nothing may follow the fourth record; a leftover root would mean that something was written
    // twice.
    EXPECT_FALSE(n);
}

TEST(Codec, ResponseCarriesReturnFirstInTheResponseElement) {
    Message m = sampleEcho();
    m.header.reset();
    const std::string xml = soap::encodeResponse(Iface, m);
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(xml.c_str()));
    const pugi::xml_node env = doc.child("SOAP-ENV:Envelope");
    EXPECT_FALSE(env.child("SOAP-ENV:Header"));
    const pugi::xml_node rpc = env.child("SOAP-ENV:Body").first_child();
    EXPECT_STREQ(rpc.name(), "NS1:EchoResponse");
    // The place matters as well as the name, because SOAP 1.1 readers may take the first child of
    // the response as the return value.
    EXPECT_STREQ(rpc.first_child().name(), "return");
    EXPECT_FALSE(rpc.child("a")) << "In parameters are not sent back";
    EXPECT_TRUE(rpc.child("count"));
}

TEST(Codec, WritingAValueOfTheWrongKindIsAnError) {
    Message m = sampleEcho();
    m.params[0] = Value::ofString("7");
    EXPECT_THROW(soap::encodeRequest(Iface, m), soap::GeneralError);
    // The message is made anew so that the missing parameter, and not the wrong kind set above,
    // causes the second refusal.
    m = sampleEcho();
    m.params.pop_back();
    EXPECT_THROW(soap::encodeRequest(Iface, m), soap::GeneralError);
}

TEST(Codec, ReadsResponsesLeniently) {
    // Canonical form: 2001 schema, hrefs forward, records at the body root.
    const std::string forward = envelope(R"(
<NS1:EchoResponse xmlns:NS1="urn:TestIntf-ITest">
  <return xsi:type="xsd:boolean">true</return>
  <rec href="#1"/>
  <count xsi:type="xsd:int">7</count>
  <msg xsi:type="xsd:string">ok</msg>
</NS1:EchoResponse>
<NS2:TOuter id="1" xsi:type="NS2:TOuter" xmlns:NS2="urn:TestClasses">
  <n xsi:type="xsd:int">5</n><d xsi:type="xsd:double">2.5</d><s xsi:type="xsd:string">x</s>
  <b xsi:type="xsd:boolean">true</b><inner href="#2"/>
  <items xsi:type="SOAP-ENC:Array" SOAP-ENC:arrayType="NS2:TItem[2]"><item href="#3"/><item href="#4"/></items>
  <codes xsi:type="SOAP-ENC:Array" SOAP-ENC:arrayType="xsd:int[2]"><item xsi:type="xsd:int">10</item><item xsi:type="xsd:int">-20</item></codes>
</NS2:TOuter>
<NS2:TInner id="2" xsi:type="NS2:TInner" xmlns:NS2="urn:TestClasses"><code xsi:type="xsd:int">9</code><text xsi:type="xsd:string">in</text></NS2:TInner>
<NS2:TItem id="3" xsi:type="NS2:TItem" xmlns:NS2="urn:TestClasses"><id xsi:type="xsd:int">1</id><price xsi:type="xsd:double">1.5</price></NS2:TItem>
<NS2:TItem id="4" xsi:type="NS2:TItem" xmlns:NS2="urn:TestClasses"><id xsi:type="xsd:int">2</id><price xsi:type="xsd:double">2.5</price></NS2:TItem>
)");

    struct Case {
        const char* name;
        std::string xml;
    };
    // All rows must decode to the same message. The second puts the records ahead of EchoResponse,
    // so the response has to be found by its name and references must work backwards; its codes
    // array has no arrayType and uses its own item names. The third mixes order, adds unknown
    // elements, splits "ok" between text and CDATA, and writes numbers as " 7 " and "+9".
    const Case cases[] = {
        {"forward hrefs", forward},
        {"1999 schema, other prefixes, no xsi:type, hrefs backward", R"(<?xml version="1.0"?>
<soap:Envelope xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/" xmlns:enc="http://schemas.xmlsoap.org/soap/encoding/"
  xmlns:x="http://www.w3.org/1999/XMLSchema" xmlns:xi="http://www.w3.org/1999/XMLSchema-instance">
<soap:Body>
  <c:TItem id="i2" xmlns:c="urn:TestClasses"><id>2</id><price>2.5</price></c:TItem>
  <c:TItem id="i1" xmlns:c="urn:TestClasses"><id>1</id><price>1.5</price></c:TItem>
  <c:TInner id="in" xmlns:c="urn:TestClasses"><code>9</code><text>in</text></c:TInner>
  <c:TOuter id="o" xmlns:c="urn:TestClasses"><n>5</n><d>2.5</d><s>x</s><b>1</b><inner href="#in"/>
    <items enc:arrayType="c:TItem[2]"><c:TItem href="#i1"/><c:TItem href="#i2"/></items>
    <codes><v>10</v><v>-20</v></codes></c:TOuter>
  <m:EchoResponse xmlns:m="urn:TestIntf-ITest"><return>true</return><rec href="#o"/><count>7</count><msg>ok</msg></m:EchoResponse>
</soap:Body></soap:Envelope>)"},
        {"records inline, members out of order, unknown elements and whitespace", envelope(R"(
<EchoResponse>
  <unknown><deep>1</deep></unknown>
  <msg>o<![CDATA[k]]></msg>
  <count> 7 </count>
  <rec><inner><text>in</text><code>+9</code></inner><b>
 true </b><s>x</s><n>5</n><d>2.5e0</d><extra>ignored</extra>
    <items><item><id>1</id><price>1.5</price></item><item><price>2.5</price><id>2</id></item></items>
    <codes><item>10</item><item>-20</item></codes></rec>
  <return>1</return>
</EchoResponse>)")},
        {"CRLF and comments in markup", "<?xml version=\"1.0\"?>\r\n<!-- answer -->\r\n" +
                                            forward.substr(forward.find("<SOAP-ENV:Envelope"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A thrown error is turned into a recorded failure, so one bad spelling does not hide the
        // results of the others.
        try {
            expectSame(expectedEcho(), soap::decodeResponse(Iface, echo(), c.xml));
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
    }
}

TEST(Codec, MissingAndNilParametersKeepTheirZeroValue) {
    // Covers both ways of having no value: elements left out and elements marked nil. In the
    // second document msg is nil and yet holds "x"; the nil mark wins and the text is dropped.
    for (const char* rpc : {"<r:EchoResponse xmlns:r=\"urn:x\"/>",
                            "<EchoResponse><rec xsi:nil=\"true\"/><msg xsi:nil=\"1\">x</msg></EchoResponse>"}) {
        SCOPED_TRACE(rpc);
        const Message got = soap::decodeResponse(Iface, echo(), envelope(rpc));
        // A record without a value is still a full record with each field at zero, so callers can
        // read its fields without checking first.
        EXPECT_TRUE(got.params[4] == Value::ofRecord(TOuter));
        EXPECT_TRUE(got.params[6] == Value::ofString(""));
        EXPECT_TRUE(got.result == Value::ofBool(false));
        EXPECT_FALSE(got.header.has_value());
    }
}

// In SOAP 1.1 RPC the return value is the response's first accessor whatever its name; an element named
// "return" is taken wherever it stands, and a first accessor named as a parameter is that parameter.
TEST(Codec, ReadsTheReturnValueAsTheFirstAccessor) {
    struct Case {
        const char* name;
        const char* rpc;
        bool result;
        int count;
    };
    // The rows fix the precedence. With <result>false</result> followed by <return>1</return>, the
    // element named "return" wins and gives true. When count comes first and there is no "return",
    // the later <other>true</other> is not taken and the result stays false. The name of an input,
    // such as b, is not taken as a return value either.
    const Case cases[] = {
        {"named result", "<EchoResponse><result>true</result><count>7</count></EchoResponse>", true, 7},
        {"named after the operation", "<EchoResponse><EchoReturn>1</EchoReturn><count>7</count></EchoResponse>", true,
         7},
        {"other prefix, xsi:type", "<r:EchoResponse xmlns:r=\"urn:x\"><r:out xsi:type=\"xsd:boolean\">true</r:out>"
                                   "<r:count>3</r:count></r:EchoResponse>",
         true, 3},
        {"by reference", "<EchoResponse><res href=\"#b\"/><count>7</count></EchoResponse>"
                         "<x id=\"b\" xsi:type=\"xsd:boolean\">true</x>",
         true, 7},
        {"return after the parameters", "<EchoResponse><count>7</count><return>1</return></EchoResponse>", true, 7},
        {"return after another first accessor", "<EchoResponse><result>false</result><return>1</return></EchoResponse>",
         true, 0},
        {"a parameter first and no return", "<EchoResponse><count>7</count><other>true</other></EchoResponse>", false,
         7},
        {"an In parameter's name is no return value", "<EchoResponse><b>true</b><count>7</count></EchoResponse>",
         false, 7},
        {"false by another name", "<EchoResponse><result>false</result><count>2</count></EchoResponse>", false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            const Message got = soap::decodeResponse(Iface, echo(), envelope(c.rpc));
            EXPECT_TRUE(got.result == Value::ofBool(c.result));
            EXPECT_TRUE(got.params[5] == Value::ofInt(c.count));
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
    }

    // Ping returns an int, so this shows that the rule for the first accessor is not tied to
    // booleans.
    const Message ping = soap::decodeResponse(Iface, Iface.operations[1],
                                              envelope("<PingResponse><PingReturn>-12</PingReturn></PingResponse>"));
    EXPECT_TRUE(ping.result == Value::ofInt(-12));

    // What cannot be read stays refused, naming the element as it came.
    const std::pair<const char*, const char*> refused[] = {
        {"<EchoResponse><result>yes</result></EchoResponse>", "'result'"},
        {"<EchoResponse><GetReturn><v>1</v></GetReturn></EchoResponse>", "'GetReturn'"},
    };
    for (const auto& [rpc, where] : refused) {
        SCOPED_TRACE(rpc);
        try {
            soap::decodeResponse(Iface, echo(), envelope(rpc));
            ADD_FAILURE() << "accepted";
        } catch (const soap::GeneralError& e) {
            EXPECT_NE(std::string(e.what()).find(where), std::string::npos) << e.what();
        }
    }
}

TEST(Codec, ReadsTheHeaderOfAResponse) {
    const std::string xml = envelope(
        "<EchoResponse><return>true</return></EchoResponse>",
        R"(<h:THeader xmlns:h="urn:TestIntf"><UserID xsi:type="xsd:int">42</UserID><Key>k-1</Key></h:THeader>)");
    // The header uses another prefix, and Key has no xsi:type, yet the result must equal the
    // sample header field by field.
    const Message got = soap::decodeResponse(Iface, echo(), xml);
    ASSERT_TRUE(got.header.has_value());
    EXPECT_TRUE(*got.header == sampleHeader());
}

TEST(Codec, FaultsRaiseRemoteError) {
    struct Case {
        const char* name;
        std::string xml;
        const char* code;
        const char* text;
    };
    // SOAP 1.1 and 1.2 keep the code and the text in different elements, and both must end up in
    // the same two properties. For 1.2 the code is the outer Value, not the one in Subcode, and of
    // the two texts the first is taken with its outer spaces trimmed. A fault without any text is
    // still a RemoteError, with an empty message.
    const Case cases[] = {
        {"written by us", soap::encodeFault("SOAP-ENV:Server", "Сессия <закрыта> & всё"), "SOAP-ENV:Server",
         "Сессия <закрыта> & всё"},
        {"with detail and other prefix", R"(<e:Envelope xmlns:e="http://schemas.xmlsoap.org/soap/envelope/"><e:Body>
<e:Fault><faultcode>e:Client</faultcode><faultstring>Access denied</faultstring><faultactor>x</faultactor>
<detail><ELoginException><Message>no</Message></ELoginException></detail></e:Fault></e:Body></e:Envelope>)",
         "e:Client", "Access denied"},
        {"without faultstring", envelope("<SOAP-ENV:Fault><faultcode>SOAP-ENV:Server</faultcode></SOAP-ENV:Fault>"),
         "SOAP-ENV:Server", ""},
        {"SOAP 1.2", R"(<env:Envelope xmlns:env="http://www.w3.org/2003/05/soap-envelope"><env:Body><env:Fault>
<env:Code><env:Value>env:Receiver</env:Value><env:Subcode><env:Value>m:Busy</env:Value></env:Subcode></env:Code>
<env:Reason><env:Text xml:lang="ru"> Сервер занят &amp; не отвечает </env:Text><env:Text xml:lang="en">Busy</env:Text></env:Reason>
<env:Detail><m:x xmlns:m="urn:m">1</m:x></env:Detail></env:Fault></env:Body></env:Envelope>)",
         "env:Receiver", "Сервер занят & не отвечает"},
        {"SOAP 1.2 without a reason", R"(<s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope"><s:Body>
<s:Fault><s:Code><s:Value>s:Sender</s:Value></s:Code></s:Fault></s:Body></s:Envelope>)",
         "s:Sender", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            soap::decodeResponse(Iface, echo(), c.xml);
            ADD_FAILURE() << "no RemoteError";
        } catch (const soap::RemoteError& e) {
            // The code is kept with the prefix the sender used, such as "e:Client", so callers
            // cannot compare it with one fixed string.
            EXPECT_EQ(e.faultCode(), c.code);
            EXPECT_STREQ(e.what(), c.text);
        }
    }
}

// Everything a hostile or broken peer may send: each is refused with a GeneralError that says why, quickly
// and without materialising what the document pretends to hold.
TEST(Codec, RefusesHostileAndBrokenDocuments) {
    // A valid response that several rows cut short, extend or prefix, so that the change is the
    // only thing wrong with it.
    const std::string good = soap::encodeResponse(Iface, expectedEcho());
    // Leaves EchoResponse open on purpose: the caller's text must close it and can then add
    // referenced records after it at the body root. withMsg, in contrast, closes everything
    // itself.
    auto withRec = [](std::string_view recAndRoots) {
        return envelope(std::string("<EchoResponse><return>true</return>").append(recAndRoots));
    };
    auto withMsg = [](std::string_view msg) {
        return envelope(std::string("<EchoResponse><msg>").append(msg).append("</msg></EchoResponse>"));
    };

    // Ten references per level, eight levels: 10^8 values if expanded.
    std::string fanOut = "<rec href=\"#L0\"/></EchoResponse>";
    for (int level = 0; level < 8; ++level) {
        fanOut += "<e id=\"L" + std::to_string(level) + "\">";
        for (int k = 0; k < 10; ++k)
            fanOut += "<x href=\"#L" + std::to_string(level + 1) + "\"/>";
        fanOut += "</e>";
    }
    // The end of the chain: the elements L0 to L7 each point ten times at the next level, and L8
    // holds plain text. The document stays small, about ninety elements, so only counting values
    // during expansion can stop it.
    fanOut += "<e id=\"L8\">leaf</e>";

    // About 800,000 bytes holding 200,000 elements. The default budget is a twelfth of the size
    // plus 65,536, roughly 132,000 here, so the document goes over it while staying small in
    // bytes.
    const std::string flood = withMsg(repeat("<a/>", 200000));

    // Opening and closing tags are balanced, so the only reason to refuse this text is its depth.
    // A reader that recursed once per level without a limit could run out of stack here.
    std::string deep;
    for (int i = 0; i < 100000; ++i)
        deep += "<a>";
    for (int i = 0; i < 100000; ++i)
        deep += "</a>";

    struct Case {
        const char* name;
        std::string body;
        // Part of the expected error text. Checking the reason, and not just that something was
        // thrown, keeps a row from passing because of an unrelated defect in its document.
        std::string says;
        // Rows without limits of their own run with the defaults. Those that give them by position
        // pass the size in bytes first, then the nesting depth, then the number of values.
        soap::Limits limits = {};
    };
    const Case cases[] = {
        {"not XML", "Service Unavailable", "неправильный XML"},
        {"HTML error page", "<html><body>502</body></html>", "Неверный ответ сервера: это не сообщение SOAP (корневой элемент <html>)"},
        {"empty", "", "пустое сообщение"},
        {"truncated", good.substr(0, good.size() / 2), "неправильный XML"},
        {"DOCTYPE with entity",
         "<?xml version=\"1.0\"?><!DOCTYPE e [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;\">]>" +
             good.substr(good.find("<SOAP-ENV:Envelope")),
         "DOCTYPE"},
        {"DOCTYPE after a comment", "<!-- x --><!DOCTYPE e SYSTEM \"file:///etc/passwd\"><e/>", "DOCTYPE"},
        {"DOCTYPE inside the body", withMsg("<!DOCTYPE x>"), "DOCTYPE"},
        {"overlong UTF-8", withMsg("\xC0\xAF"), "неверная последовательность UTF-8"},
        {"UTF-8 surrogate", withMsg("\xED\xA0\x80"), "неверная последовательность UTF-8"},
        {"truncated UTF-8 sequence", withMsg("abc\xE2\x82"), "неверная последовательность UTF-8"},
        {"UTF-8 above U+10FFFF", withMsg("\xF4\x90\x80\x80"), "неверная последовательность UTF-8"},
        {"NUL byte", withMsg(std::string_view("a\0b", 3)), "нулевой байт на смещении"},
        {"reference to NUL", withMsg("a&#0;b"), "&#0;"},
        {"hexadecimal reference to NUL", withMsg("&#x00;"), "&#x00;"},
        {"reference to a surrogate", withMsg("&#xD800;"), "&#xD800;"},
        {"decimal reference to a surrogate", withMsg("&#57343;"), "&#57343;"},
        {"reference beyond U+10FFFF", withMsg("&#x110000;"), "&#x110000;"},
        {"reference overflowing 32 bits", withMsg("&#4294967393;"), "&#4294967393;"},
        {"reference to NUL in an attribute", withRec("<rec href=\"#&#0;1\"/></EchoResponse><o id=\"1\"/>"), "&#0;"},
        {"reference without digits", withMsg("&#x;"), "неправильный XML"},
        {"неизвестная ссылка на сущность", withMsg("&nbsp;"), "неизвестная ссылка на сущность"},
        {"bare ampersand", withMsg("a & b"), "неправильный XML"},
        {"mismatched end tag", envelope("<EchoResponse><msg>x</mgs></EchoResponse>"), "не соответствует открывающему"},
        {"unquoted attribute", envelope("<EchoResponse><rec href=#1/></EchoResponse>"), "неправильный XML"},
        {"второй корневой элемент", good + "<x/>", "второй корневой элемент"},
        {"no Body", "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"/>", "нет элемента Body"},
        {"missing response element", envelope("<NS1:PingResponse xmlns:NS1=\"urn:TestIntf-ITest\"/>"),
         "нет элемента <EchoResponse>"},
        {"href to a missing id", withRec("<rec href=\"#9\"/></EchoResponse>"), "не указывает ни на один элемент"},
        {"href not starting with #", withRec("<rec href=\"http://x/y#1\"/></EchoResponse>"), "не начинается с '#'"},
        {"href cycle", withRec("<rec href=\"#1\"/></EchoResponse><o id=\"1\"><inner href=\"#2\"/></o><i id=\"2\"><x href=\"#1\"/></i>"),
         "цикл ссылок"},
        {"href to itself", withRec("<rec href=\"#1\"/></EchoResponse><o id=\"1\" href=\"#1\"/>"), "цикл ссылок"},
        {"fan-out chain of references", withRec(fanOut), "более чем в"},
        {"duplicate id", withRec("<rec href=\"#1\"/></EchoResponse><o id=\"1\"/><o id=\"1\"/>"), "задан дважды"},
        {"absurd depth", withMsg(deep), "глубже"},
        {"absurd size", good, "больше предела", soap::Limits{1000}},
        {"more plain values than the limit", withRec("<rec><codes><i>1</i><i>2</i><i>3</i><i>4</i></codes></rec></EchoResponse>"),
         "более чем в", soap::Limits{1u << 20, 64, 5}},
        {"plain elements nested deeper than the limit behind a reference",
         withRec("<rec href=\"#1\"/></EchoResponse><o id=\"1\"><x href=\"#2\"/></o><o id=\"2\"><y href=\"#3\"/></o>"
                 "<o id=\"3\"><a><b><c>1</c></b></a></o>"),
         "ссылки вложены глубже", soap::Limits{1u << 20, 7}},
        {"letters for an integer", envelope("<EchoResponse><count>abc</count></EchoResponse>"), "'count'"},
        {"integer out of range", envelope("<EchoResponse><count>4294967296</count></EchoResponse>"), "32-битным"},
        {"decimal comma", withRec("<rec><d>2,5</d></rec></EchoResponse>"), "'TOuter.d'"},
        {"word for a boolean", envelope("<EchoResponse><return>yes</return></EchoResponse>"), "'return'"},
        {"record for a string", withMsg("<a>1</a>"), "'msg'"},
        {"text for a record", withRec("<rec>text</rec></EchoResponse>"), "'rec'"},
        {"text for an array item's record", withRec("<rec><items><item>1</item></items></rec></EchoResponse>"),
         "'TArr_TItem[]'"},
        {"more elements than the budget", withRec("<rec><codes><i>1</i><i>2</i><i>3</i></codes></rec></EchoResponse>"),
         "Неверный ответ сервера: слишком много элементов (больше 8)", soap::Limits{.maxElements = 8}},
        // Five elements and an id (two more); four elements and four text pieces beyond the first.
        {"ids count twice against the budget", withRec("<rec href=\"#1\"/></EchoResponse><o id=\"1\"/>"),
         "слишком много элементов (больше 7)", soap::Limits{.maxElements = 7}},
        {"text pieces count against the budget", withMsg("a<!---->b<!---->c<!---->d<!---->e"),
         "слишком много элементов (больше 7)", soap::Limits{.maxElements = 7}},
        {"more empty elements than the body's size allows", flood,
         "слишком много элементов (больше " + std::to_string(flood.size() / 12 + 65536) + ")"},
    };
    for (const Case& c : cases) {
        // Names the row in each failure below, which matters because the same checks serve the
        // whole table.
        SCOPED_TRACE(c.name);
        try {
            soap::decodeResponse(Iface, echo(), c.body, c.limits);
            ADD_FAILURE() << "accepted";
        } catch (const soap::GeneralError& e) {
            // The text may contain more than the expected part, so a row can name just the
            // distinctive words.
            EXPECT_NE(std::strstr(e.what(), c.says.c_str()), nullptr) << e.what();
        } catch (const std::exception& e) {
            // Another exception type is a failure even though the document was refused: callers
            // are meant to handle a GeneralError.
            ADD_FAILURE() << "not a GeneralError: " << e.what();
        }
    }
}

// A price or an amount that is not a finite number is bad input, in every spelling and from every reader.
TEST(Codec, RefusesNumbersThatAreNotFinite) {
    // Includes spellings that XML Schema allows for doubles, such as INF and NaN, forms that
    // number parsers commonly accept, and 1e999, which is written as an ordinary number but is too
    // large for a double.
    const char* const spellings[] = {"INF", "+INF", "-INF", "NaN", "inf", "-Infinity", "infinity", "nan", "-nan",
                                     "NAN", "1e999", "-1e400", " INF "};
    for (const char* text : spellings) {
        SCOPED_TRACE(text);
        const std::string doc = envelope(std::string("<EchoResponse><rec><d>") + text + "</d></rec></EchoResponse>");
        try {
            soap::decodeResponse(Iface, echo(), doc);
            ADD_FAILURE() << "accepted";
        } catch (const soap::GeneralError& e) {
            // The message must say where the bad number was, by record and field, as well as what
            // was wrong with it.
            EXPECT_NE(std::strstr(e.what(), "(поле 'TOuter.d')"), nullptr) << e.what();
            EXPECT_NE(std::strstr(e.what(), "не является"), nullptr) << e.what();
        }
    }
    // Finite values at the edges still pass; what underflows reads as zero.
    const struct {
        const char* text;
        double value;
    } finite[] = {{"1.7976931348623157e308", 1.7976931348623157e308}, {"-5e-324", -5e-324}, {"1e-400", 0.0}};
    // The largest double and the smallest subnormal must come through exactly, while 1e-400 is too
    // small to represent and becomes 0.0 without an error.
    for (const auto& c : finite) {
        const Message m = soap::decodeResponse(
            Iface, echo(), envelope(std::string("<EchoResponse><rec><d>") + c.text + "</d></rec></EchoResponse>"));
        EXPECT_EQ(m.params[4].field("d").asDouble(), c.value) << c.text;
    }
}

// What the response cannot need is not kept, so it costs no budget: the content of an element with an href,
// the envelope's other children, white space between members.
TEST(Codec, KeepsOnlyWhatTheResponseCanNeed) {
    // Each piece holds two elements and some text, so one copy of the junk has 1,000 elements
    // against a budget of 40.
    std::string junk;
    for (int i = 0; i < 500; ++i)
        junk += "<j>t<k/></j>";
    std::string doc = envelope(R"(
<EchoResponse>
  <return>true</return>
  <rec href="#1">)" + junk + R"(</rec>
  <count>7</count>
  <msg>ok</msg>
</EchoResponse>
<TOuter id="1">
  <n>5</n>
  <d>2.5</d>
  <s>x</s>
  <b>true</b>
  <inner><code>9</code><text>in</text></inner>
  <items><item><id>1</id><price>1.5</price></item><item><id>2</id><price>2.5</price></item></items>
  <codes><item>10</item><item>-20</item></codes>
</TOuter>)");
    // A second copy of the junk goes beside Body, where the decoder has no use for it either.
    doc.insert(doc.find("<SOAP-ENV:Body"), "<Extra>" + junk + "</Extra>");
    try {
        // Without the junk the document has 25 elements and one id, which fits in 40 even with the
        // id counted twice. The test therefore passes only if neither copy of the junk is charged.
        expectSame(expectedEcho(), soap::decodeResponse(Iface, echo(), doc, soap::Limits{.maxElements = 40}));
    } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
    }
    // The same junk where the reader must keep it is over that budget.
    std::string kept = doc;
    // 13 is the length of "<msg>ok</msg>", so the replacement puts the same element back and adds
    // the unknown one after it. An unknown child of the response is kept, because it might be the
    // return value or the target of a reference, and so it is charged.
    kept.replace(kept.find("<msg>ok</msg>"), 13, "<msg>ok</msg><unknown>" + junk + "</unknown>");
    EXPECT_THROW(soap::decodeResponse(Iface, echo(), kept, soap::Limits{.maxElements = 40}), soap::GeneralError);
}

TEST(Codec, RequestDecodingChecksOperationAndAction) {
    const std::string xml = soap::encodeRequest(Iface, sampleEcho());
    // The action may be quoted, and an empty one, with or without quotes, counts as not given. One
    // that names another operation than the body does is refused, so the two cannot disagree.
    EXPECT_NO_THROW(soap::decodeRequest(Iface, xml, "\"urn:TestIntf-ITest#Echo\""));
    EXPECT_NO_THROW(soap::decodeRequest(Iface, xml, "\"\""));
    EXPECT_THROW(soap::decodeRequest(Iface, xml, "urn:TestIntf-ITest#Ping"), soap::GeneralError);
    EXPECT_THROW(soap::decodeRequest(Iface, envelope("<NS1:Nope xmlns:NS1=\"urn:TestIntf-ITest\"/>"), ""),
                 soap::GeneralError);
    // An empty Body names no operation at all, so there is nothing to decode.
    EXPECT_THROW(soap::decodeRequest(Iface, envelope(""), ""), soap::GeneralError);
}

TEST(Codec, Utf8Validation) {
    struct Case {
        std::string bytes;
        bool valid;
    };
    // Forty bytes are more than one 32-byte block, so strings built from this reach both the block
    // loop and the tail of a vector scan.
    const std::string ascii(40, 'a');
    // The rows sit on both sides of the limits: F4 8F BF BF encodes U+10FFFF, the last valid code
    // point, and F4 90 80 80 would be the next one. The overlong rows use the highest value that
    // should have taken one byte less, such as C1 BF for U+007F.
    const Case cases[] = {
        {"", true},
        {ascii, true},
        {"Сталь €\xF0\x9F\x94\xA9\xF4\x8F\xBF\xBF", true},
        {ascii.substr(0, 13) + "\xFF" + ascii, false}, // after a fast-path word
        {ascii + "\x80", false},                         // lone continuation
        {"\xC1\xBF", false},                             // overlong two-byte
        {"\xE0\x9F\xBF", false},                         // overlong three-byte
        {"\xF0\x8F\xBF\xBF", false},                     // overlong four-byte
        {"\xED\xBF\xBF", false},                         // surrogate
        {"\xF4\x90\x80\x80", false},                     // above U+10FFFF
        {"\xE2\x82", false},                             // truncated at the end
        {"\xE2\x28\xA1", false},                         // bad continuation
    };
    for (const Case& c : cases)
        EXPECT_EQ(soap::isValidUtf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
}

// The vector scan against the byte-by-byte check and Qt's decoder, on random strings of the bytes where
// UTF-8 rules change, at lengths around the 32-byte blocks (sequences split across blocks and the tail).
TEST(Codec, Utf8ScanAgreesWithExactChecks) {
    // The values on either side of each boundary: 7F and 80 separate ASCII from continuation
    // bytes, C1 and C2 separate overlong lead bytes from valid ones, and 8F, 90, 9F and A0 are
    // where the second byte is restricted after E0, ED, F0 and F4.
    const unsigned char pieces[] = {'a',  '\r', 0,    0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2,
                                    0xDF, 0xE0,  0xE1, 0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xFF};
    // The fixed seed makes a failure repeatable with the same standard library. The distributions
    // may give other numbers in another library, so the strings can differ between platforms.
    std::mt19937 rng(12345);
    std::uniform_int_distribution<std::size_t> piece(0, sizeof pieces - 1);
    const std::string valid[] = {"я", "€", "\xF0\x9F\x94\xA9", "\xF4\x8F\xBF\xBF", "\xEF\xBF\xBF", "x"};
    std::uniform_int_distribution<std::size_t> validPick(0, std::size(valid) - 1);
    int invalidSeen = 0;
    for (int round = 0; round < 20000; ++round) {
        // Runs from 0 to 99, so each length is tried 200 times. It is a minimum: the last piece
        // may be a sequence of up to four bytes and take the string up to three bytes past it.
        const std::size_t length = round % 100;
        std::string s;
        while (s.size() < length) {
            // About one step in four adds a raw boundary byte and the others add a whole valid
            // character. This mix gives both valid and invalid strings; raw bytes alone would make
            // nearly every longer string invalid.
            if (rng() % 4 == 0)
                s += static_cast<char>(pieces[piece(rng)]);
            else
                s += valid[validPick(rng)];
        }
        const bool exact = soap::detail::firstInvalidUtf8(s, false) == std::string_view::npos;
        // Qt's decoder serves as an independent judge, so a mistake shared by the two checks of
        // this library would still be noticed.
        ASSERT_EQ(QUtf8StringView(s).isValidUtf8(), exact) << testing::PrintToString(s);
        // Filled with '?' so that a byte the scan failed to write shows up when the copy is
        // compared with the source.
        std::string copy(s.size(), '?');
        const soap::detail::ScanResult r = soap::detail::scanUtf8(s, copy.data());
        ASSERT_EQ(r.validUtf8, exact) << testing::PrintToString(s);
        // The flags for carriage return and NUL are checked for invalid strings too, so the scan
        // has to report them for the whole input and not just up to the first bad byte.
        ASSERT_EQ(r.sawCr, s.find('\r') != std::string::npos);
        ASSERT_EQ(r.sawNul, s.find('\0') != std::string::npos);
        if (exact) {
            ASSERT_EQ(copy, s);
        }
        invalidSeen += !exact;
    }
    // Guards the test itself: if a change to the generator made nearly all strings valid, or
    // nearly all invalid, the comparisons above would pass while checking only one side.
    EXPECT_GT(invalidSeen, 1000); // both outcomes were exercised
    EXPECT_LT(invalidSeen, 19000);
}

TEST(Value, ZeroValuesAndFieldAccess) {
    const Value r = Value::ofRecord(TOuter);
    ASSERT_EQ(r.children().size(), TOuter.fields.size());
    // Nested records are filled in to their full depth, whereas arrays start with no elements.
    EXPECT_TRUE(r.field("inner") == Value::ofRecord(TInner));
    EXPECT_EQ(r.field("items").kind(), Kind::Array);
    EXPECT_TRUE(r.field("items").children().empty());
    EXPECT_THROW(r.field("nope"), soap::GeneralError);
    EXPECT_THROW(Value::ofInt(1).asString(), soap::GeneralError);
    // Equality here differs from the built-in == for doubles on purpose: zeros of different sign
    // are unequal and NaN equals NaN. The round-trip tests need this to notice a lost minus sign.
    EXPECT_FALSE(Value::ofDouble(0.0) == Value::ofDouble(-0.0));
    EXPECT_TRUE(Value::ofDouble(std::nan("")) == Value::ofDouble(std::nan("")));
}

// Names, end tags and attribute values of every length around the scanner's 16-byte steps.
TEST(Codec, ScansNamesAndValuesOfEveryLength) {
    // The end tag has its own prefix so that a test can make it differ from the start tag. The
    // second attribute uses single quotes, so both quote styles are scanned.
    auto msgDocument = [](const std::string& prefix, const std::string& endPrefix, const std::string& attr) {
        return envelope("<EchoResponse><" + prefix + "msg a=\"" + attr + "\" " + prefix + "b='1'>ok</" + endPrefix +
                        "msg></EchoResponse>");
    };
    // Lengths from 0 to 40 put the end of a name or value before, on and after the 16-byte and
    // 32-byte marks.
    for (std::size_t n = 0; n <= 40; ++n) {
        SCOPED_TRACE(n);
        const std::string prefix = n ? std::string(n, 'p') + ":" : "";
        std::string attr(n, 'v');
        // Places the references in the middle: for n = 5 the value becomes "vv&amp;&#x44F;vvv", so
        // their offset moves along with the length.
        attr.insert(n / 2, "&amp;&#x44F;");
        EXPECT_EQ(soap::decodeResponse(Iface, echo(), msgDocument(prefix, prefix, attr)).params[6].asString(), "ok");
        if (n) {
            std::string other = prefix;
            // Changes only the last letter before the colon, for example "ppp:" into "ppq:". A
            // comparison of end tags that stopped one byte early would miss it. With n = 0 there
            // is no letter to change, hence the condition above.
            other[n - 1] = 'q';
            EXPECT_THROW(soap::decodeResponse(Iface, echo(), msgDocument(prefix, other, attr)), soap::GeneralError);
            // XML forbids a literal "<" in an attribute value. Here it is the last character
            // before the closing quote, the place a scan in steps is most likely to skip.
            EXPECT_THROW(soap::decodeResponse(Iface, echo(), msgDocument(prefix, prefix, attr + "<")), soap::GeneralError);
            EXPECT_THROW(soap::decodeResponse(Iface, echo(), msgDocument(prefix, prefix, attr + "&#0;")),
                         soap::GeneralError);
        }
        // Text with references at every offset.
        std::string text(n, 't');
        const Message m = soap::decodeResponse(
            Iface, echo(), envelope("<EchoResponse><msg>" + text + "&lt;" + text + "&#x44F;</msg></EchoResponse>"));
        // The same text stands on both sides of the first reference, so decoding has to resume
        // copying at the right offset after it. The second reference, U+044F, becomes the two-byte
        // letter "я".
        EXPECT_EQ(m.params[6].asString(), text + "<" + text + "я");
    }
    // Long runs take the scanner through many full steps before it meets a reference, once with a
    // valid one that must be decoded and once with a surrogate that must be refused.
    const std::string longText(200, 'L');
    const Message m = soap::decodeResponse(
        Iface, echo(), envelope("<EchoResponse><msg>" + longText + "&amp;" + longText + "</msg></EchoResponse>"));
    EXPECT_EQ(m.params[6].asString(), longText + "&" + longText);
    EXPECT_THROW(soap::decodeResponse(Iface, echo(), envelope("<EchoResponse><msg>" + longText + "&#xD800;</msg></EchoResponse>")),
                 soap::GeneralError);
}
