// Codec speed against pugixml on the same documents, measured in the same run. Each codec benchmark
// reports `vs_pugixml`: its time per document divided by pugixml's. Goals: writing <= 0.5 (pugixml builds a
// DOM and saves it), reading a 1 MB string <= 1.5 and three records <= 2.0 (pugixml's bare parse).
#include "soap/Codec.h"

#include <benchmark/benchmark.h>
#include <pugixml.hpp>

#include <chrono>
#include <functional>

namespace {

using soap::Dir;
using soap::Kind;
using soap::Value;

// The descriptors refer to one another by address (TArrGood to TGood, TDemand to TArrGood, Iface
// to THeader and the rest), so they stay at namespace scope and are defined in dependency order.
// Field order matters too: good() fills the children by position.
const soap::TypeDesc TGood{"TGoodInfo", "urn:BenchClasses", Kind::Record,
                           {{"p_ID_GOOD", Kind::Int}, {"p_PRICE", Kind::Double}, {"p_LOT_VALUE", Kind::Double}}};
const soap::TypeDesc TArrGood{"TArr_TGoodInfo", "urn:BenchClasses", Kind::Array, {}, Kind::Record, &TGood};

// Builds a record of 48 scalar fields whose kinds cycle by i % 3, followed by one array field at
// index 48. Field 0 is an Int, 1 a Double, 2 a String, and 47 a String again, which makes 16 of
// each kind. demandMessage() relies on the array being at index 48.
soap::TypeDesc makeDemand() {
    soap::TypeDesc t{"TDemandInfo", "urn:BenchClasses", Kind::Record, {}};
    static const char* names[48];
    // Static storage keeps the name characters alive after the function returns. The array never
    // grows, so the c_str() pointers taken from its elements stay valid.
    static std::string storage[48];
    for (int i = 0; i < 48; ++i) {
        storage[i] = "p_FIELD_" + std::to_string(i);
        names[i] = storage[i].c_str();
        const Kind k = i % 3 == 0 ? Kind::Int : i % 3 == 1 ? Kind::Double : Kind::String;
        t.fields.push_back({names[i], k});
    }
    t.fields.push_back({"p_Arr_TGoodInfo", Kind::Array, &TArrGood});
    return t;
}
const soap::TypeDesc TDemand = makeDemand();
const soap::TypeDesc THeader{"TTraderHeader", "urn:BenchIntf", Kind::Record,
                             {{"ID_Trader", Kind::Int}, {"SessionKey", Kind::String}}};

// The benchmarks select operations by position: 0 carries the nested records, 1 the single large
// string. Only p_ID_Demand is declared without Dir::InOut, and pugiEncode() counts on it being the
// first parameter.
const soap::InterfaceDesc Iface{
    "IBench",
    "urn:BenchIntf-IBench",
    &THeader,
    {{"GetDemandInfo",
      {{"p_ID_Demand", Kind::Int},
       {"v_DemandInfo", Kind::Record, &TDemand, Dir::InOut},
       {"v_Other", Kind::Record, &TGood, Dir::InOut},
       {"v_Third", Kind::Record, &TGood, Dir::InOut},
       {"ErrMsg", Kind::String, nullptr, Dir::InOut},
       {"ErrCode", Kind::Int, nullptr, Dir::InOut}},
      true,
      Kind::Bool},
     {"GetFilterDemands", {{"Response", Kind::String, nullptr, Dir::InOut}}, true, Kind::Bool}}};

// The three assignments follow TGood's field order. The products with 0.1 are often not short
// decimals: for i = 3 the double is 0.30000000000000004, so number formatting gets long values as
// well as short ones.
Value good(int i) {
    Value g = Value::ofRecord(TGood);
    g.children()[0] = Value::ofInt(i);
    g.children()[1] = Value::ofDouble(1234.5 + i);
    g.children()[2] = Value::ofDouble(0.1 * i);
    return g;
}

soap::Message demandMessage() {
    soap::Message m;
    m.op = &Iface.operations[0];
    Value d = Value::ofRecord(TDemand);
    for (int i = 0; i < 48; ++i) {
        Value& f = d.children()[static_cast<std::size_t>(i)];
        // The kind is read from the fresh record before the slot is overwritten, so the values
        // follow the descriptor without repeating the i % 3 rule. The strings mix Cyrillic text
        // with an ampersand, which has to be escaped in XML.
        if (f.kind() == Kind::Int)
            f = Value::ofInt(100000 + i);
        else if (f.kind() == Kind::Double)
            f = Value::ofDouble(i * 1.37);
        else
            f = Value::ofString("Сталь листовая горячекатаная & прочее " + std::to_string(i));
    }
    // Slot 48 is the array field added last in makeDemand().
    d.children()[48].children() = {good(1), good(2), good(3)};
    // One value for each parameter of operation 0, in declaration order; pugiEncode() pairs them
    // with their descriptors by index.
    m.params = {Value::ofInt(7), d, good(4), good(5), Value::ofString(""), Value::ofInt(0)};
    m.result = Value::ofBool(true);
    Value h = Value::ofRecord(THeader);
    h.children()[0] = Value::ofInt(42);
    h.children()[1] = Value::ofString("0123456789ABCDEF");
    m.header = h;
    return m;
}

soap::Message bigStringMessage() {
    soap::Message m;
    m.op = &Iface.operations[1];
    std::string table;
    // Whole rows are appended until the text reaches 1,048,576 bytes, so it may exceed that by
    // less than one row.
    while (table.size() < (1u << 20))
        table += "12345\tЛист г/к 3,0x1250x2500\tСт3сп\t12,500\tBYN\t01.02.2024\n";
    m.params = {Value::ofString(std::move(table))};
    m.result = Value::ofBool(true);
    return m;
}

// pugixml's way to the same response: build the DOM, save it.
void appendPugiValue(pugi::xml_node parent, const char* name, const Value& v) {
    // Handles scalars only. Any other kind leaves an element with neither type nor text;
    // pugiEncode() writes records and arrays itself.
    pugi::xml_node e = parent.append_child(name);
    switch (v.kind()) {
    case Kind::Int:
        e.append_attribute("xsi:type") = "xsd:int";
        e.text() = v.asInt();
        break;
    case Kind::Double:
        e.append_attribute("xsi:type") = "xsd:double";
        e.text() = v.asDouble();
        break;
    case Kind::String:
        e.append_attribute("xsi:type") = "xsd:string";
        e.text() = v.asString().c_str();
        break;
    case Kind::Bool:
        e.append_attribute("xsi:type") = "xsd:boolean";
        e.text() = v.asBool();
        break;
    default: break;
    }
}

// Makes the href form of an id: ref(2) gives "#2", while the id attribute on the target element is
// the plain number.
std::string ref(int id) {
    std::string s(1, '#');
    s += std::to_string(id);
    return s;
}

// Collects the saved document in memory. pugixml may deliver it in several chunks, so each call
// appends.
struct StringWriter : pugi::xml_writer {
    std::string out;
    void write(const void* data, size_t size) override { out.append(static_cast<const char*>(data), size); }
};

// Writes records out of line: the place of use gets an href, and the record itself is queued in
// refs to become a later child of the body. The element names are fixed for operation 0, and the
// message must have a header, which bigStringMessage() does not set.
std::string pugiEncode(const soap::Message& m) {
    pugi::xml_document doc;
    pugi::xml_node env = doc.append_child("SOAP-ENV:Envelope");
    env.append_attribute("xmlns:SOAP-ENV") = "http://schemas.xmlsoap.org/soap/envelope/";
    env.append_attribute("xmlns:xsd") = "http://www.w3.org/2001/XMLSchema";
    env.append_attribute("xmlns:xsi") = "http://www.w3.org/2001/XMLSchema-instance";
    env.append_attribute("xmlns:SOAP-ENC") = "http://schemas.xmlsoap.org/soap/encoding/";
    pugi::xml_node hdr = env.append_child("SOAP-ENV:Header").append_child("NS2:TTraderHeader");
    hdr.append_attribute("xmlns:NS2") = "urn:BenchIntf";
    for (std::size_t i = 0; i < THeader.fields.size(); ++i)
        appendPugiValue(hdr, THeader.fields[i].name.data(), m.header->children()[i]);
    pugi::xml_node body = env.append_child("SOAP-ENV:Body");
    body.append_attribute("SOAP-ENV:encodingStyle") = "http://schemas.xmlsoap.org/soap/encoding/";
    pugi::xml_node rpc = body.append_child("NS1:GetDemandInfoResponse");
    rpc.append_attribute("xmlns:NS1") = "urn:BenchIntf-IBench";
    appendPugiValue(rpc, "return", m.result);
    // The id is advanced exactly when a record is queued, so refs[k] always has id k + 1. Changing
    // one without the other would break the links.
    int id = 0;
    std::vector<std::pair<const Value*, const soap::TypeDesc*>> refs;
    // Starts at 1 to leave out p_ID_Demand, which is an input and has no place in the response.
    for (std::size_t i = 1; i < m.op->params.size(); ++i) {
        const auto& p = m.op->params[i];
        if (p.kind == Kind::Record) {
            rpc.append_child(p.name.data()).append_attribute("href") = ref(++id).c_str();
            refs.push_back({&m.params[i], p.type});
        } else {
            appendPugiValue(rpc, p.name.data(), m.params[i]);
        }
    }
    // The queue grows while it is walked, hence the index and the fresh size check. The demand and
    // two goods start as ids 1 to 3; handling the demand appends its three goods as 4 to 6, and
    // the loop ends after six elements. The reference t points to a descriptor, not into the
    // vector, so reallocation does not affect it.
    for (std::size_t r = 0; r < refs.size(); ++r) {
        const soap::TypeDesc& t = *refs[r].second;
        const std::string qn = "NS3:" + std::string(t.name);
        pugi::xml_node e = body.append_child(qn.c_str());
        e.append_attribute("id") = static_cast<int>(r + 1);
        e.append_attribute("xsi:type") = qn.c_str();
        e.append_attribute("xmlns:NS3") = "urn:BenchClasses";
        for (std::size_t i = 0; i < t.fields.size(); ++i) {
            const Value& v = refs[r].first->children()[i];
            if (t.fields[i].kind == Kind::Array) {
                pugi::xml_node a = e.append_child(t.fields[i].name.data());
                a.append_attribute("xsi:type") = "SOAP-ENC:Array";
                a.append_attribute("SOAP-ENC:arrayType") =
                    ("NS3:TGoodInfo[" + std::to_string(v.children().size()) + "]").c_str();
                for (const Value& item : v.children()) {
                    a.append_child("item").append_attribute("href") = ref(++id).c_str();
                    refs.push_back({&item, &TGood});
                }
            } else {
                appendPugiValue(e, t.fields[i].name.data(), v);
            }
        }
    }
    StringWriter w;
    doc.save(w, "", pugi::format_raw);
    // A member of a local object is not moved implicitly on return, so without std::move the whole
    // text would be copied.
    return std::move(w.out);
}

// Repeats fn for at least 300 ms and returns the mean. The clock is checked after each call, so a
// slow fn still runs once and may overrun: calls of 200 ms stop after two, at 400 ms.
double secondsPerRun(const std::function<void()>& fn) {
    using clock = std::chrono::steady_clock;
    int runs = 0;
    const auto start = clock::now();
    auto now = start;
    while (now - start < std::chrono::milliseconds(300)) {
        fn();
        ++runs;
        now = clock::now();
    }
    return std::chrono::duration<double>(now - start).count() / runs;
}

void pugiParse(const std::string& xml) {
    pugi::xml_document doc;
    // load_buffer() works on its own copy, so the same text can be parsed again on the next run.
    benchmark::DoNotOptimize(doc.load_buffer(xml.data(), xml.size()));
}

void BM_EncodeResponse(benchmark::State& state) {
    const soap::Message m = demandMessage();
    for (auto _ : state)
        benchmark::DoNotOptimize(soap::encodeResponse(Iface, m));
    // The ratio comes from two separate measurements made after the state loop, when the
    // benchmark's own timer has stopped. They lengthen the run but not the reported time. A value
    // of 0.5 means half of pugixml's time.
    const double ours = secondsPerRun([&] { benchmark::DoNotOptimize(soap::encodeResponse(Iface, m)); });
    const double base = secondsPerRun([&] { benchmark::DoNotOptimize(pugiEncode(m)); });
    state.counters["vs_pugixml"] = ours / base;
}
BENCHMARK(BM_EncodeResponse);

void BM_DecodeThreeRecords(benchmark::State& state) {
    const soap::Message m = demandMessage();
    // The input is encoded once, outside the timed loop, and both parsers read this same text.
    const std::string xml = soap::encodeResponse(Iface, m);
    const auto& op = Iface.operations[0];
    for (auto _ : state)
        benchmark::DoNotOptimize(soap::decodeResponse(Iface, op, xml));
    const double ours = secondsPerRun([&] { benchmark::DoNotOptimize(soap::decodeResponse(Iface, op, xml)); });
    const double base = secondsPerRun([&] { pugiParse(xml); });
    state.counters["vs_pugixml"] = ours / base;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * xml.size()));
}
BENCHMARK(BM_DecodeThreeRecords);

void BM_DecodeMegabyteString(benchmark::State& state) {
    const soap::Message m = bigStringMessage();
    const std::string xml = soap::encodeResponse(Iface, m);
    // Must be the operation bigStringMessage() was built for.
    const auto& op = Iface.operations[1];
    for (auto _ : state)
        benchmark::DoNotOptimize(soap::decodeResponse(Iface, op, xml));
    const double ours = secondsPerRun([&] { benchmark::DoNotOptimize(soap::decodeResponse(Iface, op, xml)); });
    const double base = secondsPerRun([&] { pugiParse(xml); });
    state.counters["vs_pugixml"] = ours / base;
    // Iterations times document size lets the library report throughput in bytes per second beside
    // the time.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * xml.size()));
}
BENCHMARK(BM_DecodeMegabyteString);

} // namespace

BENCHMARK_MAIN();
