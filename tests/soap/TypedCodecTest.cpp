// The typed proxies write and read records straight through the codec's writer and reader, without Values:
// they must give the same bytes and the same records as the Value path does.
#include "soap/Codec.h"
#include "soap/Errors.h"
#include "soap/Typed.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Puts three small records and one operation through two routes: the typed calls on plain C++
// arguments, and a soap::Message whose parameters are Values. The description from Desc() is
// shared by both, so its parameter order (id, trip, ErrMsg, ErrCode) is also the order of
// Message::params and of the argument lists. For the request and for matching responses, the Value
// route supplies the expected result. The last two tests state their expectations directly: which
// element counts as the return value, and what the arguments hold after a failed conversion.
#define TLEG_FIELDS(F) F(int, id) F(double, weight)
// TLeg has to be complete before TTrip, which holds one by value as well as a vector of them.
VEMLO_SOAP_RECORD(TLeg, "urn:Typed", TLEG_FIELDS)
VEMLO_SOAP_ARRAY(TLeg, "TArr_TLeg", "urn:Typed")
VEMLO_SOAP_ARRAY(std::string, "TArr_String", "urn:Typed")
#define TTRIP_FIELDS(F) F(int, n) F(bool, done) F(std::string, name) F(TLeg, first) F(std::vector<TLeg>, legs) \
    F(std::vector<std::string>, notes)
VEMLO_SOAP_RECORD(TTrip, "urn:Typed", TTRIP_FIELDS)
#define TKEY_FIELDS(F) F(int, user) F(std::string, key)
VEMLO_SOAP_RECORD(TKey, "urn:Typed", TKEY_FIELDS)

namespace {

// The description is built on the first call and stays const, so the reference that plan() takes
// into its operations vector remains valid for the whole run.
const soap::InterfaceDesc& Desc() {
    static const soap::InterfaceDesc d = [] {
        soap::InterfaceDesc i{"ITrips", "urn:Typed-ITrips", &TKey::soapType(), {}};
        soap::OperationDesc op;
        op.name = "Plan";
        // The directions cover the three kinds: id goes only out with the request, ErrCode comes
        // only with the response, trip and ErrMsg travel both ways.
        op.params = {soap::typed::paramDesc<int>("id", soap::Dir::In),
                     soap::typed::paramDesc<TTrip>("trip", soap::Dir::InOut),
                     soap::typed::paramDesc<std::string>("ErrMsg", soap::Dir::InOut),
                     soap::typed::paramDesc<int>("ErrCode", soap::Dir::Out)};
        soap::typed::setReturn<bool>(op);
        i.operations.push_back(op);
        return i;
    }();
    return d;
}
const soap::OperationDesc& plan() { return Desc().operations[0]; }

// The values are chosen to strain the text form: non-ASCII letters, the characters XML must
// escape, an empty string between two others, and a double that is awkward to write without an
// exponent.
TTrip sampleTrip() {
    return TTrip{3, true, "Минск <-> Гомель & назад", TLeg{1, 2.5}, {TLeg{2, 0.125}, TLeg{3, -1e300}}, {"a", "", "ж"}};
}

struct Args {
    int id = 5;
    TTrip trip;
    std::string errMsg;
    int errCode = 0;
};

std::string responseOf(const TTrip& trip, const std::string& msg, int code) {
    soap::Message m;
    m.op = &plan();
    // The id slot is filled although id is an In parameter, so that trip, message and code keep
    // indexes 1, 2 and 3.
    m.params = {soap::Value::ofInt(0), soap::typed::toValue(trip), soap::Value::ofString(msg), soap::Value::ofInt(code)};
    m.result = soap::Value::ofBool(true);
    m.header = soap::typed::toValue(TKey{9, "k"});
    return soap::encodeResponse(Desc(), m);
}

} // namespace

TEST(TypedCodec, RequestFromTheRecordsIsTheRequestFromTheirValues) {
    const TTrip trip = sampleTrip();
    const std::optional<soap::Value> header = soap::typed::toValue(TKey{42, "ключ"});
    std::string errMsg = "до";
    // A marker value: none of the other arguments contains 77, so finding it in the request would
    // mean that the Out parameter was written.
    int errCode = 77;
    const std::string typed = soap::typed::encodeCall(Desc(), plan(), header, 5, trip, errMsg, errCode);

    soap::Message m;
    m.op = &plan();
    // ErrCode is 0 here and 77 on the typed side, so equal bytes also show that its value does not
    // matter.
    m.params = {soap::Value::ofInt(5), soap::typed::toValue(trip), soap::Value::ofString("до"), soap::Value::ofInt(0)};
    m.header = header;
    EXPECT_EQ(typed, soap::encodeRequest(Desc(), m));
    EXPECT_EQ(typed.find("77"), std::string::npos) << "an Out parameter is not sent";
}

