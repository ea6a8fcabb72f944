/*
 * Expands the single operation list in VESKInfoIntf.def four times under different VEMLO_OPERATION
 * macros, which yields the interface description, the client methods, the implementation methods
 * and the dispatcher bindings. An operation added to the list therefore reaches both sides at
 * once.
 */
#include "messages/VESKInfoIntf.h"

const soap::InterfaceDesc& IVESKInfoDesc() {
    static const soap::InterfaceDesc desc = [] {
        soap::InterfaceDesc d{"IVESKInfo", "urn:VESKInfoIntf-IVESKInfo", nullptr, {}};
#define VEMLO_OPERATION VEMLO_SOAP_DESC_OP
#include "messages/VESKInfoIntf.def"
#undef VEMLO_OPERATION
        return d;
    }();
    return desc;
}

IVESKInfo::IVESKInfo(soap::HttpOptions options) : ClientBase(IVESKInfoDesc(), std::move(options)) {}

#define VEMLO_SOAP_CLASS IVESKInfo
#define VEMLO_OPERATION VEMLO_SOAP_CLIENT_DEF
#include "messages/VESKInfoIntf.def"
#undef VEMLO_OPERATION
#undef VEMLO_SOAP_CLASS

IVESKInfoImpl::~IVESKInfoImpl() = default;

// This name stays defined through bindIVESKInfo(), because the binding expansion comes before the
// last #undef.
#define VEMLO_SOAP_CLASS IVESKInfoImpl
#define VEMLO_OPERATION VEMLO_SOAP_IMPL_DEF
#include "messages/VESKInfoIntf.def"
#undef VEMLO_OPERATION

void bindIVESKInfo(soap::Dispatcher& d, IVESKInfoImpl& impl) {
#define VEMLO_OPERATION VEMLO_SOAP_BIND_OP
#include "messages/VESKInfoIntf.def"
#undef VEMLO_OPERATION
}
#undef VEMLO_SOAP_CLASS
