#include "server/BrovServerIntf.h"

const soap::InterfaceDesc& IBrovServerDesc() {
    static const soap::InterfaceDesc desc = [] {
        soap::InterfaceDesc d{"IBrovServer", "urn:BrovServerIntf-IBrovServer", &TTraderHeader::soapType(), {}};
        d.operations.reserve(78);
#define VEMLO_OPERATION VEMLO_SOAP_DESC_OP
#include "server/BrovServerIntf.def"
#undef VEMLO_OPERATION
        return d;
    }();
    return desc;
}

IBrovServer::IBrovServer(soap::HttpOptions options) : ClientBase(IBrovServerDesc(), std::move(options)) {}

#define VEMLO_SOAP_CLASS IBrovServer
#define VEMLO_OPERATION VEMLO_SOAP_CLIENT_DEF
#include "server/BrovServerIntf.def"
#undef VEMLO_OPERATION
#undef VEMLO_SOAP_CLASS

IBrovServerImpl::~IBrovServerImpl() = default;

#define VEMLO_SOAP_CLASS IBrovServerImpl
#define VEMLO_OPERATION VEMLO_SOAP_IMPL_DEF
#include "server/BrovServerIntf.def"
#undef VEMLO_OPERATION

void bindIBrovServer(soap::Dispatcher& d, IBrovServerImpl& impl) {
#define VEMLO_OPERATION VEMLO_SOAP_BIND_OP
#include "server/BrovServerIntf.def"
#undef VEMLO_OPERATION
}
#undef VEMLO_SOAP_CLASS
