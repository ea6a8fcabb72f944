/*
 * Generates the interface description, IBrovServerDesc(), from the operation list; the macros must
 * precede soap/TypedDefine.h.
 */
#include "server/BrovServerIntf.h"

#define VEMLO_SOAP_INTERFACE IBrovServer
#define VEMLO_SOAP_NAMESPACE "urn:BrovServerIntf-IBrovServer"
#define VEMLO_SOAP_HEADER &TTraderHeader::soapType()
#define VEMLO_SOAP_DEF "server/BrovServerIntf.def"
#define VEMLO_SOAP_DEFINE_DESC
#include "soap/TypedDefine.h"
