#pragma once
#include "soap/Description.h"

#include <string>
#include <string_view>

namespace soap {

// WSDL 1.1 (RPC/encoded) of an interface: types, messages, portType, binding and service. With
// encodingSchemaUrl the import of the SOAP-encoding namespace names that location (where the server serves
// soapEncodingSchema()), so that tools load the WSDL without fetching the schema from the internet.
std::string writeWsdl(const InterfaceDesc& iface, std::string_view endpointUrl, std::string_view encodingSchemaUrl = {});

// The SOAP-encoding types the WSDLs use (the Array type, the arrayType attribute and the attributes every
// encoded value may carry), as a schema of their own.
std::string_view soapEncodingSchema();

} // namespace soap
