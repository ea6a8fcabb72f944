// Codec and framing costs against baselines measured in the same run (see docs/performance.md). Each
// benchmark with a goal also reports vs_baseline: its time per run divided by its baseline's, both timed
// right after each other, so the ratio holds even when the machine's speed drifts between benchmarks.
#include "bench/support/Ratio.h"
#include "server/BrovServerIntf.h"
#include "server/TextTable.h"
#include "soap/Codec.h"

#include <benchmark/benchmark.h>
#include <pugixml.hpp>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>

namespace {

using benchsupport::reportRatio;

// About 1 MB of 32-field rows, as a page of demands arrives.
const std::string& demandTable() {
    // A function-local static builds the table on the first call and hands out the same string
    // afterwards, so the benchmarks share identical bytes. They call this before their timed
    // loops, which keeps the build out of the measurements.
    static const std::string table = [] {
        std::string t;
        // The loop stops at the first row that takes the size to 1,000,000 bytes or more, so the
        // text overshoots by less than one row. The reserve leaves 100,000 bytes for that, and the
        // string does not regrow.
        t.reserve(1100000);
        for (int row = 0; t.size() < 1000000; ++row) {
            const std::string n = std::to_string(row);
            const std::string fields[32] = {
                n, "7" + n, "1", "Арматура А500С", "ГОСТ 34028-2016", "12 мм", "А500С", "", "Минск",
                "FCA Минск", "до 30.06.2024", "предоплата 50%", "", "BYN", "1250,50", "1237,00", "12,5", "20,000",
                "20", "01.02.2024", "15.02.2024", "ОАО «БМЗ»", "BMZ", "0", "1", "112", "0,00", "2,5",
                "345,678", "USD", "доллар США", ""};
            for (int i = 0; i < 32; ++i) {
                t += fields[i];
                // Fields 0 to 30 end in a TAB and field 31 in the LF, so a row has 31 TABs. Field
                // 31 is empty, which puts a TAB directly before the LF.
                t += i == 31 ? '\n' : '\t';
            }
        }
        return t;
    }();
    return table;
}

// Baseline: memchr to every LF, and within each row to every TAB, of the same bytes.
std::size_t frameWithMemchr(const std::string& text) {
    std::size_t fields = 0, bytes = 0;
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p < end) {
        const char* lf = static_cast<const char*>(std::memchr(p, '\n', std::size_t(end - p)));
        // A last row without its LF runs to the end of the text.
        if (!lf)
            lf = end;
        while (p < lf) {
            const char* tab = static_cast<const char*>(std::memchr(p, '\t', std::size_t(lf - p)));
            if (!tab)
                tab = lf;
            bytes += std::size_t(tab - p);
            ++fields;
            p = tab + 1;
        }
        p = lf + 1;
    }
    // The byte total is not returned, so it is handed to DoNotOptimize to keep the compiler from
    // dropping the sum.
    benchmark::DoNotOptimize(bytes);
    return fields;
}

// Building the table is part of the cost here: a new TextTable is made from the text per call, and
// asking for the row count gives the caller a result that depends on it.
std::size_t frame(const std::string& text) {
    TextTable table(text);
    return table.rowCount();
}

void FramingTextTable(benchmark::State& state) {
    const std::string& text = demandTable();
    for (auto _ : state)
        benchmark::DoNotOptimize(frame(text));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
    // Runs after the timed loop, so it does not count in the benchmark's own time. It does
    // lengthen the run: three rounds of two timings, at least 200 ms each, add 1.2 s or more
    // whenever the library calls this function.
    reportRatio(state, [&] { benchmark::DoNotOptimize(frame(text)); },
                [&] { benchmark::DoNotOptimize(frameWithMemchr(text)); });
}
BENCHMARK(FramingTextTable);

// The same scan that serves as the divisor in FramingTextTable, registered separately so that its
// absolute time and throughput are printed too.
void FramingBaselineMemchr(benchmark::State& state) {
    const std::string& text = demandTable();
    for (auto _ : state)
        benchmark::DoNotOptimize(frameWithMemchr(text));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
}
BENCHMARK(FramingBaselineMemchr);

