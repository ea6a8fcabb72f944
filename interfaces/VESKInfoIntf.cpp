/*
 * Produces the IVESKInfo definitions through soap/TypedDefine.h, included after its macros are
 * set.
 */
#include "interfaces/VESKInfoIntf.h"

#define VEMLO_SOAP_INTERFACE IVESKInfo
#define VEMLO_SOAP_NAMESPACE "urn:VESKInfoIntf-IVESKInfo"
#define VEMLO_SOAP_HEADER nullptr
#define VEMLO_SOAP_DEF "interfaces/VESKInfoIntf.def"
#include "soap/TypedDefine.h"
