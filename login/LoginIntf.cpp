/*
 * Expands the operation list of LoginIntf.def four times, into the interface description, the
 * client methods, the ILoginImpl methods and the dispatcher bindings, so one entry there reaches
 * all four.
 */
#include "login/LoginIntf.h"

const soap::InterfaceDesc& ILoginDesc() {
    // Built on the first call; C++ makes concurrent first callers wait.
    static const soap::InterfaceDesc desc = [] {
        soap::InterfaceDesc d{"ILogin", "urn:LoginIntf-ILogin", nullptr, {}};
#define VEMLO_OPERATION VEMLO_SOAP_DESC_OP
#include "login/LoginIntf.def"
#undef VEMLO_OPERATION
        return d;
    }();
    return desc;
}

ILogin::ILogin(soap::HttpOptions options) : ClientBase(ILoginDesc(), std::move(options)) {}

#define VEMLO_SOAP_CLASS ILogin
#define VEMLO_OPERATION VEMLO_SOAP_CLIENT_DEF
#include "login/LoginIntf.def"
#undef VEMLO_OPERATION
#undef VEMLO_SOAP_CLASS

ILoginImpl::~ILoginImpl() = default;

#define VEMLO_SOAP_CLASS ILoginImpl
#define VEMLO_OPERATION VEMLO_SOAP_IMPL_DEF
#include "login/LoginIntf.def"
#undef VEMLO_OPERATION

// VEMLO_SOAP_CLASS still names ILoginImpl during this expansion.
void bindILogin(soap::Dispatcher& d, ILoginImpl& impl) {
#define VEMLO_OPERATION VEMLO_SOAP_BIND_OP
#include "login/LoginIntf.def"
#undef VEMLO_OPERATION
}
#undef VEMLO_SOAP_CLASS