// Shared by the decoding and encoding benchmarks, and compared with the decoded record in
// DecodeDemandInfo. A change here therefore alters both the message size and what the round trip
// has to preserve.
TDemandInfo sampleDemand() {
    TDemandInfo d;
    d.p_ID_Demand = 7001;
    d.p_ID_GOOD = 55;
    d.p_ID_Naprav = 2;
    d.p_NUM_LOT = 12;
    d.p_START_PRICE = 1250.5;
    d.p_PRICE = 1237.25;
    d.p_CUR_PRICE = 1240.75;
    d.p_PRICE_STEP = 12.5;
    d.p_LOT_VALUE = 20.125;
    d.p_CODE_TNVED = "7214200000";
    d.p_SORT = "А500С";
    d.p_SIZE_GOOD = "12 мм";
    d.p_MARKA = "А500С";
    d.p_Location = "Минск";
    d.p_DELIVERY_CONDITION = "FCA Минск";
    d.p_DELIVERY_PERIOD = "до 30.06.2024";
    d.p_USL_OPL = "предоплата 50%";
    // The angle brackets and the ampersand have to be escaped in XML, so this field makes the
    // codec escape on encoding and unescape on decoding.
    d.p_NAME_GOOD = "Арматура А500С <12 мм> & прокат";
    d.p_NAME_SH = "ОАО «БМЗ»";
    d.p_CODE_VAL = "BYN";
    d.p_ACT = 20;
    d.p_ACT_Value = "20";
    // Two elements, so the nested array is also part of the message.
    d.p_Arr_TGoodInfo = {TGoodInfo{1, 100.25, 5.0}, TGoodInfo{2, 99.5, 15.125}};
    d.p_OKSMT_MADE = "112";
    // Unlike 1250.5 or 20.125, this value has no exact binary form, so the comparison after the
    // round trip also depends on how precisely doubles are written and read.
    d.p_PRICE_QUOTA = 345.678;
    d.p_CODE_VAL_QUOTA = "USD";
    d.p_NAME_VAL_QUOTA = "доллар США";
    return d;
}

TPaymentCondition samplePayment() {
    TPaymentCondition pc;
    // Clears the record first, so the fields not set below have the same values on each call.
    // DecodeDemandInfo needs that, as it compares a decoded record with a newly made sample.
    ClearPaymentCondition(pc);
    pc.p_PREPAYMENT = 50;
    pc.p_PREPAYMENT_DATE = 45321.5;
    pc.p_P_C_TEXT = "50% предоплата в течение 5 банковских дней";
    return pc;
}

const TDeliveryPeriod kDelivery{1, 2, 45330.0, 45360.5, "с 01.02.2024 по 03.03.2024"};

// The name must be one the service description contains: the result of find is dereferenced
// directly.
const soap::OperationDesc& op(const char* name) { return *IBrovServerDesc().find(name); }

std::string filterDemandsResponse() {
    const soap::OperationDesc& o = op("GetFilterDemands");
    soap::Message m;
    // Starts with a zero value of the right kind and type for each declared parameter, so the
    // message has the full parameter list and only the slot of interest needs filling.
    m.op = &o;
    for (const soap::ParamDesc& p : o.params)
        m.params.push_back(soap::Value::zeroOf(p.kind, p.type));
    // Slot 12 is the table text. Counted from 0, five ints take 0 to 4, two doubles 5 and 6, and
    // five strings 7 to 11. decodeFilterDemandsTyped passes its arguments in the same order, so
    // the two must change together.
    m.params[12] = soap::Value::ofString(demandTable());
    m.result = soap::Value::ofBool(true);
    return soap::encodeResponse(IBrovServerDesc(), m);
}

