/*
 * Defines the type and operation descriptors of a test interface and builds sample values that fit
 * them. The descriptors refer to one another by address: a record field or an array points to the
 * descriptor of its nested type, and the interface points to its header record. The builders start
 * from these descriptors and fill fields by name, and sampleEcho joins the results into one
 * message.
 */
#include "TestInterface.h"

namespace soaptest {

using soap::Dir;
using soap::Kind;
using soap::Value;

const soap::TypeDesc TItem{"TItem", "urn:TestClasses", Kind::Record, {{"id", Kind::Int}, {"price", Kind::Double}}};
const soap::TypeDesc TArrItem{"TArr_TItem", "urn:TestClasses", Kind::Array, {}, Kind::Record, &TItem};
const soap::TypeDesc TArrInt{"TArr_Int", "urn:TestClasses", Kind::Array, {}, Kind::Int, nullptr};
const soap::TypeDesc TInner{"TInner", "urn:TestClasses", Kind::Record, {{"code", Kind::Int}, {"text", Kind::String}}};
const soap::TypeDesc TOuter{"TOuter",
                            "urn:TestClasses",
                            Kind::Record,
                            {{"n", Kind::Int},
                             {"d", Kind::Double},
                             {"s", Kind::String},
                             {"b", Kind::Bool},
                             {"inner", Kind::Record, &TInner},
                             {"items", Kind::Array, &TArrItem},
                             {"codes", Kind::Array, &TArrInt}}};
const soap::TypeDesc THeader{"THeader", "urn:TestIntf", Kind::Record, {{"UserID", Kind::Int}, {"Key", Kind::String}}};

const soap::InterfaceDesc Iface{
    "ITest",
    "urn:TestIntf-ITest",
    &THeader,
    {
        {"Echo",
         {{"a", Kind::Int},
          {"d", Kind::Double},
          {"s", Kind::String},
          {"b", Kind::Bool},
          {"rec", Kind::Record, &TOuter, Dir::InOut},
          {"count", Kind::Int, nullptr, Dir::Out},
          {"msg", Kind::String, nullptr, Dir::InOut}},
         true,
         Kind::Bool},
        {"Ping", {}, true, Kind::Int},
        {"Note", {{"text", Kind::String}}, false, Kind::Bool, nullptr, true},
    }};

// The operation is picked by position, here and in note(), so Echo must stay at index 0 and Note
// at index 2 of Iface.
const soap::OperationDesc& echo() { return Iface.operations[0]; }
const soap::OperationDesc& note() { return Iface.operations[2]; }

Value sampleOuter() {
    Value v = Value::ofRecord(TOuter);
    v.field("n") = Value::ofInt(5);
    v.field("d") = Value::ofDouble(2.5);
    v.field("s") = Value::ofString("x");
    v.field("b") = Value::ofBool(true);
    // No TInner value is built here: both assignments rely on ofRecord(TOuter) having laid out the
    // nested record.
    v.field("inner").field("code") = Value::ofInt(9);
    v.field("inner").field("text") = Value::ofString("in");
    // Gives the items {1, 1.5} and {2, 2.5}.
    for (int i = 1; i <= 2; ++i) {
        Value item = Value::ofRecord(TItem);
        item.field("id") = Value::ofInt(i);
        item.field("price") = Value::ofDouble(i + 0.5);
        v.field("items").children().push_back(item);
    }
    v.field("codes").children() = {Value::ofInt(10), Value::ofInt(-20)};
    return v;
}

Value sampleHeader() {
    Value h = Value::ofRecord(THeader);
    h.field("UserID") = Value::ofInt(42);
    h.field("Key") = Value::ofString("k-1");
    return h;
}

soap::Message sampleEcho() {
    soap::Message m;
    m.op = &echo();
    // The values follow the order of Echo's parameter list, and count keeps its slot (0) although
    // it is an Out parameter. The string for s holds all five characters that XML has predefined
    // entities for.
    m.params = {Value::ofInt(-7),          Value::ofDouble(0.1), Value::ofString("a<b&c>\"d'"),
                Value::ofBool(true),       sampleOuter(),        Value::ofInt(0),
                Value::ofString("Привет")};
    m.result = Value::ofBool(false);
    m.header = sampleHeader();
    return m;
}

} // namespace soaptest
