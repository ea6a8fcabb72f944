// The declaration machinery on an interface unlike IBrovServer: no header, results other than Boolean,
// Out parameters, an array parameter, no result at all.
#include "soap/Dispatcher.h"
#include "soap/Typed.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <string>
#include <thread>

// The order of the fields is the order of the record's children: x is children()[0], which
// TypedConversion replaces by index, and the brace initialisers below follow the same order.
#define TPOINT_FIELDS(F) F(int, x) F(double, when) F(std::string, label)
VEMLO_SOAP_RECORD(TPoint, "urn:Shapes", TPOINT_FIELDS)
VEMLO_SOAP_ARRAY(TPoint, "TArr_TPoint", "urn:Shapes")

namespace {

// The description is built on the first call and the same object is returned afterwards, so
// client, dispatcher and tests all refer to one description.
const soap::InterfaceDesc& IShapesDesc() {
    static const soap::InterfaceDesc desc = [] {
        soap::InterfaceDesc d{"IShapes", "urn:Shapes-IShapes", nullptr, {}};
// The same operation list is included six times, each time with another meaning for
// VEMLO_OPERATION. The #undef after each include is needed before the macro can be given its next
// body.
#define VEMLO_OPERATION VEMLO_SOAP_DESC_OP
#include "tests/server/TypedShapes.def"
#undef VEMLO_OPERATION
        return d;
    }();
    return desc;
}

class IShapes : public soap::typed::ClientBase<soap::typed::NoHeader> {
public:
    explicit IShapes(soap::HttpOptions o) : ClientBase(IShapesDesc(), std::move(o)) {}
#define VEMLO_OPERATION VEMLO_SOAP_CLIENT_DECL
#include "tests/server/TypedShapes.def"
#undef VEMLO_OPERATION
};

class IShapesImpl : public soap::typed::ImplBase<soap::typed::NoHeader> {
public:
#define VEMLO_OPERATION VEMLO_SOAP_IMPL_DECL
#include "tests/server/TypedShapes.def"
#undef VEMLO_OPERATION
};

// Names the class whose member definitions the next include produces, so it has to match the class
// declared above.
#define VEMLO_SOAP_CLASS IShapes
#define VEMLO_OPERATION VEMLO_SOAP_CLIENT_DEF
#include "tests/server/TypedShapes.def"
#undef VEMLO_OPERATION
#undef VEMLO_SOAP_CLASS

#define VEMLO_SOAP_CLASS IShapesImpl
// VEMLO_SOAP_CLASS stays defined as IShapesImpl until after bindIShapes, while VEMLO_OPERATION is
// switched in between.
#define VEMLO_OPERATION VEMLO_SOAP_IMPL_DEF
#include "tests/server/TypedShapes.def"
#undef VEMLO_OPERATION

void bindIShapes(soap::Dispatcher& d, IShapesImpl& impl) {
#define VEMLO_OPERATION VEMLO_SOAP_BIND_OP
#include "tests/server/TypedShapes.def"
#undef VEMLO_OPERATION
}
#undef VEMLO_SOAP_CLASS

// Overrides three of the four operations and leaves Now to the base class, so that calling it
// gives a fault. The initial "unset" tells a call that received an empty key from one that never
// ran.
class Shapes : public IShapesImpl {
public:
    std::string keySeenInRequest = "unset";
    std::vector<TPoint> forgotten;

