#pragma once
// Typed layer over the generic SOAP engine: an interface is declared once, and from that one declaration
// come its soap::InterfaceDesc, a typed client proxy and a typed server skeleton bound to a Dispatcher.
//
// C++ types and their kinds: int → Int, double → Double (date-times are day counts), std::string (UTF-8)
// → String, bool → Bool, a record declared with VEMLO_SOAP_RECORD → Record, std::vector<T> → Array
// (its XML type name given once with VEMLO_SOAP_ARRAY).
//
// 1. Records (global namespace or any namespace; the macro writes the struct):
//
//      #define TPOINT_FIELDS(F) F(int, x) F(double, when) F(std::string, label)
//      VEMLO_SOAP_RECORD(TPoint, "urn:Shapes", TPOINT_FIELDS)
//      VEMLO_SOAP_ARRAY(TPoint, "TArr_TPoint", "urn:Shapes")   // at global scope, before first use
//
//    gives `struct TPoint { int x{}; double when{}; std::string label{}; ... }` with
//    TPoint::soapType() (its soap::TypeDesc), operator==, and soap::typed::toValue / fromValue<TPoint>.
//
// 2. Operations, in wire order, in a .def file (no include guard; it is included once per use):
//
//      // shapes/IShapes.def
//      VEMLO_OPERATION(Move, bool, VEMLO_CHANGES_STATE,
//          (In, int, id)(InOut, TPoint, where)(InOut, std::string, ErrMsg))
//      VEMLO_OPERATION(Version, std::string, VEMLO_READS, )          // no parameters
//      VEMLO_OPERATION(Login, int, VEMLO_READS, (In, std::string, user)(Out, std::string, key))
//
//    Name, return type (bool, int, double, std::string, a record, or void for none), whether the call
//    changes state on the server (it then goes on a fresh connection), and the parameters as a sequence
//    of (direction, C++ type, name) with direction In, InOut or Out.
//
// 3. The interface header and source expand that file once per product:
//
//      // IShapes.h
//      const soap::InterfaceDesc& IShapesDesc();
//      class IShapes : public soap::typed::ClientBase<THeader> {  // soap::typed::NoHeader if none
//      public:
//          explicit IShapes(soap::HttpOptions o) : ClientBase(IShapesDesc(), std::move(o)) {}
//      #define VEMLO_OPERATION VEMLO_SOAP_CLIENT_DECL
//      #include "shapes/IShapes.def"
//      #undef VEMLO_OPERATION
//      };
//      class IShapesImpl : public soap::typed::ImplBase<THeader> {
//      public:
//      #define VEMLO_OPERATION VEMLO_SOAP_IMPL_DECL
//      #include "shapes/IShapes.def"
//      #undef VEMLO_OPERATION
//      };
//      void bindIShapes(soap::Dispatcher& d, IShapesImpl& impl);
//
//      // IShapes.cpp: description, client, skeleton and binding, expanded by soap/TypedDefine.h
//      #include "shapes/IShapes.h"
//      #define VEMLO_SOAP_INTERFACE IShapes
//      #define VEMLO_SOAP_NAMESPACE "urn:Shapes-IShapes"
//      #define VEMLO_SOAP_HEADER &THeader::soapType()   // nullptr without a header
//      #define VEMLO_SOAP_DEF "shapes/IShapes.def"
//      #include "soap/TypedDefine.h"
//
//    Client methods take In parameters by value (arithmetic) or const& (strings, records, arrays) and
//    InOut/Out ones by reference; they are overwritten only when the whole response converted. The skeleton
//    has one virtual per operation with a Context& first; the default raises the fault
//    "Операция <Name> пока не обслуживается". A subclass overrides what it serves.
#include "soap/Client.h"
#include "soap/Dispatcher.h"
#include "soap/Errors.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace soap::typed {

// ---- kinds of C++ types ----

template <class T>
concept RecordType = requires {
    { T::soapType() } -> std::same_as<const TypeDesc&>;
};

// The XML type of std::vector<T>; specialised by VEMLO_SOAP_ARRAY.
template <class T>
struct ArrayType;

