/*
 * Produces the IUpdateSrv definitions through soap/TypedDefine.h, included after its macros are
 * set.
 */
#include "interfaces/UpdateSrvIntf.h"

#define VEMLO_SOAP_INTERFACE IUpdateSrv
#define VEMLO_SOAP_NAMESPACE "urn:UpdateSrvIntf-IUpdateSrv"
#define VEMLO_SOAP_HEADER nullptr
#define VEMLO_SOAP_DEF "interfaces/UpdateSrvIntf.def"
#include "soap/TypedDefine.h"
