// The definitions behind an interface declared with the typed macros of soap/Typed.h: its description,
// client proxy, server skeleton and dispatcher binding, all from its one .def file. Included once per
// interface in that interface's .cpp (so there is no include guard), after setting:
//   VEMLO_SOAP_INTERFACE  the interface's name, e.g. IUpdateSrv (the classes are Name and NameImpl)
//   VEMLO_SOAP_DEF        its .def file, quoted, e.g. "interfaces/UpdateSrvIntf.def"
//   VEMLO_SOAP_NAMESPACE  its namespace, quoted (for the description)
//   VEMLO_SOAP_HEADER     a pointer to the SOAP header's type, or nullptr (for the description)
// By default all four parts are defined; an interface split over several files sets one or more of
// VEMLO_SOAP_DEFINE_DESC, VEMLO_SOAP_DEFINE_CLIENT, VEMLO_SOAP_DEFINE_SKELETON to choose the parts (the
// skeleton includes the binding). Every one of these names is undefined again at the end.
#if !defined(VEMLO_SOAP_INTERFACE) || !defined(VEMLO_SOAP_DEF)
#error "VEMLO_SOAP_INTERFACE and VEMLO_SOAP_DEF must be set before including soap/TypedDefine.h"
#endif

#ifndef VEMLO_SOAP_TYPED_DEFINE_HELPERS
#define VEMLO_SOAP_TYPED_DEFINE_HELPERS
#define VEMLO_SOAP_CAT_(a, b) a##b
#define VEMLO_SOAP_CAT(a, b) VEMLO_SOAP_CAT_(a, b)
#define VEMLO_SOAP_STR_(a) #a
#define VEMLO_SOAP_STR(a) VEMLO_SOAP_STR_(a)
#define VEMLO_SOAP_COUNT_OP(Name, Ret, ChangesState, seq) +1
#endif

#if !defined(VEMLO_SOAP_DEFINE_DESC) && !defined(VEMLO_SOAP_DEFINE_CLIENT) && !defined(VEMLO_SOAP_DEFINE_SKELETON)
#define VEMLO_SOAP_DEFINE_DESC
#define VEMLO_SOAP_DEFINE_CLIENT
#define VEMLO_SOAP_DEFINE_SKELETON
#endif

#ifdef VEMLO_SOAP_DEFINE_DESC
const soap::InterfaceDesc& VEMLO_SOAP_CAT(VEMLO_SOAP_INTERFACE, Desc)() {
    static const soap::InterfaceDesc desc = [] {
        soap::InterfaceDesc d{VEMLO_SOAP_STR(VEMLO_SOAP_INTERFACE), VEMLO_SOAP_NAMESPACE, VEMLO_SOAP_HEADER, {}};
        d.operations.reserve(0
#define VEMLO_OPERATION VEMLO_SOAP_COUNT_OP
#include VEMLO_SOAP_DEF
#undef VEMLO_OPERATION
        );
#define VEMLO_OPERATION VEMLO_SOAP_DESC_OP
#include VEMLO_SOAP_DEF
#undef VEMLO_OPERATION
        return d;
    }();
    return desc;
}
#endif

#ifdef VEMLO_SOAP_DEFINE_CLIENT
VEMLO_SOAP_INTERFACE::VEMLO_SOAP_INTERFACE(soap::HttpOptions options)
    : ClientBase(VEMLO_SOAP_CAT(VEMLO_SOAP_INTERFACE, Desc)(), std::move(options)) {}

#define VEMLO_SOAP_CLASS VEMLO_SOAP_INTERFACE
#define VEMLO_OPERATION VEMLO_SOAP_CLIENT_DEF
#include VEMLO_SOAP_DEF
#undef VEMLO_OPERATION
#undef VEMLO_SOAP_CLASS
#endif

#ifdef VEMLO_SOAP_DEFINE_SKELETON
VEMLO_SOAP_CAT(VEMLO_SOAP_INTERFACE, Impl)::~VEMLO_SOAP_CAT(VEMLO_SOAP_INTERFACE, Impl)() = default;

#define VEMLO_SOAP_CLASS VEMLO_SOAP_CAT(VEMLO_SOAP_INTERFACE, Impl)
#define VEMLO_OPERATION VEMLO_SOAP_IMPL_DEF
#include VEMLO_SOAP_DEF
#undef VEMLO_OPERATION

void VEMLO_SOAP_CAT(bind, VEMLO_SOAP_INTERFACE)(soap::Dispatcher& d, VEMLO_SOAP_CAT(VEMLO_SOAP_INTERFACE, Impl)& impl) {
#define VEMLO_OPERATION VEMLO_SOAP_BIND_OP
#include VEMLO_SOAP_DEF
#undef VEMLO_OPERATION
}
#undef VEMLO_SOAP_CLASS
#endif

#undef VEMLO_SOAP_DEFINE_DESC
#undef VEMLO_SOAP_DEFINE_CLIENT
#undef VEMLO_SOAP_DEFINE_SKELETON
#undef VEMLO_SOAP_INTERFACE
#undef VEMLO_SOAP_DEF
#undef VEMLO_SOAP_NAMESPACE
#undef VEMLO_SOAP_HEADER