template <class T>
struct Traits; // kind, type(), toValue, fromValue

template <>
struct Traits<int> {
    static constexpr Kind kind = Kind::Int;
    static const TypeDesc* type() { return nullptr; }
    static Value toValue(int v) { return Value::ofInt(v); }
    static int fromValue(const Value& v) { return v.asInt(); }
    static void write(ValueWriter& w, std::string_view name, int v) { w.writeInt(name, v); }
    static void read(const ValueView& v, int& out) { out = v.toInt(); }
};
template <>
struct Traits<double> {
    static constexpr Kind kind = Kind::Double;
    static const TypeDesc* type() { return nullptr; }
    static Value toValue(double v) { return Value::ofDouble(v); }
    static double fromValue(const Value& v) { return v.asDouble(); }
    static void write(ValueWriter& w, std::string_view name, double v) { w.writeDouble(name, v); }
    static void read(const ValueView& v, double& out) { out = v.toDouble(); }
};
template <>
struct Traits<bool> {
    static constexpr Kind kind = Kind::Bool;
    static const TypeDesc* type() { return nullptr; }
    static Value toValue(bool v) { return Value::ofBool(v); }
    static bool fromValue(const Value& v) { return v.asBool(); }
    static void write(ValueWriter& w, std::string_view name, bool v) { w.writeBool(name, v); }
    static void read(const ValueView& v, bool& out) { out = v.toBool(); }
};
template <>
struct Traits<std::string> {
    static constexpr Kind kind = Kind::String;
    static const TypeDesc* type() { return nullptr; }
    static Value toValue(const std::string& v) { return Value::ofString(v); }
    static std::string fromValue(const Value& v) { return v.asString(); }
    static void write(ValueWriter& w, std::string_view name, const std::string& v) { w.writeString(name, v); }
    static void read(const ValueView& v, std::string& out) { v.readString(out); }
};

template <RecordType T>
struct Traits<T> {
    static constexpr Kind kind = Kind::Record;
    static const TypeDesc* type() { return &T::soapType(); }
    static Value toValue(const T& rec) {
        Value v = Value::ofRecord(T::soapType());
        std::size_t i = 0;
        rec.soapFields([&](std::string_view, const auto& member) {
            v.children()[i++] = Traits<std::decay_t<decltype(member)>>::toValue(member);
        });
        return v;
    }
    static T fromValue(const Value& v) {
        const TypeDesc& desc = T::soapType();
        if (v.kind() != Kind::Record || v.children().size() != desc.fields.size())
            throw GeneralError("Значение не является записью " + std::string(desc.name));
        T rec;
        std::size_t i = 0;
        rec.soapFields([&](std::string_view name, auto& member) {
            try {
                member = Traits<std::decay_t<decltype(member)>>::fromValue(v.children()[i++]);
            } catch (const GeneralError& e) {
                throw GeneralError(std::string(desc.name) + "." + std::string(name) + ": " + e.what());
            }
        });
        return rec;
    }
    // Straight between the struct and the wire, without Values.
    static void write(ValueWriter& w, std::string_view name, const T& rec) {
        w.writeRecord(name, T::soapType(), &rec, [](ValueWriter& fw, const TypeDesc&, const void* p) {
            static_cast<const T*>(p)->soapFields([&](std::string_view field, const auto& member) {
                Traits<std::decay_t<decltype(member)>>::write(fw, field, member);
            });
        });
    }
    static void read(const ValueView& v, T& out) {
        v.readRecord(T::soapType(), &out, [](void* p, std::size_t field, const ValueView& fv) {
            const auto& entry = fieldTable()[field];
            entry.read(static_cast<char*>(p) + entry.offset, fv);
        });
    }

private:
    // Where each field lives in the struct and how it is read, by field index.
    struct FieldEntry {
        std::ptrdiff_t offset;
        void (*read)(void* member, const ValueView& v);
    };
    static const std::vector<FieldEntry>& fieldTable() {
        static const std::vector<FieldEntry> table = [] {
            std::vector<FieldEntry> t;
            T sample{};
            sample.soapFields([&](std::string_view, auto& member) {
                using M = std::decay_t<decltype(member)>;
                t.push_back({reinterpret_cast<char*>(&member) - reinterpret_cast<char*>(&sample),
                             [](void* m, const ValueView& fv) { Traits<M>::read(fv, *static_cast<M*>(m)); }});
            });
            return t;
        }();
        return table;
    }
};

