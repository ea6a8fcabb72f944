/*
 * Writes the WSDL 1.1 description of an interface as text, in rpc style with SOAP encoding. The
 * WsdlWriter constructor first gathers every type reachable from the header, parameters and return
 * values and numbers their namespaces; write then emits types, messages, port type, binding and
 * service in that order. The sections refer to each other by names put together from the same
 * pieces, so a suffix such as Request or binding must change in all places at once. The encoding
 * schema that the types import is supplied as a fixed text.
 */
#include "soap/Wsdl.h"

#include "soap/XmlWriter.h"

#include <vector>

namespace soap {
namespace {

constexpr std::string_view kEncNs = "http://schemas.xmlsoap.org/soap/encoding/";

// Serves for one write call, which gives its buffer away. It keeps a reference and views, so the
// interface and the schema URL must outlive it.
class WsdlWriter {
public:
    WsdlWriter(const InterfaceDesc& iface, std::string_view encodingSchemaUrl)
        : iface_(iface), encodingSchemaUrl_(encodingSchemaUrl) {
        if (iface.header)
            collect(iface.header);
        for (const OperationDesc& op : iface.operations) {
            for (const ParamDesc& p : op.params)
                collect(p.type);
            if (op.hasReturn)
                collect(op.returnType);
        }
        // Namespaces must all be numbered before write starts: the root element declares them, and
        // a prefix first handed out later would be undeclared.
        for (const TypeDesc* t : types_)
            prefix(t->ns);
    }

    std::string write(std::string_view url) {
        // A rough size to save regrowth, not a limit: ten operations reserve 4096 + 10 * 1024 =
        // 14336 bytes.
        out_.reserve(4096 + iface_.operations.size() * 1024);
        out_ += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
        out_ += "<definitions xmlns=\"http://schemas.xmlsoap.org/wsdl/\" "
                "xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" "
                "xmlns:soap=\"http://schemas.xmlsoap.org/wsdl/soap/\" "
                "xmlns:soapenc=\"http://schemas.xmlsoap.org/soap/encoding/\" "
                "xmlns:wsdl=\"http://schemas.xmlsoap.org/wsdl/\" name=\"";
        attr(iface_.name);
        out_ += "service\" targetNamespace=\"";
        attr(iface_.ns);
        out_ += "\" xmlns:tns=\"";
        attr(iface_.ns);
        out_ += "\"";
        for (std::size_t i = 0; i < namespaces_.size(); ++i) {
            // Counts from 1 to match the numbers prefix returns: the first namespace is ns1.
            out_ += " xmlns:ns" + std::to_string(i + 1) + "=\"";
            attr(namespaces_[i]);
            out_ += "\"";
        }
        out_ += ">\n";
        writeTypes();
        writeMessages();
        writePortType();
        writeBinding();
        out_ += "<service name=\"";
        attr(iface_.name);
        out_ += "service\"><port name=\"";
        attr(iface_.name);
        out_ += "Port\" binding=\"tns:";
        attr(iface_.name);
        out_ += "binding\"><soap:address location=\"";
        attr(url);
        out_ += "\"/></port></service>\n</definitions>\n";
        // A member is not moved implicitly on return; without std::move the whole text would be
        // copied.
        return std::move(out_);
    }

private:
    // Scalars come with a null type and are skipped. The type is recorded before its fields and
    // item are visited, so a record that contains itself does not recurse forever.
    void collect(const TypeDesc* t) {
        if (!t)
            return;
        for (const TypeDesc* seen : types_)
            if (seen == t)
                return;
        types_.push_back(t);
        for (const FieldDesc& f : t->fields)
            collect(f.type);
        collect(t->item);
    }

    // Returns the number behind "ns", adding the namespace if it is new. Entries are only
    // appended, so a number once given stays valid.
    std::size_t prefix(std::string_view ns) {
        for (std::size_t i = 0; i < namespaces_.size(); ++i)
            if (namespaces_[i] == ns)
                return i + 1;
        namespaces_.push_back(ns);
        return namespaces_.size();
    }

    void attr(std::string_view s) { xml::appendAttr(out_, s); }

