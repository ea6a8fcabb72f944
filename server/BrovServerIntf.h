#pragma once
// IBrovServer, the trading server's interface: its description, the typed client proxy used by the
// terminal and the skeleton served by the stand-in exchange. The operations are declared once, in
// server/BrovServerIntf.def.
#include "server/BrovServerClasses.h"
#include "soap/Typed.h"

// 78 operations in wire order; namespace urn:BrovServerIntf-IBrovServer, header TTraderHeader.
const soap::InterfaceDesc& IBrovServerDesc();

// Typed client proxy. One per thread; neither it nor its header is shared between threads.
// Every method returns the server's Boolean result; callers judge the outcome by ErrCode alone.
class IBrovServer : public soap::typed::ClientBase<TTraderHeader> {
public:
    explicit IBrovServer(soap::HttpOptions options);

#define VEMLO_OPERATION VEMLO_SOAP_CLIENT_DECL
#include "server/BrovServerIntf.def"
#undef VEMLO_OPERATION
};

// Server skeleton: one virtual per operation, the same parameters after the Context. An operation that
// a subclass does not override answers with the fault "Операция <name> пока не обслуживается".
class IBrovServerImpl : public soap::typed::ImplBase<TTraderHeader> {
public:
    ~IBrovServerImpl() override;

#define VEMLO_OPERATION VEMLO_SOAP_IMPL_DECL
#include "server/BrovServerIntf.def"
#undef VEMLO_OPERATION
};

// Installs a handler for every operation of IBrovServerDesc() on d; impl must outlive d.
void bindIBrovServer(soap::Dispatcher& d, IBrovServerImpl& impl);