template <class T>
struct Traits<std::vector<T>> {
    static constexpr Kind kind = Kind::Array;
    static const TypeDesc* type() {
        static const TypeDesc desc{ArrayType<T>::name, ArrayType<T>::ns, Kind::Array, {}, Traits<T>::kind,
                                   Traits<T>::type()};
        return &desc;
    }
    static Value toValue(const std::vector<T>& items) {
        Value v = Value::ofArray(*type());
        v.children().reserve(items.size());
        for (const T& item : items)
            v.children().push_back(Traits<T>::toValue(item));
        return v;
    }
    static std::vector<T> fromValue(const Value& v) {
        if (v.kind() != Kind::Array)
            throw GeneralError("Значение не является массивом " + std::string(ArrayType<T>::name));
        std::vector<T> items;
        items.reserve(v.children().size());
        for (const Value& item : v.children())
            items.push_back(Traits<T>::fromValue(item));
        return items;
    }
    static void write(ValueWriter& w, std::string_view name, const std::vector<T>& items) {
        w.writeArray(name, *type(), items.size(), &items, [](ValueWriter& iw, const TypeDesc&, const void* p) {
            for (const T& item : *static_cast<const std::vector<T>*>(p))
                Traits<T>::write(iw, "item", item);
        });
    }
    static void read(const ValueView& v, std::vector<T>& out) {
        out.clear();
        v.readArray(*type(), &out, [](void* p, const ValueView& item) {
            auto& items = *static_cast<std::vector<T>*>(p);
            Traits<T>::read(item, items.emplace_back());
        });
    }
};

template <class T>
Value toValue(const T& v) { return Traits<T>::toValue(v); }
template <class T>
T fromValue(const Value& v) { return Traits<T>::fromValue(v); }

// Builds a record's description from its member list (used by VEMLO_SOAP_RECORD).
template <class T>
TypeDesc makeRecordDesc(std::string_view name, std::string_view ns) {
    TypeDesc desc{name, ns, Kind::Record, {}, Kind::Record, nullptr};
    const T sample{};
    sample.soapFields([&](std::string_view field, const auto& member) {
        using M = std::decay_t<decltype(member)>;
        desc.fields.push_back(FieldDesc{field, Traits<M>::kind, Traits<M>::type()});
    });
    return desc;
}

// ---- operations ----

template <Dir D, class T>
using Param = std::conditional_t<D == Dir::In, std::conditional_t<std::is_arithmetic_v<T>, T, const T&>, T&>;

template <class T>
ParamDesc paramDesc(std::string_view name, Dir dir) {
    return ParamDesc{name, Traits<T>::kind, Traits<T>::type(), dir};
}

template <class R>
void setReturn(OperationDesc& op) {
    if constexpr (std::is_void_v<R>) {
        op.hasReturn = false;
    } else {
        op.hasReturn = true;
        op.returnKind = Traits<R>::kind;
        op.returnType = Traits<R>::type();
    }
}

inline const OperationDesc& operation(const InterfaceDesc& iface, std::string_view name) {
    for (const OperationDesc& op : iface.operations)
        if (op.name == name)
            return op;
    throw GeneralError("Операция " + std::string(name) + " не описана в интерфейсе " + std::string(iface.name));
}

// An interface without a SOAP header.
struct NoHeader {};

template <class H>
const TypeDesc* headerType() {
    if constexpr (std::is_same_v<H, NoHeader>)
        return nullptr;
    else
        return &H::soapType();
}

template <class T, class U>
void assignOut(T& target, std::optional<U>& value) {
    if constexpr (!std::is_const_v<T>)
        if (value)
            target = std::move(*value);
}

