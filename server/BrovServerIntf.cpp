#include "server/BrovServerIntf.h"

const soap::InterfaceDesc& IBrovServerDesc() {
    static const soap::InterfaceDesc desc = [] {
        soap::InterfaceDesc d{"IBrovServer", "urn:BrovServerIntf-IBrovServer", &TTraderHeader::soapType(), {}};
        d.operations.reserve(78);
#define VEMLO_OPERATION VEMLO_SOAP_DESC_OP
#include "server/BrovServerIntf.def"
#undef VEMLO_OPERATION
        return d;
    }();
    return desc;
}
