#include "server/BrovServerIntf.h"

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