// The request of op written straight from the arguments (in parameter order); Out ones are not sent.
template <class... A>
std::string encodeCall(const InterfaceDesc& iface, const OperationDesc& op, const std::optional<Value>& header,
                       const A&... args) {
    if (op.params.size() != sizeof...(A))
        throw GeneralError("Операция " + std::string(op.name) + ": описание не совпадает с вызовом");
    using Args = std::tuple<const A*...>;
    const Args pointers{&args...};
    auto writeParam = [](ValueWriter& w, const ParamDesc& p, std::size_t index, const void* context) {
        const Args& all = *static_cast<const Args*>(context);
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            ((index == I ? Traits<std::remove_cvref_t<A>>::write(w, p.name, *std::get<I>(all)) : void()), ...);
        }(std::index_sequence_for<A...>{});
    };
    return encodeRequest(iface, op, header, writeParam, &pointers);
}

// Reads a response of op straight into fresh values, then hands them to the InOut/Out arguments: all of
// them or none (a response that does not convert leaves every argument as it was).
template <class R, class... A>
class CallReader final : public ResponseSink {
public:
    explicit CallReader(const OperationDesc& op) : op_(op) {
        if (op.params.size() != sizeof...(A))
            throw GeneralError("Операция " + std::string(op.name) + ": описание не совпадает с вызовом");
    }

    void param(std::size_t index, const ValueView& v) override {
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            ((index == I ? Traits<std::remove_const_t<A>>::read(v, std::get<I>(values_)) : void()), ...);
        }(std::index_sequence_for<A...>{});
    }
    void result(const ValueView& v) override {
        if constexpr (!std::is_void_v<R>)
            Traits<R>::read(v, result_);
    }
    void header(const ValueView&) override {}

    R finish(A&... args) {
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            ((op_.params[I].dir != Dir::In ? assignOut(args, std::get<I>(values_)) : void()), ...);
        }(std::index_sequence_for<A...>{});
        if constexpr (!std::is_void_v<R>)
            return std::move(result_);
    }

private:
    template <class T, class U>
    static void assignOut(T& target, U& value) {
        if constexpr (!std::is_const_v<T>)
            target = std::move(value);
    }

    const OperationDesc& op_;
    std::tuple<std::remove_const_t<A>...> values_;
    struct None {};
    std::conditional_t<std::is_void_v<R>, None, R> result_{};
};

// Decodes a response of op into the arguments and the result, as the typed proxies do.
template <class R, class... A>
R decodeCall(const InterfaceDesc& iface, const OperationDesc& op, std::string_view body, A&... args) {
    CallReader<R, A...> reader(op);
    decodeResponse(iface, op, body, reader);
    return reader.finish(args...);
}

// Calls op with the arguments in parameter order; InOut/Out arguments take the response's values, all
// of them or none.
template <class R, class... A>
R callOperation(Client& client, const OperationDesc& op, A&... args) {
    const std::string request = encodeCall(client.interface(), op, client.header(), args...);
    CallReader<R, A...> reader(op);
    client.call(op, request, reader);
    return reader.finish(args...);
}

// Typed client: one per thread, like the soap::Client it owns.
template <class H>
class ClientBase {
public:
    ClientBase(const InterfaceDesc& iface, HttpOptions options) : client_(iface, std::move(options)) {}

    Client& client() { return client_; }

    // Attached to every following call.
    void setHeader(const H& h) requires(!std::is_same_v<H, NoHeader>) { client_.setHeader(toValue(h)); }
    void clearHeader() { client_.setHeader(std::nullopt); }
    // Header of the last response, if it carried one.
    std::optional<H> responseHeader() const requires(!std::is_same_v<H, NoHeader>) {
        if (!client_.responseHeader())
            return std::nullopt;
        return fromValue<H>(*client_.responseHeader());
    }

protected:
    Client client_;
};

// What a served operation sees besides its parameters.
template <class H>
struct ServerContext {
    using Header = H;
    std::optional<H> header;         // the request's header, when it carried one
    std::optional<H> responseHeader; // set to send a header back
};

[[noreturn]] inline void notServed(std::string_view operation) {
    throw RemoteError("SOAP-ENV:Server", "Операция " + std::string(operation) + " пока не обслуживается");
}

