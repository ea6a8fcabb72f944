/*
 * Builds the client, the server-side base and the dispatcher binding of the update service from a
 * single operation list. UpdateSrvIntf.def is included once per purpose, each time with another
 * meaning of VEMLO_OPERATION, so these parts cannot drift apart.
 */
#include "update/UpdateSrvIntf.h"

const soap::InterfaceDesc& IUpdateSrvDesc() {
    // Built on the first call and then shared by later callers.
    static const soap::InterfaceDesc desc = [] {
        soap::InterfaceDesc d{"IUpdateSrv", "urn:UpdateSrvIntf-IUpdateSrv", nullptr, {}};
#define VEMLO_OPERATION VEMLO_SOAP_DESC_OP
#include "update/UpdateSrvIntf.def"
#undef VEMLO_OPERATION
        return d;
    }();
    return desc;
}

IUpdateSrv::IUpdateSrv(soap::HttpOptions options) : ClientBase(IUpdateSrvDesc(), std::move(options)) {}

#define VEMLO_SOAP_CLASS IUpdateSrv
#define VEMLO_OPERATION VEMLO_SOAP_CLIENT_DEF
#include "update/UpdateSrvIntf.def"
#undef VEMLO_OPERATION
#undef VEMLO_SOAP_CLASS

IUpdateSrvImpl::~IUpdateSrvImpl() = default;

#define VEMLO_SOAP_CLASS IUpdateSrvImpl
#define VEMLO_OPERATION VEMLO_SOAP_IMPL_DEF
#include "update/UpdateSrvIntf.def"
#undef VEMLO_OPERATION

// The dispatcher is bound to impl by reference.
void bindIUpdateSrv(soap::Dispatcher& d, IUpdateSrvImpl& impl) {
#define VEMLO_OPERATION VEMLO_SOAP_BIND_OP
#include "update/UpdateSrvIntf.def"
#undef VEMLO_OPERATION
}
#undef VEMLO_SOAP_CLASS
