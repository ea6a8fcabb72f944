/*
 * Produces the ILogin definitions through soap/TypedDefine.h, included after its macros are set.
 */
#include "interfaces/LoginIntf.h"

#define VEMLO_SOAP_INTERFACE ILogin
#define VEMLO_SOAP_NAMESPACE "urn:LoginIntf-ILogin"
#define VEMLO_SOAP_HEADER nullptr
#define VEMLO_SOAP_DEF "interfaces/LoginIntf.def"
#include "soap/TypedDefine.h"
