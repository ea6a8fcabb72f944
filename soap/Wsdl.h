#pragma once
#include "soap/Description.h"

#include <string>
#include <string_view>

namespace soap {

// WSDL 1.1 (RPC/encoded) of an interface: types, messages, portType, binding and service.
std::string writeWsdl(const InterfaceDesc& iface, std::string_view endpointUrl);

} // namespace soap
