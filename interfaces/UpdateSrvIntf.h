#pragma once
// IUpdateSrv, the update service: whether this version of the program is current, and where the new one is.
// The operations are declared once, in update/UpdateSrvIntf.def.
#include "soap/Typed.h"

// Namespace urn:UpdateSrvIntf-IUpdateSrv.
const soap::InterfaceDesc& IUpdateSrvDesc();

// Typed client proxy; one per thread.
class IUpdateSrv : public soap::typed::ClientBase<soap::typed::NoHeader> {
public:
    explicit IUpdateSrv(soap::HttpOptions options);

#define VEMLO_OPERATION VEMLO_SOAP_CLIENT_DECL
#include "interfaces/UpdateSrvIntf.def"
#undef VEMLO_OPERATION
};

// Server skeleton for the stand-in exchange; operations not overridden answer a fault.
class IUpdateSrvImpl : public soap::typed::ImplBase<soap::typed::NoHeader> {
public:
    ~IUpdateSrvImpl() override;

#define VEMLO_OPERATION VEMLO_SOAP_IMPL_DECL
#include "interfaces/UpdateSrvIntf.def"
#undef VEMLO_OPERATION
};

// Installs a handler for every operation on d; impl must outlive d.
void bindIUpdateSrv(soap::Dispatcher& d, IUpdateSrvImpl& impl);