std::string demandInfoResponse() {
    const soap::OperationDesc& o = op("GetDemandInfo");
    soap::Message m;
    m.op = &o;
    // The order is that of the arguments in decodeDemandInfoTyped: id, demand, payment, delivery,
    // error text, error code. Values are matched to the operation's parameters by position, not by
    // name.
    m.params = {soap::Value::ofInt(0), soap::typed::toValue(sampleDemand()), soap::typed::toValue(samplePayment()),
                soap::typed::toValue(kDelivery), soap::Value::ofString(""), soap::Value::ofInt(0)};
    m.result = soap::Value::ofBool(true);
    return soap::encodeResponse(IBrovServerDesc(), m);
}

void pugixmlParseOnce(const std::string& body) {
    // A new document per call, so allocating and freeing the tree is part of the baseline.
    // load_buffer takes const data and parses a private copy, which leaves the body intact for the
    // next run.
    pugi::xml_document doc;
    benchmark::DoNotOptimize(doc.load_buffer(body.data(), body.size()));
}

void pugixmlParse(benchmark::State& state, const std::string& body) {
    for (auto _ : state)
        pugixmlParseOnce(body);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(body.size()));
}

// As the proxy reads it: straight into the typed arguments.
bool decodeFilterDemandsTyped(const std::string& body, std::string& response) {
    const soap::OperationDesc& o = op("GetFilterDemands");
    // Stand for the request's inputs, which the call has to list to keep the positions right. One
    // variable can fill several slots because their values are not used here.
    int i = 0;
    double d = 0;
    const std::string s;
    std::string errMsg;
    int errCode = 0;
    return soap::typed::decodeCall<bool>(IBrovServerDesc(), o, body, i, i, i, i, i, d, d, s, s, s, s, s, response,
                                         errMsg, errCode);
}

void DecodeFilterDemands(benchmark::State& state) {
    const std::string body = filterDemandsResponse();
    // Lives outside the loop, so the decoder writes into the same string on each pass, as it does
    // in the ratio runs below.
    std::string response;
    for (auto _ : state) {
        benchmark::DoNotOptimize(decodeFilterDemandsTyped(body, response));
        benchmark::DoNotOptimize(response.size());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(body.size()));
    // The baseline parses the same body into a tree but reads nothing out of it, so the ratio
    // compares full typed decoding with bare XML parsing.
    reportRatio(state, [&] { benchmark::DoNotOptimize(decodeFilterDemandsTyped(body, response)); },
                [&] { pugixmlParseOnce(body); });
}
BENCHMARK(DecodeFilterDemands);

// The codec alone, into a Message of Values.
void DecodeFilterDemandsCodecOnly(benchmark::State& state) {
    const std::string body = filterDemandsResponse();
    const soap::OperationDesc& o = op("GetFilterDemands");
    for (auto _ : state) {
        // The Message is created and destroyed within the iteration, so building and freeing its
        // Values is part of the measured time.
        soap::Message m = soap::decodeResponse(IBrovServerDesc(), o, body);
        benchmark::DoNotOptimize(m.params[12].asString().size());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(body.size()));
}
BENCHMARK(DecodeFilterDemandsCodecOnly);

void DecodeFilterDemandsBaselinePugixml(benchmark::State& state) { pugixmlParse(state, filterDemandsResponse()); }
BENCHMARK(DecodeFilterDemandsBaselinePugixml);

// Receives the results of one GetDemandInfo call. One instance is reused for all runs of
// DecodeDemandInfo, so a decode meets records already filled by the one before.
struct DemandInfoArgs {
    TDemandInfo demand;
    TPaymentCondition payment;
    TDeliveryPeriod delivery;
    std::string errMsg;
    int errCode = 0;
};

// Decoding as the IBrovServer proxy does: straight into the three typed records.
bool decodeDemandInfoTyped(const std::string& body, DemandInfoArgs& a) {
    // The operation's first parameter is the demand's id, an input. It matches p_ID_Demand in
    // sampleDemand.
    int id = 7001;
    return soap::typed::decodeCall<bool>(IBrovServerDesc(), op("GetDemandInfo"), body, id, a.demand, a.payment,
                                         a.delivery, a.errMsg, a.errCode);
}

