/*
 * Builds the descriptor, client methods, service methods and dispatcher bindings of the path
 * service from one operation list. The .def file is included four times, each time with another
 * meaning of VEMLO_OPERATION, so the four stay in step.
 */
#include "connection/PathLoaderSrvIntf.h"

const soap::InterfaceDesc& IPathLoaderSrvDesc() {
    // The static is filled once, on first use, and later calls share it.
    static const soap::InterfaceDesc desc = [] {
        soap::InterfaceDesc d{"IPathLoaderSrv", "urn:uPathLoaderIntf-IPathLoaderSrv", nullptr, {}};
#define VEMLO_OPERATION VEMLO_SOAP_DESC_OP
#include "connection/PathLoaderSrvIntf.def"
#undef VEMLO_OPERATION
        return d;
    }();
    return desc;
}

IPathLoaderSrv::IPathLoaderSrv(soap::HttpOptions options) : ClientBase(IPathLoaderSrvDesc(), std::move(options)) {}

#define VEMLO_SOAP_CLASS IPathLoaderSrv
#define VEMLO_OPERATION VEMLO_SOAP_CLIENT_DEF
#include "connection/PathLoaderSrvIntf.def"
#undef VEMLO_OPERATION
#undef VEMLO_SOAP_CLASS

IPathLoaderSrvImpl::~IPathLoaderSrvImpl() = default;

#define VEMLO_SOAP_CLASS IPathLoaderSrvImpl
#define VEMLO_OPERATION VEMLO_SOAP_IMPL_DEF
#include "connection/PathLoaderSrvIntf.def"
#undef VEMLO_OPERATION

void bindIPathLoaderSrv(soap::Dispatcher& d, IPathLoaderSrvImpl& impl) {
#define VEMLO_OPERATION VEMLO_SOAP_BIND_OP
#include "connection/PathLoaderSrvIntf.def"
#undef VEMLO_OPERATION
}
#undef VEMLO_SOAP_CLASS
