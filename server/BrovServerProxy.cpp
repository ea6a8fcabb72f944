#include "server/BrovServerIntf.h"

// The typed client proxy; kept apart from the description so that users of the description alone
// (the codec, benchmarks) do not pull in the transport.
#define VEMLO_SOAP_INTERFACE IBrovServer
#define VEMLO_SOAP_DEF "server/BrovServerIntf.def"
#define VEMLO_SOAP_DEFINE_CLIENT
#include "soap/TypedDefine.h"