TEST(TypedCodec, ResponseReadIntoTheRecordsMatchesTheValuePath) {
    const std::string env = "<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\"><e:Body>";
    struct Case {
        const char* name;
        std::string body;
    };
    const Case cases[] = {
        {"written by the codec", responseOf(sampleTrip(), "готово", 4)},
        {"inline, out of order, nil and missing members, a repeated member", env + R"(<PlanResponse>
            <ErrCode>8</ErrCode><trip><legs><item><weight>1.5</weight></item><item xsi:nil="true"/></legs>
            <name>x</name><name>last</name><first xsi:nil="true"/><notes><s>1</s><s>2</s></notes></trip>
            <return>1</return></PlanResponse></e:Body></e:Envelope>)"},
        {"hrefs backward and a nil string", env + R"(<t:TLeg id="2"><id>4</id></t:TLeg>
            <t:TTrip id="1" xmlns:t="urn:Typed"><n>-3</n><done>true</done><first href="#2"/>
            <legs><item href="#2"/><item href="#2"/></legs></t:TTrip>
            <PlanResponse><trip href="#1"/><ErrMsg xsi:nil="1">x</ErrMsg><return>false</return></PlanResponse>
            </e:Body></e:Envelope>)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const soap::Message m = soap::decodeResponse(Desc(), plan(), c.body);
        Args a;
        // Every target starts with old values, so a member the response leaves out cannot pass by
        // chance: the second case has no n, and a surviving 99 would differ from the record built
        // from the Value.
        a.trip = TTrip{99, false, "старое", TLeg{9, 9}, {TLeg{}}, {"x"}};
        a.errMsg = "старое";
        a.errCode = 99;
        const bool result = soap::typed::decodeCall<bool>(Desc(), plan(), c.body, a.id, a.trip, a.errMsg, a.errCode);
        EXPECT_EQ(result, m.result.asBool());
        EXPECT_EQ(a.id, 5) << "an In argument is never overwritten";
        EXPECT_EQ(a.trip, soap::typed::fromValue<TTrip>(m.params[1]));
        EXPECT_EQ(a.errMsg, m.params[2].asString());
        EXPECT_EQ(a.errCode, m.params[3].asInt());
    }
}

TEST(TypedCodec, TheReturnValueIsTheFirstAccessorWhateverItsName) {
    const std::string env = "<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\"><e:Body><PlanResponse>";
    // The return element is recognised by position: PlanReturn and result both serve when they
    // come first, but PlanReturn after ErrCode is not taken and the result stays false.
    const std::pair<const char*, bool> cases[] = {
        {"<PlanReturn>true</PlanReturn><ErrCode>3</ErrCode>", true},
        {"<result>1</result><ErrCode>3</ErrCode>", true},
        {"<ErrCode>3</ErrCode><PlanReturn>true</PlanReturn>", false}, // a parameter first: no return value
    };
    for (const auto& [rpc, want] : cases) {
        SCOPED_TRACE(rpc);
        Args a;
        const bool got = soap::typed::decodeCall<bool>(Desc(), plan(), env + rpc + "</PlanResponse></e:Body></e:Envelope>",
                                                       a.id, a.trip, a.errMsg, a.errCode);
        EXPECT_EQ(got, want);
        // ErrCode is read in all three cases, also when it stands where the return value would be.
        EXPECT_EQ(a.errCode, 3);
    }
}

TEST(TypedCodec, AResponseThatDoesNotConvertLeavesEveryArgument) {
    // ErrMsg stands before the leg whose id is not a number, so a decoder that filled the
    // arguments as it read would already have replaced the old message when the conversion failed.
    const std::string body = "<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\"><e:Body>"
                             "<PlanResponse><ErrMsg>новое</ErrMsg><trip><legs><item><id>x</id></item></legs></trip>"
                             "</PlanResponse></e:Body></e:Envelope>";
    Args a;
    a.trip = sampleTrip();
    a.errMsg = "старое";
    try {
        soap::typed::decodeCall<bool>(Desc(), plan(), body, a.id, a.trip, a.errMsg, a.errCode);
        ADD_FAILURE() << "accepted";
    } catch (const soap::GeneralError& e) {
        // The error has to name the record and the member, even though the bad value sits in an
        // array inside another record.
        EXPECT_NE(std::string(e.what()).find("TLeg.id"), std::string::npos) << e.what();
    }
    EXPECT_EQ(a.trip, sampleTrip());
    EXPECT_EQ(a.errMsg, "старое");
}
