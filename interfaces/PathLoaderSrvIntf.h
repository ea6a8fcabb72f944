#pragma once
// IPathLoaderSrv, the path service: which connections (menus) this software may use and their addresses.
// The operations are declared once, in connection/PathLoaderSrvIntf.def.
#include "soap/Typed.h"

// Namespace urn:uPathLoaderIntf-IPathLoaderSrv.
const soap::InterfaceDesc& IPathLoaderSrvDesc();

// Typed client proxy; one per thread.
class IPathLoaderSrv : public soap::typed::ClientBase<soap::typed::NoHeader> {
public:
    explicit IPathLoaderSrv(soap::HttpOptions options);

#define VEMLO_OPERATION VEMLO_SOAP_CLIENT_DECL
#include "interfaces/PathLoaderSrvIntf.def"
#undef VEMLO_OPERATION
};

// Server skeleton for the stand-in exchange; operations not overridden answer a fault.
class IPathLoaderSrvImpl : public soap::typed::ImplBase<soap::typed::NoHeader> {
public:
    ~IPathLoaderSrvImpl() override;

#define VEMLO_OPERATION VEMLO_SOAP_IMPL_DECL
#include "interfaces/PathLoaderSrvIntf.def"
#undef VEMLO_OPERATION
};

// Installs a handler for every operation on d; impl must outlive d.
void bindIPathLoaderSrv(soap::Dispatcher& d, IPathLoaderSrvImpl& impl);
