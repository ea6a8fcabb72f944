/*
 * Generates the server skeleton's code from the same operation list.
 */
#include "server/BrovServerIntf.h"

#define VEMLO_SOAP_INTERFACE IBrovServer
#define VEMLO_SOAP_DEF "server/BrovServerIntf.def"
#define VEMLO_SOAP_DEFINE_SKELETON
#include "soap/TypedDefine.h"
