// Feeds arbitrary bytes to the SOAP reader as a response and as a request of a small interface with every
// shape the reader handles. Only the codec's own errors may come out; anything else is a finding.
#include "soap/Codec.h"
#include "soap/Errors.h"

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstdint>
#include <string>

namespace {

using soap::Dir;
using soap::Kind;

// The descriptors refer to one another by address, so they are namespace constants that outlive
// every decoding call.
const soap::TypeDesc TItem{"TItem", "urn:F", Kind::Record, {{"id", Kind::Int}, {"price", Kind::Double}}};
const soap::TypeDesc TArrItem{"TArr_TItem", "urn:F", Kind::Array, {}, Kind::Record, &TItem};
// Strings need no descriptor of their own, hence the null item type.
const soap::TypeDesc TArrStr{"TArr_Str", "urn:F", Kind::Array, {}, Kind::String, nullptr};
const soap::TypeDesc TInner{"TInner", "urn:F", Kind::Record, {{"code", Kind::Int}, {"text", Kind::String}}};
// Nests a record, an array of records and an array of strings, so that one parameter leads the
// reader through each of these shapes.
const soap::TypeDesc TOuter{"TOuter",
                            "urn:F",
                            Kind::Record,
                            {{"n", Kind::Int},
                             {"b", Kind::Bool},
                             {"inner", Kind::Record, &TInner},
                             {"items", Kind::Array, &TArrItem},
                             {"names", Kind::Array, &TArrStr}}};
const soap::TypeDesc THeader{"THeader", "urn:FI", Kind::Record, {{"ID", Kind::Int}, {"Key", Kind::String}}};
// Op mixes scalar and record parameters with several directions, so the response and request
// readers both have something to read.
const soap::InterfaceDesc Iface{"IF",
                                "urn:FI-IF",
                                &THeader,
                                {{"Op",
                                  {{"p", Kind::Int},
                                   {"rec", Kind::Record, &TOuter, Dir::InOut},
                                   {"d", Kind::Double, nullptr, Dir::Out},
                                   {"msg", Kind::String, nullptr, Dir::InOut}},
                                  true,
                                  Kind::Bool}}};

// Reads every value in place, as the typed proxies do.
void walk(const soap::ValueView& v, Kind kind, const soap::TypeDesc* type) {
    // The type is used only for records and arrays and must be non-null there; scalars pass null.
    // Recursion ends whatever the input, because it follows the descriptors and they have no
    // cycle: rec, items, TItem, price is the deepest kind of path.
    switch (kind) {
    case Kind::Int: (void)v.toInt(); break;
    case Kind::Double:
        if (!std::isfinite(v.toDouble())) // infinity and NaN are refused, never read as a price
            std::abort();
        break;
    case Kind::Bool: (void)v.toBool(); break;
    case Kind::String: {
        std::string s;
        v.readString(s);
        break;
    }
    case Kind::Record:
        // The callback's context is a plain void pointer, so the const descriptor is cast on the
        // way in and cast back to const inside; nothing writes through it. The index i selects the
        // field's kind and type.
        v.readRecord(*type, const_cast<soap::TypeDesc*>(type), [](void* t, std::size_t i, const soap::ValueView& f) {
            const auto* td = static_cast<const soap::TypeDesc*>(t);
            walk(f, td->fields[i].kind, td->fields[i].type);
        });
        break;
    case Kind::Array:
        // The element's kind and type come from the array's descriptor: TArrItem gives Record with
        // TItem, TArrStr gives String with null.
        v.readArray(*type, const_cast<soap::TypeDesc*>(type), [](void* t, const soap::ValueView& item) {
            const auto* td = static_cast<const soap::TypeDesc*>(t);
            walk(item, td->itemKind, td->item);
        });
        break;
    }
}

// Receives values as they are decoded. It looks parameters up in operations[0], so it fits only
// calls that decode that operation.
struct Walker final : soap::ResponseSink {
    void param(std::size_t i, const soap::ValueView& v) override {
        const soap::ParamDesc& p = Iface.operations[0].params[i];
        walk(v, p.kind, p.type);
    }
    void result(const soap::ValueView& v) override { (void)v.toBool(); }
    void header(const soap::ValueView& v) override { walk(v, Kind::Record, &THeader); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A view, not a copy: the bytes have no terminating zero and are valid only during this call.
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    soap::Limits limits;
    limits.maxResolvedNodes = 1u << 16; // keeps each run short; the logic is the same
    try {
        // The three decodings have separate try blocks, so input refused by one still reaches the
        // next. An exception type not listed in a block escapes and is reported by the fuzzer; the
        // request block lists only GeneralError.
        const soap::Message m = soap::decodeResponse(Iface, Iface.operations[0], body, limits);
        (void)soap::encodeResponse(Iface, m); // whatever was read can be written back
    } catch (const soap::GeneralError&) {
    } catch (const soap::RemoteError&) {
    }
    try {
        Walker walker;
        soap::decodeResponse(Iface, Iface.operations[0], body, walker, limits);
    } catch (const soap::GeneralError&) {
    } catch (const soap::RemoteError&) {
    }
    try {
        (void)soap::decodeRequest(Iface, body, "urn:FI-IF#Op", limits);
    } catch (const soap::GeneralError&) {
    }
    return 0;
}
