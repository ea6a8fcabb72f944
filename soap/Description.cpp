/*
 * Finds fields and operations by exact name in a linear scan, where the first match wins, and
 * joins the SOAPAction text of an operation.
 */
#include "soap/Description.h"

#include <string>

namespace soap {

int TypeDesc::indexOf(std::string_view fieldName) const {
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (fields[i].name == fieldName)
            return static_cast<int>(i);
    return -1;
}

// The pointer goes into operations, so it dangles once that vector reallocates.
const OperationDesc* InterfaceDesc::find(std::string_view operationName) const {
    for (const OperationDesc& op : operations)
        if (op.name == operationName)
            return &op;
    return nullptr;
}

std::string InterfaceDesc::soapAction(const OperationDesc& op) const {
    std::string action;
    action.reserve(ns.size() + 1 + op.name.size());
    action.append(ns).append(1, '#').append(op.name);
    return action;
}

} // namespace soap