    std::string typeName(Kind kind, const TypeDesc* type) {
        switch (kind) {
        case Kind::Int: return "xs:int";
        case Kind::Double: return "xs:double";
        case Kind::String: return "xs:string";
        case Kind::Bool: return "xs:boolean";
        case Kind::Record:
        case Kind::Array: break;
        }
        // A record or array without a description can only be declared as anything.
        if (!type)
            return "xs:anyType";
        std::string q = "ns" + std::to_string(prefix(type->ns)) + ":";
        // The name goes through xml::appendAttr here, so callers append the result to out_
        // directly; sending it through attr would process it twice.
        xml::appendAttr(q, type->name);
        return q;
    }

    void writeTypes() {
        // The header's type is collected too, so an empty list also means there is no header
        // element to declare.
        if (types_.empty())
            return;
        out_ += "<types>\n";
        // One schema per namespace, each picking its own types. typeName calls prefix inside this
        // loop, which is sound only because every namespace is already listed: an append would
        // invalidate the iteration.
        for (std::string_view ns : namespaces_) {
            out_ += "<xs:schema targetNamespace=\"";
            attr(ns);
            out_ += "\"><xs:import namespace=\"";
            out_ += kEncNs;
            // The attribute value is left open before this test, so the quote written after it
            // closes either the namespace or the schemaLocation. With no URL the import names the
            // namespace alone.
            if (!encodingSchemaUrl_.empty()) {
                out_ += "\" schemaLocation=\"";
                attr(encodingSchemaUrl_);
            }
            out_ += "\"/>\n";
            for (const TypeDesc* t : types_) {
                if (t->ns != ns)
                    continue;
                out_ += "<xs:complexType name=\"";
                attr(t->name);
                out_ += "\">";
                // SOAP encoding describes an array as a restriction of soapenc:Array, with the
                // item type in wsdl:arrayType: an array of Int gives "xs:int[]".
                if (t->kind == Kind::Array) {
                    out_ += "<xs:complexContent><xs:restriction base=\"soapenc:Array\"><xs:sequence/>"
                            "<xs:attribute ref=\"soapenc:arrayType\" wsdl:arrayType=\"";
                    out_ += typeName(t->itemKind, t->item);
                    out_ += "[]\"/></xs:restriction></xs:complexContent>";
                } else {
                    out_ += "<xs:sequence>";
                    for (const FieldDesc& f : t->fields) {
                        out_ += "<xs:element name=\"";
                        attr(f.name);
                        out_ += "\" type=\"";
                        out_ += typeName(f.kind, f.type);
                        out_ += "\"/>";
                    }
                    out_ += "</xs:sequence>";
                }
                out_ += "</xs:complexType>\n";
            }
            // The header record as an element of its namespace: the header part names it, so that tools
            // write the header qualified, as the server wants it.
            if (iface_.header && iface_.header->ns == ns) {
                out_ += "<xs:element name=\"";
                attr(iface_.header->name);
                out_ += "\" type=\"";
                out_ += typeName(Kind::Record, iface_.header);
                out_ += "\"/>\n";
            }
            out_ += "</xs:schema>\n";
        }
        out_ += "</types>\n";
    }

    void part(std::string_view name, Kind kind, const TypeDesc* type) {
        out_ += "<part name=\"";
        attr(name);
        out_ += "\" type=\"";
        out_ += typeName(kind, type);
        out_ += "\"/>";
    }

    // Each operation gets a request and a response message, even if one has no parts. A parameter
    // that is neither purely In nor purely Out appears in both.
    void writeMessages() {
        for (const OperationDesc& op : iface_.operations) {
            out_ += "<message name=\"";
            attr(op.name);
            out_ += "Request\">";
            for (const ParamDesc& p : op.params)
                if (p.dir != Dir::Out)
                    part(p.name, p.kind, p.type);
            out_ += "</message>\n<message name=\"";
            attr(op.name);
            out_ += "Response\">";
            // The return value goes ahead of the output parameters, under the fixed part name
            // "return".
            if (op.hasReturn)
                part("return", op.returnKind, op.returnType);
            for (const ParamDesc& p : op.params)
                if (p.dir != Dir::In)
                    part(p.name, p.kind, p.type);
            out_ += "</message>\n";
        }
        if (iface_.header) {
            out_ += "<message name=\"";
            attr(iface_.header->name);
            out_ += "Header\">";
            out_ += "<part name=\"";
            attr(iface_.header->name);
            out_ += "\" element=\"";
            out_ += typeName(Kind::Record, iface_.header);
            out_ += "\"/>";
            out_ += "</message>\n";
        }
    }