template <class H>
class ImplBase {
public:
    using Context = ServerContext<H>;
    virtual ~ImplBase() = default;
};

// Binds one skeleton method to its operation: converts the request, calls, writes InOut/Out and the result.
template <class Impl, class Ctx, class R, class... A>
void bindOperation(Dispatcher& d, Impl& impl, std::string_view name, R (Impl::*method)(Ctx&, A...)) {
    using H = typename Ctx::Header;
    const OperationDesc& op = operation(d.interface(), name);
    d.on(name, [&impl, method, &op](ServerCall& call) {
        if (call.request.params.size() != sizeof...(A))
            throw GeneralError("Запрос " + std::string(op.name) + " не совпадает с описанием операции");
        Ctx ctx;
        if constexpr (!std::is_same_v<H, NoHeader>)
            if (call.request.header)
                ctx.header = fromValue<H>(*call.request.header);
        std::tuple<std::decay_t<A>...> args;
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            ((std::get<I>(args) = Traits<std::decay_t<A>>::fromValue(call.request.params[I])), ...);
            if constexpr (std::is_void_v<R>)
                (impl.*method)(ctx, std::get<I>(args)...);
            else
                call.response.result = Traits<R>::toValue((impl.*method)(ctx, std::get<I>(args)...));
            call.response.params.resize(sizeof...(A));
            ((op.params[I].dir != Dir::In
                  ? (void)(call.response.params[I] = Traits<std::decay_t<A>>::toValue(std::get<I>(args)))
                  : void()),
             ...);
        }(std::index_sequence_for<A...>{});
        if constexpr (!std::is_same_v<H, NoHeader>)
            if (ctx.responseHeader)
                call.response.header = toValue(*ctx.responseHeader);
    });
}

} // namespace soap::typed

// ---- declaration macros ----

#define VEMLO_SOAP_CAT_(a, b) a##b
#define VEMLO_SOAP_CAT(a, b) VEMLO_SOAP_CAT_(a, b)
#define VEMLO_SOAP_DROP_FIRST_(x, ...) __VA_ARGS__
#define VEMLO_SOAP_DROP_FIRST(...) VEMLO_SOAP_DROP_FIRST_(__VA_ARGS__)

#define VEMLO_SOAP_MEMBER_(T, name) T name{};
#define VEMLO_SOAP_VISIT_(T, name) f(#name, name);

