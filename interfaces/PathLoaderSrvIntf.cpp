/*
 * Produces the IPathLoaderSrv definitions through soap/TypedDefine.h, included after its macros
 * are set.
 */
#include "interfaces/PathLoaderSrvIntf.h"

#define VEMLO_SOAP_INTERFACE IPathLoaderSrv
#define VEMLO_SOAP_NAMESPACE "urn:uPathLoaderIntf-IPathLoaderSrv"
#define VEMLO_SOAP_HEADER nullptr
#define VEMLO_SOAP_DEF "interfaces/PathLoaderSrvIntf.def"
#include "soap/TypedDefine.h"
