#include "server/BrovServerIntf.h"

// The typed client proxy; kept apart from the description so that users of the description alone
// (the codec, benchmarks) do not pull in the transport.
IBrovServer::IBrovServer(soap::HttpOptions options) : ClientBase(IBrovServerDesc(), std::move(options)) {}

#define VEMLO_SOAP_CLASS IBrovServer
#define VEMLO_OPERATION VEMLO_SOAP_CLIENT_DEF
#include "server/BrovServerIntf.def"
#undef VEMLO_OPERATION
#undef VEMLO_SOAP_CLASS
