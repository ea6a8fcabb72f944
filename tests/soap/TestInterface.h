#pragma once
// A small interface that exercises every shape the codec handles: all scalar kinds, a record with a nested
// record and an array of records, a scalar array, a header record, and In/InOut/Out parameters.
#include "soap/Codec.h"

namespace soaptest {

extern const soap::TypeDesc TItem;      // id: Int, price: Double
extern const soap::TypeDesc TArrItem;   // array of TItem
extern const soap::TypeDesc TArrInt;    // array of Int
extern const soap::TypeDesc TInner;     // code: Int, text: String
extern const soap::TypeDesc TOuter;     // n, d, s, b, inner: TInner, items: TArrItem, codes: TArrInt
extern const soap::TypeDesc THeader;    // UserID: Int, Key: String
extern const soap::InterfaceDesc Iface; // operations Echo, Ping, Note

// Echo: in a Int, in d Double, in s String, in b Bool, inout rec TOuter, out count Int, inout msg String,
// returns Bool.
const soap::OperationDesc& echo();
// Note: in text String; no return; changes state.
const soap::OperationDesc& note();

soap::Value sampleOuter();
soap::Value sampleHeader();
// A request of Echo with the sample values.
soap::Message sampleEcho();

} // namespace soaptest