    void writePortType() {
        out_ += "<portType name=\"";
        attr(iface_.name);
        out_ += "\">\n";
        for (const OperationDesc& op : iface_.operations) {
            out_ += "<operation name=\"";
            attr(op.name);
            out_ += "\"><input message=\"tns:";
            attr(op.name);
            // Must match the message names that writeMessages builds from the operation name.
            out_ += "Request\"/><output message=\"tns:";
            attr(op.name);
            out_ += "Response\"/></operation>\n";
        }
        out_ += "</portType>\n";
    }

    // Used for both input and output, so an interface with a header declares it in both
    // directions. The message and part names repeat those from writeMessages.
    void body() {
        out_ += "<soap:body use=\"encoded\" encodingStyle=\"";
        out_ += kEncNs;
        out_ += "\" namespace=\"";
        attr(iface_.ns);
        out_ += "\"/>";
        if (iface_.header) {
            out_ += "<soap:header use=\"encoded\" message=\"tns:";
            attr(iface_.header->name);
            out_ += "Header\" part=\"";
            attr(iface_.header->name);
            out_ += "\" encodingStyle=\"";
            out_ += kEncNs;
            out_ += "\" namespace=\"";
            attr(iface_.header->ns);
            out_ += "\"/>";
        }
    }

    // Ties the port type to SOAP over HTTP. The port in write refers to this binding by the same
    // name, interface name plus "binding".
    void writeBinding() {
        out_ += "<binding name=\"";
        attr(iface_.name);
        out_ += "binding\" type=\"tns:";
        attr(iface_.name);
        out_ += "\"><soap:binding style=\"rpc\" transport=\"http://schemas.xmlsoap.org/soap/http\"/>\n";
        for (const OperationDesc& op : iface_.operations) {
            out_ += "<operation name=\"";
            attr(op.name);
            out_ += "\"><soap:operation soapAction=\"";
            attr(iface_.soapAction(op));
            out_ += "\" style=\"rpc\"/><input>";
            body();
            out_ += "</input><output>";
            body();
            out_ += "</output></operation>\n";
        }
        out_ += "</binding>\n";
    }

    const InterfaceDesc& iface_;
    std::string_view encodingSchemaUrl_;
    // In order of discovery, header first, each description once; writeTypes keeps this order
    // within a namespace.
    std::vector<const TypeDesc*> types_;
    std::vector<std::string_view> namespaces_;
    std::string out_;
};

} // namespace

std::string writeWsdl(const InterfaceDesc& iface, std::string_view endpointUrl, std::string_view encodingSchemaUrl) {
    // The writer lives only for this expression, so the views passed in need to last no longer
    // than the call.
    return WsdlWriter(iface, encodingSchemaUrl).write(endpointUrl);
}

// The view points to a string literal and stays valid for the whole run. The text starts right
// after the opening parenthesis because an XML declaration may have nothing before it, not even a
// line break.
std::string_view soapEncodingSchema() {
    // No reference to its own namespace inside: tools that load this namespace on their own when it is
    // referenced and not imported would go to the internet for it from within the schema itself.
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema" targetNamespace="http://schemas.xmlsoap.org/soap/encoding/">
  <xs:attribute name="arrayType" type="xs:string"/>
  <xs:attribute name="offset" type="xs:string"/>
  <xs:complexType name="Array">
    <xs:sequence>
      <xs:any namespace="##any" minOccurs="0" maxOccurs="unbounded" processContents="lax"/>
    </xs:sequence>
    <xs:attribute name="id" type="xs:ID"/>
    <xs:attribute name="href" type="xs:anyURI"/>
    <xs:anyAttribute namespace="##other" processContents="lax"/>
  </xs:complexType>
</xs:schema>
)";
}

} // namespace soap