void DecodeDemandInfo(benchmark::State& state) {
    const std::string body = demandInfoResponse();
    DemandInfoArgs a;
    for (auto _ : state) {
        benchmark::DoNotOptimize(decodeDemandInfoTyped(body, a));
        // Uses one field from each of the three records, so the compiler has to treat the decoded
        // contents as needed.
        benchmark::DoNotOptimize(a.demand.p_ID_Demand + a.payment.p_PREPAYMENT + a.delivery.p_STAT_TERM);
    }
    // Checks the last decode after timing, so the comparison costs the measurement nothing. A
    // codec that got fast by losing data shows up as an error instead of a good figure.
    // SkipWithError only marks the result; the lines below still run.
    if (!(a.demand == sampleDemand()) || !(a.payment == samplePayment()) || !(a.delivery == kDelivery))
        state.SkipWithError("the records did not survive the round trip");
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(body.size()));
    reportRatio(state, [&] { benchmark::DoNotOptimize(decodeDemandInfoTyped(body, a)); },
                [&] { pugixmlParseOnce(body); });
}
BENCHMARK(DecodeDemandInfo);

// The codec alone, into a Message of Values.
void DecodeDemandInfoCodecOnly(benchmark::State& state) {
    const std::string body = demandInfoResponse();
    const soap::OperationDesc& o = op("GetDemandInfo");
    // One lambda serves both the timed loop and the ratio, so the two measure the same work.
    auto decode = [&] {
        soap::Message m = soap::decodeResponse(IBrovServerDesc(), o, body);
        benchmark::DoNotOptimize(m.params[1].children().size());
    };
    for (auto _ : state)
        decode();
    reportRatio(state, decode, [&] { pugixmlParseOnce(body); });
}
BENCHMARK(DecodeDemandInfoCodecOnly);

void DecodeDemandInfoBaselinePugixml(benchmark::State& state) { pugixmlParse(state, demandInfoResponse()); }
BENCHMARK(DecodeDemandInfoBaselinePugixml);

const TTraderHeader kHeader{101, 202, 2, 303, 4, 2, "3f2a9c0e5b7d4e1a"};

// The request as a Message of Values. Its parameters must keep the order and values that
// encodeEditEngDemandTyped passes, because EncodeEditEngDemand requires the two encodings to be
// equal.
soap::Message editDemandRequest() {
    soap::Message m;
    m.op = &op("EditEngDemand");
    m.params = {soap::typed::toValue(sampleDemand()), soap::typed::toValue(samplePayment()),
                soap::typed::toValue(kDelivery), soap::Value::ofInt(0), soap::Value::ofInt(0),
                soap::Value::ofString(""), soap::Value::ofInt(0)};
    m.header = soap::typed::toValue(kHeader);
    return m;
}

// Encoding as the IBrovServer proxy does: straight from the typed records, with the header the client keeps.
std::string encodeEditEngDemandTyped(const TDemandInfo& demand, const TPaymentCondition& payment,
                                     const std::optional<soap::Value>& header) {
    // Result parameters still have a place in the operation's list. Zeros and an empty string
    // match what editDemandRequest puts in those slots.
    int idGood = 0, idDemand = 0, errCode = 0;
    std::string errMsg;
    return soap::typed::encodeCall(IBrovServerDesc(), op("EditEngDemand"), header, demand, payment, kDelivery, idGood,
                                   idDemand, errMsg, errCode);
}

// Declared ahead because the ratio below needs it, while its definition stands further down with
// its helpers.
std::string pugixmlBuildAndSave(const pugi::xml_document& shape, std::size_t sizeHint);

