#pragma once
// IVESKInfo, the notice service: the exchange's current notices for the notice board.
// The operations are declared once, in messages/VESKInfoIntf.def.
#include "soap/Typed.h"

// Namespace urn:VESKInfoIntf-IVESKInfo.
const soap::InterfaceDesc& IVESKInfoDesc();

// Typed client proxy; one per thread.
class IVESKInfo : public soap::typed::ClientBase<soap::typed::NoHeader> {
public:
    explicit IVESKInfo(soap::HttpOptions options);

#define VEMLO_OPERATION VEMLO_SOAP_CLIENT_DECL
#include "interfaces/VESKInfoIntf.def"
#undef VEMLO_OPERATION
};

// Server skeleton for the stand-in exchange; operations not overridden answer a fault.
class IVESKInfoImpl : public soap::typed::ImplBase<soap::typed::NoHeader> {
public:
    ~IVESKInfoImpl() override;

#define VEMLO_OPERATION VEMLO_SOAP_IMPL_DECL
#include "interfaces/VESKInfoIntf.def"
#undef VEMLO_OPERATION
};

// Installs a handler for every operation on d; impl must outlive d.
void bindIVESKInfo(soap::Dispatcher& d, IVESKInfoImpl& impl);