#define VEMLO_SOAP_RECORD(Type, Namespace, FIELDS)                                                          \
    struct Type {                                                                                           \
        FIELDS(VEMLO_SOAP_MEMBER_)                                                                          \
        static const ::soap::TypeDesc& soapType() {                                                         \
            static const ::soap::TypeDesc desc = ::soap::typed::makeRecordDesc<Type>(#Type, Namespace);     \
            return desc;                                                                                    \
        }                                                                                                   \
        template <class F>                                                                                  \
        void soapFields(F&& f) {                                                                            \
            FIELDS(VEMLO_SOAP_VISIT_)                                                                       \
        }                                                                                                   \
        template <class F>                                                                                  \
        void soapFields(F&& f) const {                                                                      \
            FIELDS(VEMLO_SOAP_VISIT_)                                                                       \
        }                                                                                                   \
        bool operator==(const Type&) const = default;                                                       \
    };

#define VEMLO_SOAP_ARRAY(Item, Name, Namespace)                                                             \
    template <>                                                                                             \
    struct soap::typed::ArrayType<Item> {                                                                   \
        static constexpr std::string_view name = Name;                                                      \
        static constexpr std::string_view ns = Namespace;                                                   \
    };

#define VEMLO_CHANGES_STATE true
#define VEMLO_READS false

// Walkers over a parameter sequence (d, T, n)(d, T, n)...; one pair per form, alternating so that the
// preprocessor never meets a macro inside its own expansion; the empty () appended ends the walk.
#define VEMLO_SOAP_SIG_(d, T, n) , ::soap::typed::Param<::soap::Dir::d, T> n
#define VEMLO_SOAP_SIG_A(...) __VA_OPT__(VEMLO_SOAP_SIG_(__VA_ARGS__) VEMLO_SOAP_SIG_B)
#define VEMLO_SOAP_SIG_B(...) __VA_OPT__(VEMLO_SOAP_SIG_(__VA_ARGS__) VEMLO_SOAP_SIG_A)
#define VEMLO_SOAP_SIGS(seq) VEMLO_SOAP_SIG_A seq()

#define VEMLO_SOAP_TYPE_(d, T, n) , ::soap::typed::Param<::soap::Dir::d, T>
#define VEMLO_SOAP_TYPE_A(...) __VA_OPT__(VEMLO_SOAP_TYPE_(__VA_ARGS__) VEMLO_SOAP_TYPE_B)
#define VEMLO_SOAP_TYPE_B(...) __VA_OPT__(VEMLO_SOAP_TYPE_(__VA_ARGS__) VEMLO_SOAP_TYPE_A)
#define VEMLO_SOAP_TYPES(seq) VEMLO_SOAP_TYPE_A seq()

#define VEMLO_SOAP_NAME_(d, T, n) , n
#define VEMLO_SOAP_NAME_A(...) __VA_OPT__(VEMLO_SOAP_NAME_(__VA_ARGS__) VEMLO_SOAP_NAME_B)
#define VEMLO_SOAP_NAME_B(...) __VA_OPT__(VEMLO_SOAP_NAME_(__VA_ARGS__) VEMLO_SOAP_NAME_A)
#define VEMLO_SOAP_NAMES(seq) VEMLO_SOAP_NAME_A seq()

#define VEMLO_SOAP_PDESC_(d, T, n) op.params.push_back(::soap::typed::paramDesc<T>(#n, ::soap::Dir::d));
#define VEMLO_SOAP_PDESC_A(...) __VA_OPT__(VEMLO_SOAP_PDESC_(__VA_ARGS__) VEMLO_SOAP_PDESC_B)
#define VEMLO_SOAP_PDESC_B(...) __VA_OPT__(VEMLO_SOAP_PDESC_(__VA_ARGS__) VEMLO_SOAP_PDESC_A)
#define VEMLO_SOAP_PDESCS(seq) VEMLO_SOAP_PDESC_A seq()

// Products of one VEMLO_OPERATION line; see the top of this file.
#define VEMLO_SOAP_DESC_OP(Name, Ret, ChangesState, seq)                                                    \
    {                                                                                                       \
        ::soap::OperationDesc op;                                                                           \
        op.name = #Name;                                                                                    \
        VEMLO_SOAP_PDESCS(seq)                                                                              \
        ::soap::typed::setReturn<Ret>(op);                                                                  \
        op.changesState = ChangesState;                                                                     \
        d.operations.push_back(std::move(op));                                                              \
    }

#define VEMLO_SOAP_CLIENT_DECL(Name, Ret, ChangesState, seq) Ret Name(VEMLO_SOAP_DROP_FIRST(~VEMLO_SOAP_SIGS(seq)));

#define VEMLO_SOAP_CLIENT_DEF(Name, Ret, ChangesState, seq)                                                 \
    Ret VEMLO_SOAP_CLASS::Name(VEMLO_SOAP_DROP_FIRST(~VEMLO_SOAP_SIGS(seq))) {                              \
        static const ::soap::OperationDesc& op = ::soap::typed::operation(client_.interface(), #Name);      \
        return ::soap::typed::callOperation<Ret>(client_, op VEMLO_SOAP_NAMES(seq));                        \
    }

#define VEMLO_SOAP_IMPL_DECL(Name, Ret, ChangesState, seq) virtual Ret Name(Context& ctx VEMLO_SOAP_SIGS(seq));

#define VEMLO_SOAP_IMPL_DEF(Name, Ret, ChangesState, seq)                                                   \
    Ret VEMLO_SOAP_CLASS::Name(Context& VEMLO_SOAP_TYPES(seq)) { ::soap::typed::notServed(#Name); }

#define VEMLO_SOAP_BIND_OP(Name, Ret, ChangesState, seq)                                                    \
    ::soap::typed::bindOperation(d, impl, #Name, &VEMLO_SOAP_CLASS::Name);