void EncodeEditEngDemand(benchmark::State& state) {
    const TDemandInfo demand = sampleDemand();
    const TPaymentCondition payment = samplePayment();
    // Converted once before the loop, so the header's conversion to a Value is not timed, while
    // writing it into the request is.
    const std::optional<soap::Value> header = soap::typed::toValue(kHeader);
    for (auto _ : state)
        benchmark::DoNotOptimize(encodeEditEngDemandTyped(demand, payment, header));
    // Compares whole request strings, so a difference of one byte between the typed path and the
    // Message path fails the benchmark.
    if (encodeEditEngDemandTyped(demand, payment, header) != soap::encodeRequest(IBrovServerDesc(), editDemandRequest()))
        state.SkipWithError("the typed request differs from the codec's");
    const std::string body = soap::encodeRequest(IBrovServerDesc(), editDemandRequest());
    // Parsed from the codec's own request, so the baseline builds a document with the same
    // elements, attributes and text. Parsing happens once, outside the timings.
    pugi::xml_document shape;
    shape.load_buffer(body.data(), body.size());
    reportRatio(state, [&] { benchmark::DoNotOptimize(encodeEditEngDemandTyped(demand, payment, header)); },
                [&] { benchmark::DoNotOptimize(pugixmlBuildAndSave(shape, body.size())); });
}
BENCHMARK(EncodeEditEngDemand);

// The codec alone, from values already built.
void EncodeEditEngDemandCodecOnly(benchmark::State& state) {
    // Built before the loop, so turning the records into Values is left out; EncodeEditEngDemand
    // starts from the records instead.
    const soap::Message m = editDemandRequest();
    for (auto _ : state) {
        std::string body = soap::encodeRequest(IBrovServerDesc(), m);
        benchmark::DoNotOptimize(body.data());
    }
}
BENCHMARK(EncodeEditEngDemandCodecOnly);

struct StringWriter : pugi::xml_writer {
    std::string out;
    // pugixml may deliver the output in several pieces, so each is appended to what is already
    // there.
    void write(const void* data, size_t size) override { out.append(static_cast<const char*>(data), size); }
};

// Copies depth first and in document order, recursing once per element level. Elements, their
// attributes and plain text are carried over; other node kinds are skipped.
void copyInto(pugi::xml_node to, pugi::xml_node from) {
    for (pugi::xml_node c : from.children()) {
        if (c.type() == pugi::node_element) {
            pugi::xml_node e = to.append_child(c.name());
            for (pugi::xml_attribute a : c.attributes())
                e.append_attribute(a.name()).set_value(a.value());
            copyInto(e, c);
        } else if (c.type() == pugi::node_pcdata) {
            to.append_child(pugi::node_pcdata).set_value(c.value());
        }
    }
}

// Baseline: pugixml builds the same document element by element and saves it.
std::string pugixmlBuildAndSave(const pugi::xml_document& shape, std::size_t sizeHint) {
    pugi::xml_document doc;
    // pugixml's default parsing drops the XML declaration, so the shape has none to copy. It is
    // added first to stand ahead of the root element.
    pugi::xml_node decl = doc.append_child(pugi::node_declaration);
    decl.append_attribute("version").set_value("1.0");
    decl.append_attribute("encoding").set_value("UTF-8");
    copyInto(doc, shape);
    StringWriter w;
    w.out.reserve(sizeHint + 256);
    // format_raw writes no indentation or line breaks. format_no_declaration suppresses only the
    // declaration pugixml would add by itself; the node appended above is still written.
    doc.save(w, "", pugi::format_raw | pugi::format_no_declaration);
    // The string is a member of a local object, so it would be copied on return without the
    // explicit move.
    return std::move(w.out);
}

// Builds the same shape as the ratio in EncodeEditEngDemand, and reports the baseline's absolute
// time.
void EncodeEditEngDemandBaselinePugixml(benchmark::State& state) {
    const std::string body = soap::encodeRequest(IBrovServerDesc(), editDemandRequest());
    pugi::xml_document shape;
    shape.load_buffer(body.data(), body.size());
    for (auto _ : state)
        benchmark::DoNotOptimize(pugixmlBuildAndSave(shape, body.size()));
}
BENCHMARK(EncodeEditEngDemandBaselinePugixml);

} // namespace

// Defines main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