    std::string Version(Context&) override { return "3.7.0.12"; }
    int Login(Context&, const std::string& user, std::string& key, TPoint& home) override {
        // The key is saved before it is overwritten, since the test wants to know what the request
        // delivered.
        keySeenInRequest = key;
        key = "ключ-" + user;
        home = TPoint{7, 45000.5, "дом"};
        return 42;
    }
    void Forget(Context&, const std::vector<TPoint>& points, int& count) override {
        forgotten = points;
        // Adds to the incoming count, so the result proves that it was sent: 10 with three points
        // gives 13.
        count += int(points.size());
    }
};

// Operations are looked up by position, so reordering TypedShapes.def breaks this test even when
// the service still works.
TEST(TypedDescription, KindsDirectionsAndResults) {
    const soap::InterfaceDesc& d = IShapesDesc();
    ASSERT_EQ(d.operations.size(), 4u);
    const soap::OperationDesc& version = d.operations[0];
    EXPECT_EQ(version.name, "Version");
    EXPECT_TRUE(version.params.empty());
    EXPECT_EQ(version.returnKind, soap::Kind::String);
    EXPECT_FALSE(version.changesState);

    const soap::OperationDesc& login = d.operations[1];
    EXPECT_EQ(login.returnKind, soap::Kind::Int);
    EXPECT_TRUE(login.changesState);
    ASSERT_EQ(login.params.size(), 3u);
    EXPECT_EQ(login.params[1].dir, soap::Dir::Out);
    EXPECT_EQ(login.params[2].kind, soap::Kind::Record);
    // Types are compared by address, which requires soapType() to return the same object on each
    // call.
    EXPECT_EQ(login.params[2].type, &TPoint::soapType());

    EXPECT_EQ(d.operations[2].returnKind, soap::Kind::Double);
    const soap::OperationDesc& forget = d.operations[3];
    EXPECT_FALSE(forget.hasReturn);
    EXPECT_EQ(forget.params[0].kind, soap::Kind::Array);
    EXPECT_EQ(forget.params[0].type->name, "TArr_TPoint");
    EXPECT_EQ(forget.params[0].type->item, &TPoint::soapType());
}

TEST(TypedConversion, RecordOfTheWrongShapeNamesTheRecord) {
    soap::Value notARecord = soap::Value::ofString("x");
    EXPECT_THROW(soap::typed::fromValue<TPoint>(notARecord), soap::GeneralError);
    soap::Value point = soap::typed::toValue(TPoint{1, 2.5, "a"});
    // Puts a string where the int field x belongs. The record is otherwise well formed, so the
    // error has to name the field as well as the record.
    point.children()[0] = soap::Value::ofString("не число");
    try {
        (void)soap::typed::fromValue<TPoint>(point);
        FAIL() << "a string converted into an int field";
    } catch (const soap::GeneralError& e) {
        EXPECT_NE(std::string(e.what()).find("TPoint.x"), std::string::npos) << e.what();
    }
}

class TypedLoopback : public testing::Test {
protected:
    TypedLoopback() : dispatcher(IShapesDesc()) {
        bindIShapes(dispatcher, impl);
        http.Post("/soap/IShapes", [this](const httplib::Request& req, httplib::Response& res) {
            const auto reply = dispatcher.handle(req.get_header_value("SOAPAction"), req.body);
            res.status = reply.status;
            res.set_content(reply.body, "text/xml; charset=utf-8");
        });
        // The port is bound before the thread starts, so options() can already give the right
        // address to a client made in the test body.
        port = http.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { http.listen_after_bind(); });
    }
    ~TypedLoopback() override {
        http.stop();
        thread.join();
    }
    soap::HttpOptions options() const {
        soap::HttpOptions o;
        o.url = "http://127.0.0.1:" + std::to_string(port) + "/soap/IShapes";
        return o;
    }

    Shapes impl;
    soap::Dispatcher dispatcher;
    httplib::Server http;
    int port = 0;
    std::thread thread;
};

// The client's old key must not reach the server: Login sees an empty string, although the
// caller's variable held text. The count passed to Forget, in contrast, does travel both ways.
TEST_F(TypedLoopback, ResultsOfEveryKindOutParametersAndArrays) {
    IShapes client(options());
    EXPECT_EQ(client.Version(), "3.7.0.12");

    std::string key = "до вызова";
    TPoint home;
    EXPECT_EQ(client.Login("petrov", key, home), 42);
    EXPECT_EQ(impl.keySeenInRequest, "") << "an Out parameter is not sent with the caller's value";
    EXPECT_EQ(key, "ключ-petrov");
    EXPECT_EQ(home, (TPoint{7, 45000.5, "дом"}));

    const std::vector<TPoint> points = {{1, 0.5, "a<b"}, {2, -1e10, ""}, {3, 0, "Ж&"}};
    int count = 10;
    client.Forget(points, count);
    EXPECT_EQ(impl.forgotten, points);
    EXPECT_EQ(count, 13);

    EXPECT_THROW(client.Now(3), soap::RemoteError) << "an operation the skeleton does not serve is a fault";
}

} // namespace
