#include "soap/Codec.h"

#include "soap/Errors.h"
#include "soap/Utf8Scan.h"
#include "soap/XmlWriter.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace soap {
namespace {


const char* kindText(Kind k) {
    switch (k) {
    case Kind::Int: return "an integer";
    case Kind::Double: return "a double";
    case Kind::String: return "a string";
    case Kind::Bool: return "a boolean";
    case Kind::Record: return "a record";
    case Kind::Array: return "an array";
    }
    return "a value";
}

const char* xsdType(Kind k) {
    switch (k) {
    case Kind::Int: return "xsd:int";
    case Kind::Double: return "xsd:double";
    case Kind::String: return "xsd:string";
    case Kind::Bool: return "xsd:boolean";
    default: return "";
    }
}

// Names the place of a value in error texts: a parameter, or a field of a record type.
struct Where {
    std::string_view name;
    const TypeDesc* owner = nullptr; // record or array the value belongs to; null for a parameter

    std::string text() const {
        std::string s;
        if (owner) {
            s.append("field '").append(owner->name);
            if (owner->kind == Kind::Record)
                s.append(".").append(name);
            else
                s.append("[]");
            s.append("'");
        } else {
            s.append("parameter '").append(name).append("'");
        }
        return s;
    }
};

// ---------------------------------------------------------------------------------------------------
// Writing

constexpr std::string_view kEnvelopeStart = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SOAP-ENV:Envelope "
                                            "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                                            "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
                                            "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                                            "xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\">";
constexpr std::string_view kBodyStart =
    "<SOAP-ENV:Body SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">";
constexpr std::string_view kBodyEnd = "</SOAP-ENV:Body></SOAP-ENV:Envelope>";

// Values written through the ValueWriter, with the checks of a Value against its description.
void checkRecord(const Value& v, const TypeDesc& type, const Where& where) {
    if (v.kind() != Kind::Record)
        throw GeneralError("Cannot write " + where.text() + ": it holds " + kindText(v.kind()) +
                           ", the description wants a record");
    if (!v.children().empty() && v.children().size() != type.fields.size())
        throw GeneralError("Cannot write " + where.text() + ": " + std::to_string(v.children().size()) +
                           " fields for record " + std::string(type.name) + " of " +
                           std::to_string(type.fields.size()));
}

void writeValue(ValueWriter& w, std::string_view name, Kind kind, const TypeDesc* type, const Value& v,
                const Where& where);

void writeValueFields(ValueWriter& w, const TypeDesc& type, const void* record) {
    const Value& v = *static_cast<const Value*>(record);
    for (std::size_t i = 0; i < type.fields.size(); ++i) {
        const FieldDesc& f = type.fields[i];
        writeValue(w, f.name, f.kind, f.type, v.children()[i], Where{f.name, &type});
    }
}

void writeValueItems(ValueWriter& w, const TypeDesc& type, const void* array) {
    for (const Value& item : static_cast<const Value*>(array)->children())
        writeValue(w, "item", type.itemKind, type.item, item, Where{"item", &type});
}

void writeValue(ValueWriter& w, std::string_view name, Kind kind, const TypeDesc* type, const Value& v,
                const Where& where) {
    if (v.kind() != kind)
        throw GeneralError("Cannot write " + where.text() + ": it holds " + kindText(v.kind()) +
                           ", the description wants " + kindText(kind));
    switch (kind) {
    case Kind::Int: w.writeInt(name, v.asInt()); return;
    case Kind::Double: w.writeDouble(name, v.asDouble()); return;
    case Kind::String: w.writeString(name, v.asString()); return;
    case Kind::Bool: w.writeBool(name, v.asBool()); return;
    case Kind::Record:
        if (!type)
            throw GeneralError("Cannot write " + where.text() + ": the description names no record type");
        checkRecord(v, *type, where);
        if (v.children().empty() && !type->fields.empty()) // a record left out (a record inside itself)
            w.writeNil(name);
        else
            w.writeRecord(name, *type, &v, &writeValueFields);
        return;
    case Kind::Array:
        if (!type)
            throw GeneralError("Cannot write " + where.text() + ": the description names no array type");
        if ((type->itemKind == Kind::Record || type->itemKind == Kind::Array) && !type->item)
            throw GeneralError("Cannot write " + where.text() + ": the array's item type is not described");
        w.writeArray(name, *type, v.children().size(), &v, &writeValueItems);
        return;
    }
}

std::size_t sizeHint(const Value& v) {
    std::size_t n = 64;
    if (v.kind() == Kind::String)
        n += v.asString().size() + v.asString().size() / 16;
    for (const Value& c : v.children())
        n += sizeHint(c);
    return n;
}

std::size_t sizeHint(const Message& m) {
    std::size_t n = 1024 + sizeHint(m.result);
    for (const Value& v : m.params)
        n += sizeHint(v);
    if (m.header)
        n += sizeHint(*m.header);
    return n;
}

struct MessageParams {
    const Message* m;
};

void writeMessageParam(ValueWriter& w, const ParamDesc& p, std::size_t i, const void* context) {
    const Message& m = *static_cast<const MessageParams*>(context)->m;
    writeValue(w, p.name, p.kind, p.type, m.params[i], Where{p.name});
}

} // namespace

// The envelope around what the ValueWriter writes.
struct WriterCore {
    static std::string message(const InterfaceDesc& iface, const OperationDesc& op, bool response,
                               const std::optional<Value>& header, const Value* result, WriteParam param,
                               const void* context, std::size_t hint) {
        ValueWriter w;
        w.out_.reserve(hint);
        w.prefix(iface.ns); // the interface namespace is NS1 even when a header comes first
        std::string& out = w.out_;
        out.append(kEnvelopeStart);
        if (header) {
            if (!iface.header)
                throw GeneralError("Interface " + std::string(iface.name) + " has no header record");
            const TypeDesc& type = *iface.header;
            checkRecord(*header, type, Where{type.name});
            out.append("<SOAP-ENV:Header>");
            const int n = w.prefix(type.ns);
            out.append("<");
            w.qname(n, type.name);
            w.xmlns(n, type.ns);
            out.append(">");
            w.inline_ = true;
            writeValueFields(w, type, &*header);
            w.inline_ = false;
            out.append("</");
            w.qname(n, type.name);
            out.append("></SOAP-ENV:Header>");
        }
        out.append(kBodyStart);
        const std::string_view suffix = response ? "Response" : "";
        out.append("<");
        w.qname(1, op.name);
        out.append(suffix);
        w.xmlns(1, iface.ns);
        out.append(">");
        if (response && op.hasReturn)
            writeValue(w, "return", op.returnKind, op.returnType, *result, Where{"return"});
        for (std::size_t i = 0; i < op.params.size(); ++i) {
            const ParamDesc& p = op.params[i];
            if (p.dir != (response ? Dir::In : Dir::Out))
                param(w, p, i, context);
        }
        out.append("</");
        w.qname(1, op.name);
        out.append(suffix);
        out.append(">");
        // Records met while writing a record are appended to the queue and written after it.
        for (std::size_t i = 0; i < w.pending_.size(); ++i) {
            const ValueWriter::Pending p = w.pending_[i];
            const int tn = w.prefix(p.type->ns);
            out.append("<");
            w.qname(tn, p.type->name);
            out.append(" id=\"");
            xml::appendInt(out, p.id);
            out.append("\" xsi:type=\"");
            w.qname(tn, p.type->name);
            out.append("\"");
            w.xmlns(tn, p.type->ns);
            out.append(">");
            p.fields(w, *p.type, p.record);
            out.append("</");
            w.qname(tn, p.type->name);
            out.append(">");
        }
        out.append(kBodyEnd);
        return std::move(out);
    }
};

int ValueWriter::prefix(std::string_view ns) {
    for (std::size_t i = 0; i < namespaces_.size(); ++i)
        if (namespaces_[i] == ns)
            return static_cast<int>(i) + 1;
    namespaces_.push_back(ns);
    return static_cast<int>(namespaces_.size());
}

void ValueWriter::qname(int n, std::string_view name) {
    out_.append("NS");
    xml::appendInt(out_, n);
    out_.append(":").append(name);
}

void ValueWriter::xmlns(int n, std::string_view ns) {
    out_.append(" xmlns:NS");
    xml::appendInt(out_, n);
    out_.append("=\"");
    xml::appendAttr(out_, ns);
    out_.append("\"");
}

void ValueWriter::open(std::string_view name, const char* type) {
    out_.append("<").append(name).append(" xsi:type=\"").append(type).append("\">");
}

void ValueWriter::close(std::string_view name) { out_.append("</").append(name).append(">"); }

void ValueWriter::writeInt(std::string_view name, std::int32_t v) {
    open(name, "xsd:int");
    xml::appendInt(out_, v);
    close(name);
}

void ValueWriter::writeDouble(std::string_view name, double v) {
    open(name, "xsd:double");
    xml::appendDouble(out_, v);
    close(name);
}

void ValueWriter::writeString(std::string_view name, std::string_view v) {
    open(name, "xsd:string");
    xml::appendText(out_, v);
    close(name);
}

void ValueWriter::writeBool(std::string_view name, bool v) {
    open(name, "xsd:boolean");
    out_.append(v ? "true" : "false");
    close(name);
}

void ValueWriter::writeNil(std::string_view name) { out_.append("<").append(name).append(" xsi:nil=\"true\"/>"); }

void ValueWriter::writeRecord(std::string_view name, const TypeDesc& type, const void* record, WriteFields fields) {
    if (inline_) {
        const int n = prefix(type.ns);
        out_.append("<").append(name).append(" xsi:type=\"");
        qname(n, type.name);
        out_.append("\"");
        xmlns(n, type.ns);
        out_.append(">");
        fields(*this, type, record);
        close(name);
        return;
    }
    const int id = static_cast<int>(pending_.size()) + 1;
    pending_.push_back({record, &type, fields, id});
    out_.append("<").append(name).append(" href=\"#");
    xml::appendInt(out_, id);
    out_.append("\"/>");
}

void ValueWriter::writeArray(std::string_view name, const TypeDesc& type, std::size_t count, const void* array,
                             WriteItems items) {
    out_.append("<").append(name).append(" xsi:type=\"SOAP-ENC:Array\" SOAP-ENC:arrayType=\"");
    int n = 0;
    if ((type.itemKind == Kind::Record || type.itemKind == Kind::Array) && type.item) {
        n = prefix(type.item->ns);
        qname(n, type.item->name);
    } else {
        out_.append(xsdType(type.itemKind));
    }
    out_.append("[");
    xml::appendInt(out_, static_cast<std::int64_t>(count));
    out_.append("]\"");
    if (n)
        xmlns(n, type.item->ns);
    out_.append(">");
    items(*this, type, array);
    close(name);
}

namespace {

std::string encodeMessage(const InterfaceDesc& iface, const Message& m, bool response) {
    if (!m.op)
        throw GeneralError(std::string("Cannot write a SOAP message without its operation"));
    const OperationDesc& op = *m.op;
    if (m.params.size() != op.params.size())
        throw GeneralError("Operation '" + std::string(op.name) + "' has " + std::to_string(op.params.size()) +
                           " parameters, the message holds " + std::to_string(m.params.size()));
    const MessageParams context{&m};
    return WriterCore::message(iface, op, response, m.header, &m.result, &writeMessageParam, &context, sizeHint(m));
}

// ---------------------------------------------------------------------------------------------------
// Reading

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && isSpace(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back()))
        s.remove_suffix(1);
    return s;
}

std::string quoted(std::string_view s) {
    constexpr std::size_t shown = 40;
    std::string q = "'";
    if (s.size() > shown) {
        std::size_t cut = shown;
        while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80)
            --cut; // never cut a UTF-8 sequence
        q.append(s.substr(0, cut)).append("...");
    } else {
        q.append(s);
    }
    return q.append("'");
}

// The copy a document is parsed in, kept per thread for the next message: allocating and faulting in a
// fresh megabyte for every polled page costs as much as parsing it. Large ones are not kept.
class ParseBuffer {
public:
    ParseBuffer() = default;
    ParseBuffer(const ParseBuffer&) = delete;
    ParseBuffer& operator=(const ParseBuffer&) = delete;
    ~ParseBuffer() {
        if (cached_) {
            cached_->busy = false;
            if (cached_->capacity > kKeptBytes) {
                cached_->data.reset();
                cached_->capacity = 0;
            }
        }
    }

    char* get(std::size_t size) {
        Slot& slot = threadSlot();
        if (slot.busy) { // a second reader on this thread: its own buffer
            own_.reset(new char[size]);
            return own_.get();
        }
        if (slot.capacity < size) {
            slot.data.reset();
            slot.data.reset(new char[size]);
            slot.capacity = size;
        }
        slot.busy = true;
        cached_ = &slot;
        return slot.data.get();
    }

private:
    static constexpr std::size_t kKeptBytes = 8u << 20;
    struct Slot {
        std::unique_ptr<char[]> data;
        std::size_t capacity = 0;
        bool busy = false;
    };
    static Slot& threadSlot() {
        thread_local Slot slot;
        return slot;
    }
    Slot* cached_ = nullptr;
    std::unique_ptr<char[]> own_;
};

// The parsed document as a flat table of elements, built by one scan over the text: everything the reader
// asks of an element (local name, href, id, nil, direct text, element children) is then a field.
struct Elem {
    // Members set one by one: a zeroing default constructor compiles to a slow block fill.
    Elem(std::string_view qualified, std::string_view localName) : local(localName), name(qualified) {}

    std::string_view local;
    std::string_view name;  // qualified, for messages
    std::string_view href;
    std::string_view text;  // the first direct text piece, references decoded
    int firstChild = -1;    // element children
    int nextSibling = -1;
    int textPieces = 0;
    int morePieces = -1;    // further text pieces (text around comments, CDATA sections, child elements)
    int lastPiece = -1;
    int idEntry = -1;       // index into the id table when the element has an id
    bool hasHref = false;
    bool nil = false;
};

struct TextPiece {
    std::string_view text;
    int next = -1;
};

// Byte classes for the scan loops. Names: every byte of a multi-byte character counts as a name character.
// The document is followed by a NUL (it holds none itself), which ends every loop without a bound check.
enum : std::uint8_t { kNameStart = 1, kNameChar = 2, kColon = 4, kTextStop = 8 };
struct ByteClasses {
    std::uint8_t c[256] = {};
    constexpr ByteClasses() {
        for (int b = 0; b < 256; ++b) {
            const bool letter = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || b == '_' || b == ':' || b >= 0x80;
            if (letter)
                c[b] |= kNameStart | kNameChar;
            if ((b >= '0' && b <= '9') || b == '-' || b == '.')
                c[b] |= kNameChar;
        }
        c[static_cast<unsigned char>(':')] |= kColon;
        for (const char b : {'<', '&', '\0'})
            c[static_cast<unsigned char>(b)] |= kTextStop;
    }
};
constexpr ByteClasses kBytes;

std::uint8_t byteClass(char c) { return kBytes.c[static_cast<unsigned char>(c)]; }
bool nameStart(char c) { return byteClass(c) & kNameStart; }

// Zero bytes after the copy of the document: the vector loops below may read up to 16 bytes past a stop.
constexpr std::size_t kPadding = 64;

// The first byte at or after p that is not a name character; local moves past the last ':' before it.
inline char* scanName(char* p, const char*& local) {
#if defined(__SSE2__)
    for (;;) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i lower = _mm_or_si128(v, _mm_set1_epi8(0x20));
        const __m128i alpha = _mm_and_si128(_mm_cmpgt_epi8(lower, _mm_set1_epi8('a' - 1)),
                                            _mm_cmplt_epi8(lower, _mm_set1_epi8('z' + 1)));
        const __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('0' - 1)),
                                            _mm_cmplt_epi8(v, _mm_set1_epi8('9' + 1)));
        const __m128i colon = _mm_cmpeq_epi8(v, _mm_set1_epi8(':'));
        const __m128i other = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('_')),
                                                        _mm_cmpeq_epi8(v, _mm_set1_epi8('-'))),
                                           _mm_cmpeq_epi8(v, _mm_set1_epi8('.')));
        // Bytes from 0x80 up belong to multi-byte characters, which count as name characters.
        const unsigned name = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(alpha, digit), _mm_or_si128(colon, other))) |
            _mm_movemask_epi8(v));
        const unsigned stop = ~name & 0xFFFFu;
        unsigned colons = static_cast<unsigned>(_mm_movemask_epi8(colon));
        if (stop)
            colons &= (1u << __builtin_ctz(stop)) - 1;
        if (colons)
            local = p + (32 - __builtin_clz(colons));
        if (stop)
            return p + __builtin_ctz(stop);
        p += 16;
    }
#else
    for (std::uint8_t k; (k = byteClass(*p)) & kNameChar; ++p)
        if (k & kColon)
            local = p + 1;
    return p;
#endif
}

// The first byte at or after p that is the quote, '<', '&' or NUL.
inline char* scanAttrValue(char* p, char quote) {
#if defined(__SSE2__)
    const __m128i q = _mm_set1_epi8(quote), lt = _mm_set1_epi8('<'), amp = _mm_set1_epi8('&'), nul = _mm_setzero_si128();
    for (;; p += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const unsigned m = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(v, q), _mm_cmpeq_epi8(v, lt)), _mm_or_si128(_mm_cmpeq_epi8(v, amp), _mm_cmpeq_epi8(v, nul)))));
        if (m)
            return p + __builtin_ctz(m);
    }
#else
    while (*p != quote && !(byteClass(*p) & kTextStop))
        ++p;
    return p;
#endif
}

// The first byte at or after p that is '<', '&' or NUL, looking at most about 64 bytes ahead: returns a
// byte of another kind when it stopped looking.
inline char* scanShortText(char* p) {
#if defined(__SSE2__)
    const __m128i lt = _mm_set1_epi8('<'), amp = _mm_set1_epi8('&'), nul = _mm_setzero_si128();
    for (int i = 0; i < 4; ++i, p += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const unsigned m = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, lt), _mm_cmpeq_epi8(v, amp)), _mm_cmpeq_epi8(v, nul))));
        if (m)
            return p + __builtin_ctz(m);
    }
    return p;
#else
    for (int n = 0; n < 64 && !(byteClass(*p) & kTextStop); ++n)
        ++p;
    return p;
#endif
}

// Whether the n bytes at a and b are the same (both may be read up to 16 bytes further).
inline bool sameBytes(const char* a, const char* b, std::size_t n) {
#if defined(__SSE2__)
    for (;; a += 16, b += 16, n -= 16) {
        const unsigned eq = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(a)), _mm_loadu_si128(reinterpret_cast<const __m128i*>(b)))));
        if (n <= 16)
            return (eq | ~((1u << n) - 1)) == 0xFFFFFFFFu || (n == 16 && eq == 0xFFFFu);
        if (eq != 0xFFFFu)
            return false;
    }
#else
    return std::memcmp(a, b, n) == 0;
#endif
}

void appendUtf8(char*& out, std::uint32_t cp) {
    if (cp < 0x80) {
        *out++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
        *out++ = static_cast<char>(0xC0 | (cp >> 6));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *out++ = static_cast<char>(0xE0 | (cp >> 12));
        *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        *out++ = static_cast<char>(0xF0 | (cp >> 18));
        *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
}

} // namespace

struct ReaderCore {
    static ValueView make(const void* reader, int elem, bool nil, int depth, const Where& where) {
        ValueView v;
        v.reader_ = reader;
        v.elem_ = elem;
        v.nil_ = nil;
        v.depth_ = depth;
        v.name_ = where.name;
        v.owner_ = where.owner;
        return v;
    }
    static int elem(const ValueView& v) { return v.elem_; }
    static int depth(const ValueView& v) { return v.depth_; }
    static Where where(const ValueView& v) { return Where{v.name_, v.owner_}; }
};

namespace {

class Reader {
public:
    Reader(std::string_view body, const Limits& limits, const char* what) : limits_(limits), what_(what) {
        parse(body);
    }

    int header() const { return header_; }
    int body() const { return body_; }
    const Elem& at(int e) const { return elems_[static_cast<std::size_t>(e)]; }

    [[noreturn]] void fail(const std::string& text) const { throw GeneralError(std::string(what_) + ": " + text); }

    // Checks every href reachable from `root` (start, target, no cycle), the resolved depth, and the number
    // of values that decoding it could materialise, before anything is materialised.
    void checkReachable(int root) {
        resolved_ += expand(root, 0);
        if (resolved_ > limits_.maxResolvedNodes)
            tooMany();
    }

    // The value at element e (its href chain followed), to be read as the description wants.
    ValueView view(int e, const Where& where, int depth) const {
        if (depth > limits_.maxDepth)
            fail("values nested deeper than " + std::to_string(limits_.maxDepth) + " levels");
        e = follow(e);
        return ReaderCore::make(this, e, at(e).nil, depth, where);
    }

    Value decode(int e, Kind kind, const TypeDesc* type, const Where& where, int depth) const {
        return view(e, where, depth).toValue(kind, type);
    }

    // Direct text of an element; an element with element children is not a scalar.
    std::string_view text(int e, Kind kind, const Where& where) const {
        const Elem& el = at(e);
        if (el.firstChild >= 0)
            fail("bad value of " + where.text() + ": " + kindText(kind) + " was expected, found element <" +
                 std::string(at(el.firstChild).name) + ">");
        if (el.textPieces == 0)
            return {};
        if (el.textPieces == 1)
            return el.text;
        scratch_.assign(el.text); // text around comments or CDATA sections
        for (int t = el.morePieces; t >= 0; t = pieces_[static_cast<std::size_t>(t)].next)
            scratch_.append(pieces_[static_cast<std::size_t>(t)].text);
        return scratch_;
    }

private:
    struct IdEntry {
        std::string_view id;
        int elem;
        std::uint8_t state = 0; // 0 not seen, 1 being expanded, 2 done
        std::size_t size = 0;
    };

    [[noreturn]] void tooMany() const {
        fail("references resolve to more than " + std::to_string(limits_.maxResolvedNodes) + " values");
    }

    void parse(std::string_view body) {
        if (body.size() > limits_.maxBodyBytes)
            fail("message of " + std::to_string(body.size()) + " bytes exceeds the limit of " +
                 std::to_string(limits_.maxBodyBytes));
        if (trim(body).empty())
            fail("empty message");
        // UTF-8 check and the copy for in-place parsing in one pass.
        char* const buffer = buffer_.get(body.size() + kPadding); // zeros after the end stop every loop
        const detail::ScanResult checked = detail::scanUtf8(body, buffer);
        if (!checked.validUtf8 || checked.sawNul) {
            const std::size_t bad = detail::firstInvalidUtf8(body, true);
            if (bad == std::string_view::npos) // the exact check has the last word
                std::memcpy(buffer, body.data(), body.size());
            else
                fail(body[bad] == 0 ? "NUL byte at offset " + std::to_string(bad)
                                    : "invalid UTF-8 at byte offset " + std::to_string(bad));
        }
        std::size_t size = body.size();
        if (checked.sawCr) {
            // XML line-end normalisation, before the scan, so that a CR written as a character reference
            // survives as CR.
            char* out = buffer;
            const char* src = body.data();
            const char* const end = src + body.size();
            while (src != end) {
                const void* cr = std::memchr(src, '\r', static_cast<std::size_t>(end - src));
                const char* stop = cr ? static_cast<const char*>(cr) : end;
                std::memcpy(out, src, static_cast<std::size_t>(stop - src));
                out += stop - src;
                src = stop;
                if (src != end) {
                    *out++ = '\n';
                    ++src;
                    if (src != end && *src == '\n')
                        ++src;
                }
            }
            size = static_cast<std::size_t>(out - buffer);
        }
        std::memset(buffer + size, 0, kPadding);
        scan(buffer, buffer + size);
        if (elems_.empty())
            fail("no document element");
        const int envelope = 0; // the document element comes first
        if (at(envelope).local != "Envelope")
            fail("not a SOAP envelope (root element <" + std::string(at(envelope).name) + ">)");
        for (int c = at(envelope).firstChild; c >= 0; c = at(c).nextSibling) {
            const std::string_view ln = at(c).local;
            if (ln == "Header" && header_ < 0 && body_ < 0)
                header_ = c;
            else if (ln == "Body" && body_ < 0)
                body_ = c;
        }
        if (body_ < 0)
            fail("SOAP envelope has no Body");
        indexIds();
    }

    [[noreturn]] void malformed(const char* what, const char* at) const {
        fail(std::string("not well-formed XML (") + what + " at byte offset " + std::to_string(at - begin_) + ")");
    }

    // Decodes the references of text or an attribute value in place (a reference is never shorter than
    // what it stands for). A reference to NUL, a surrogate or beyond U+10FFFF makes the document bad: it
    // would cut a string or pass on bytes that are not UTF-8.
    std::string_view unescape(char* s, char* const e) const {
        char* amp = static_cast<char*>(std::memchr(s, '&', static_cast<std::size_t>(e - s)));
        if (!amp)
            return std::string_view(s, static_cast<std::size_t>(e - s));
        char* out = amp;
        const char* in = amp;
        while (in < e) {
            if (*in != '&') {
                const void* next = std::memchr(in, '&', static_cast<std::size_t>(e - in));
                const char* stop = next ? static_cast<const char*>(next) : e;
                std::memmove(out, in, static_cast<std::size_t>(stop - in));
                out += stop - in;
                in = stop;
                continue;
            }
            const char* semi = in + 1;
            while (semi < e && semi - in <= 12 && *semi != ';')
                ++semi;
            if (semi >= e || *semi != ';')
                malformed("'&' that starts no reference", in);
            const std::string_view ref(in + 1, static_cast<std::size_t>(semi - in - 1));
            if (ref == "lt") {
                *out++ = '<';
            } else if (ref == "gt") {
                *out++ = '>';
            } else if (ref == "amp") {
                *out++ = '&';
            } else if (ref == "quot") {
                *out++ = '"';
            } else if (ref == "apos") {
                *out++ = '\'';
            } else if (ref.size() >= 2 && ref[0] == '#') {
                const bool hex = ref[1] == 'x';
                const std::string_view digits = ref.substr(hex ? 2 : 1);
                std::uint32_t cp = 0;
                const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), cp, hex ? 16 : 10);
                if (digits.empty() || r.ptr != digits.data() + digits.size() || digits.front() == '+' ||
                    digits.front() == '-')
                    malformed("bad character reference", in);
                if (r.ec != std::errc() || cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
                    fail("character reference " + quoted(std::string_view(in, static_cast<std::size_t>(semi + 1 - in))) +
                         " names no character allowed in a document");
                appendUtf8(out, cp);
            } else {
                malformed("unknown entity reference", in);
            }
            in = semi + 1;
        }
        return std::string_view(s, static_cast<std::size_t>(out - s));
    }

    void addText(int e, std::string_view t) {
        if (t.empty())
            return;
        Elem& el = elems_[static_cast<std::size_t>(e)];
        if (el.textPieces++ == 0) {
            el.text = t;
            return;
        }
        const int piece = static_cast<int>(pieces_.size());
        pieces_.push_back({t, -1});
        if (el.lastPiece < 0)
            el.morePieces = piece;
        else
            pieces_[static_cast<std::size_t>(el.lastPiece)].next = piece;
        el.lastPiece = piece;
    }

    static const char* find(const char* from, const char* end, std::string_view what) {
        const std::string_view rest(from, static_cast<std::size_t>(end - from));
        const std::size_t at = rest.find(what);
        return at == std::string_view::npos ? nullptr : from + at;
    }

    // One scan over the document: well-formedness, no document type declaration, the depth bound, the
    // element table with its links, text and attributes decoded in place.
    void scan(char* p, char* const end) {
        begin_ = p;
        if (end - p >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0)
            p += 3;
        elems_.reserve(std::min<std::size_t>(static_cast<std::size_t>(end - p) / 24 + 16, 1u << 16));
        std::vector<int> open, last; // per depth: the open element and its last element child
        open.reserve(32);
        last.reserve(32);
        ids_.reserve(16);
        bool rootSeen = false;
        while (p < end) {
            if (*p != '<') {
                // Values are mostly short: a plain loop first, the library's vector search for long text.
                char* stop = scanShortText(p);
                bool amp = false;
                while (*stop == '&') { // go on to the markup
                    amp = true;
                    stop = scanShortText(stop + 1);
                }
                if (!(byteClass(*stop) & kTextStop)) {
                    char* const lt = static_cast<char*>(std::memchr(stop, '<', static_cast<std::size_t>(end - stop)));
                    amp |= std::memchr(stop, '&', static_cast<std::size_t>((lt ? lt : end) - stop)) != nullptr;
                    stop = lt ? lt : end;
                }
                if (open.empty()) {
                    for (const char* q = p; q < stop; ++q)
                        if (!isSpace(*q))
                            malformed("text outside the document element", q);
                } else {
                    addText(open.back(), amp ? unescape(p, stop) : std::string_view(p, static_cast<std::size_t>(stop - p)));
                }
                p = stop;
                continue;
            }
            if (end - p < 2)
                malformed("unexpected end of the document", p);
            const char c = p[1];
            if (c == '/') {
                if (open.empty())
                    malformed("end tag without a start tag", p);
                const std::string_view name = at(open.back()).name;
                const char* q = p + 2;
                if (static_cast<std::size_t>(end - q) < name.size() || !sameBytes(q, name.data(), name.size()))
                    malformed("end tag does not match its start tag", p);
                q += name.size();
                while (q < end && isSpace(*q))
                    ++q;
                if (q >= end || *q != '>')
                    malformed("end tag does not match its start tag", p);
                p = const_cast<char*>(q) + 1;
                open.pop_back();
                last.pop_back();
                continue;
            }
            if (c == '!') {
                const std::string_view rest(p, static_cast<std::size_t>(end - p));
                if (rest.substr(0, 4) == "<!--") {
                    const char* e = find(p + 4, end, "-->");
                    if (!e)
                        malformed("unterminated comment", p);
                    p = const_cast<char*>(e) + 3;
                } else if (rest.substr(0, 9) == "<![CDATA[") {
                    if (open.empty())
                        malformed("CDATA section outside the document element", p);
                    const char* e = find(p + 9, end, "]]>");
                    if (!e)
                        malformed("unterminated CDATA section", p);
                    addText(open.back(), std::string_view(p + 9, static_cast<std::size_t>(e - p - 9)));
                    p = const_cast<char*>(e) + 3;
                } else if (rest.substr(0, 9) == "<!DOCTYPE") {
                    fail("document type declarations are not accepted");
                } else {
                    malformed("unknown markup", p);
                }
                continue;
            }
            if (c == '?') { // the XML declaration or a processing instruction: nothing the reader uses
                const char* e = find(p + 2, end, "?>");
                if (!e)
                    malformed("unterminated processing instruction", p);
                p = const_cast<char*>(e) + 2;
                continue;
            }
            // A start tag.
            if (rootSeen && open.empty())
                malformed("a second document element", p);
            char* q = p + 1;
            if (!nameStart(*q))
                malformed("bad element name", q);
            const char* local = q;
            q = scanName(q, local);
            const std::size_t depth = open.size() + 1;
            if (depth > static_cast<std::size_t>(limits_.maxDepth))
                fail("elements nested deeper than " + std::to_string(limits_.maxDepth) + " levels");
            const int idx = static_cast<int>(elems_.size());
            elems_.push_back(Elem(std::string_view(p + 1, static_cast<std::size_t>(q - p - 1)),
                                  std::string_view(local, static_cast<std::size_t>(q - local))));
            if (!open.empty()) {
                int& l = last.back();
                if (l < 0)
                    elems_[static_cast<std::size_t>(open.back())].firstChild = idx;
                else
                    elems_[static_cast<std::size_t>(l)].nextSibling = idx;
                l = idx;
            }
            rootSeen = true;
            bool selfClosed = false;
            for (;;) {
                const char* const spaceFrom = q;
                while (q < end && isSpace(*q))
                    ++q;
                if (q >= end)
                    malformed("unexpected end of the document", q);
                if (*q == '/') {
                    if (q + 1 >= end || q[1] != '>')
                        malformed("bad start tag", q);
                    q += 2;
                    selfClosed = true;
                    break;
                }
                if (*q == '>') {
                    ++q;
                    break;
                }
                if (q == spaceFrom || !nameStart(*q))
                    malformed("bad attribute", q);
                const char* const an = q;
                const char* alocal = q;
                q = scanName(q, alocal);
                const std::string_view attr(an, static_cast<std::size_t>(q - an));
                const std::string_view attrLocal(alocal, static_cast<std::size_t>(q - alocal));
                while (q < end && isSpace(*q))
                    ++q;
                if (q >= end || *q != '=')
                    malformed("attribute without a value", q);
                ++q;
                while (q < end && isSpace(*q))
                    ++q;
                if (q >= end || (*q != '"' && *q != '\''))
                    malformed("attribute value not in quotes", q);
                char* const vs = q + 1;
                char* ve = vs;
                bool amp = false;
                for (const char quote = *q;; ++ve) {
                    ve = scanAttrValue(ve, quote);
                    if (*ve == quote)
                        break;
                    if (*ve == '&')
                        amp = true;
                    else if (*ve == '<')
                        malformed("'<' in an attribute value", ve);
                    else
                        malformed("unterminated attribute value", q);
                }
                q = ve + 1;
                auto value = [&] { return amp ? unescape(vs, ve) : std::string_view(vs, static_cast<std::size_t>(ve - vs)); };
                if (attr == "href") {
                    Elem& el = elems_[static_cast<std::size_t>(idx)];
                    el.href = value();
                    el.hasHref = true;
                } else if (attr == "id") {
                    Elem& el = elems_[static_cast<std::size_t>(idx)];
                    el.idEntry = static_cast<int>(ids_.size());
                    ids_.push_back({value(), idx});
                } else if (attrLocal == "nil") {
                    const std::string_view v = trim(value());
                    elems_[static_cast<std::size_t>(idx)].nil = v == "true" || v == "1";
                } else if (amp) {
                    value(); // unused, but its references must be sound
                }
            }
            p = q;
            if (!selfClosed) {
                open.push_back(idx);
                last.push_back(-1);
            }
        }
        if (!open.empty())
            malformed("unexpected end of the document", end);
    }

    void indexIds() {
        if (ids_.empty())
            return;
        std::sort(ids_.begin(), ids_.end(), [](const IdEntry& a, const IdEntry& b) { return a.id < b.id; });
        for (std::size_t i = 1; i < ids_.size(); ++i)
            if (ids_[i].id == ids_[i - 1].id)
                fail("id " + quoted(ids_[i].id) + " is given twice");
        for (std::size_t i = 0; i < ids_.size(); ++i)
            elems_[static_cast<std::size_t>(ids_[i].elem)].idEntry = static_cast<int>(i);
    }

    IdEntry& target(std::string_view h) const {
        if (h.empty() || h.front() != '#')
            fail("href " + quoted(h) + " does not start with '#'");
        const std::string_view id = h.substr(1);
        auto it = std::lower_bound(ids_.begin(), ids_.end(), id,
                                   [](const IdEntry& e, std::string_view v) { return e.id < v; });
        if (it == ids_.end() || it->id != id)
            fail("href " + quoted(h) + " points to no element");
        return const_cast<IdEntry&>(*it);
    }

    // The element a value is read from: itself, or the element its href chain ends at (checked already).
    int follow(int e) const {
        for (int hops = 0; at(e).hasHref; ++hops) {
            if (hops > limits_.maxDepth)
                fail("href chain too long");
            e = target(at(e).href).elem;
        }
        return e;
    }

    // Number of values below e with every href expanded; sizes of referenced elements are memoised, so a
    // chain of double references costs its length, not its expansion.
    std::size_t expand(int e, int depth) {
        if (depth > limits_.maxDepth)
            fail("references nest deeper than " + std::to_string(limits_.maxDepth) + " levels");
        const Elem& el = at(e);
        if (el.hasHref) {
            IdEntry& t = target(el.href);
            if (t.state == 1)
                fail("href " + quoted(el.href) + " is part of a reference cycle");
            if (t.state == 0) {
                t.state = 1;
                t.size = expand(t.elem, depth + 1);
                t.state = 2;
            }
            return t.size;
        }
        std::size_t count = 1;
        for (int c = el.firstChild; c >= 0; c = at(c).nextSibling) {
            count += expand(c, depth + 1);
            if (count > limits_.maxResolvedNodes)
                tooMany();
        }
        return count;
    }

    // Text beside the members of a record or the items of an array is an error; whitespace is not.
    void refuseText(int e, const char* wanted, const Where& where) const {
        const Elem& el = at(e);
        if (el.textPieces == 0)
            return;
        auto check = [&](std::string_view t) {
            if (!trim(t).empty())
                fail("bad value of " + where.text() + ": " + wanted + " was expected, found text " + quoted(t));
        };
        check(el.text);
        for (int t = el.morePieces; t >= 0; t = pieces_[static_cast<std::size_t>(t)].next)
            check(pieces_[static_cast<std::size_t>(t)].text);
    }

public:
    // Calls onField(i, view) for each field of type that element e holds, in field order (the last member
    // when one is repeated; unknown members are ignored).
    template <class F>
    void recordFields(int e, const TypeDesc* type, const Where& where, int depth, F&& onField) const {
        if (!type)
            fail("the description of " + where.text() + " names no record type");
        refuseText(e, "a record", where);
        const std::size_t nf = type->fields.size();
        // Which element holds each field; fields usually come in description order.
        int small[64];
        std::vector<int> large;
        int* const source = nf <= 64 ? small : (large.resize(nf), large.data());
        std::fill(source, source + nf, -1);
        std::size_t guess = 0;
        for (int c = at(e).firstChild; c >= 0; c = at(c).nextSibling) {
            const std::string_view ln = at(c).local;
            std::size_t i;
            if (guess < nf && type->fields[guess].name == ln) {
                i = guess;
            } else {
                const int k = type->indexOf(ln);
                if (k < 0)
                    continue; // unknown member: ignored
                i = static_cast<std::size_t>(k);
            }
            source[i] = c;
            guess = i + 1;
        }
        for (std::size_t i = 0; i < nf; ++i)
            if (source[i] >= 0)
                onField(i, view(source[i], Where{type->fields[i].name, type}, depth + 1));
    }

    template <class F>
    void arrayItems(int e, const TypeDesc* type, const Where& where, int depth, F&& onItem) const {
        if (!type)
            fail("the description of " + where.text() + " names no array type");
        refuseText(e, "an array", where);
        for (int c = at(e).firstChild; c >= 0; c = at(c).nextSibling)
            onItem(view(c, Where{"item", type}, depth + 1));
    }

public:
    std::int32_t parseInt(std::string_view raw, const Where& where) const {
        std::string_view s = trim(raw);
        if (!s.empty() && s.front() == '+')
            s.remove_prefix(1);
        std::int32_t v = 0;
        const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
        if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size())
            fail("bad value of " + where.text() + ": " + quoted(raw) + " is not a 32-bit integer");
        return v;
    }

    double parseDouble(std::string_view raw, const Where& where) const {
        std::string_view s = trim(raw);
        if (s == "INF" || s == "+INF")
            return std::numeric_limits<double>::infinity();
        if (s == "-INF")
            return -std::numeric_limits<double>::infinity();
        if (s == "NaN")
            return std::numeric_limits<double>::quiet_NaN();
        if (!s.empty() && s.front() == '+')
            s.remove_prefix(1);
        double v = 0;
        const auto r = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
        // from_chars also reads "inf"/"nan" spellings; only the schema's ones above are numbers here.
        if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size() || !std::isfinite(v))
            fail("bad value of " + where.text() + ": " + quoted(raw) + " is not a number");
        return v;
    }

    bool parseBool(std::string_view raw, const Where& where) const {
        const std::string_view s = trim(raw);
        if (s == "true" || s == "1")
            return true;
        if (s == "false" || s == "0")
            return false;
        fail("bad value of " + where.text() + ": " + quoted(raw) + " is not a boolean");
    }

private:
    const Limits& limits_;
    const char* what_;
    ParseBuffer buffer_; // the element table points into it
    const char* begin_ = nullptr;
    std::vector<Elem> elems_;
    std::vector<TextPiece> pieces_;
    int header_ = -1, body_ = -1;
    std::vector<IdEntry> ids_;
    std::size_t resolved_ = 0;
    mutable std::string scratch_;
};

// The interface's header record in the Header, when there is one.
int findHeader(const Reader& r, const InterfaceDesc& iface) {
    if (!iface.header || r.header() < 0)
        return -1;
    for (int c = r.at(r.header()).firstChild; c >= 0; c = r.at(c).nextSibling)
        if (r.at(c).local == iface.header->name)
            return c;
    return -1;
}

std::optional<Value> readHeader(Reader& r, const InterfaceDesc& iface) {
    const int h = findHeader(r, iface);
    if (h < 0)
        return std::nullopt;
    r.checkReachable(h);
    return r.decode(h, Kind::Record, iface.header, Where{iface.header->name}, 0);
}

[[noreturn]] void raiseFault(const Reader& r, int fault) {
    std::string code, text;
    for (int c = r.at(fault).firstChild; c >= 0; c = r.at(c).nextSibling) {
        const std::string_view ln = r.at(c).local;
        if (ln == "faultcode")
            code = std::string(trim(r.text(c, Kind::String, Where{"faultcode"})));
        else if (ln == "faultstring")
            text = std::string(r.text(c, Kind::String, Where{"faultstring"}));
        // detail and faultactor carry nothing the caller shows
    }
    throw RemoteError(std::move(code), text);
}

// Parameters of the RPC element matched by name (unknown ones are ignored): onParam(i, view) for each one
// present in parameter order, then onResult(view) when the return value is present.
template <class P, class R>
void readParams(Reader& r, int rpc, const OperationDesc& op, bool response, P&& onParam, R&& onResult) {
    r.checkReachable(rpc);
    const Dir skipped = response ? Dir::In : Dir::Out;
    int small[32];
    std::vector<int> large;
    const std::size_t n = op.params.size();
    int* const source = n <= 32 ? small : (large.resize(n), large.data());
    std::fill(source, source + n, -1);
    int result = -1;
    for (int c = r.at(rpc).firstChild; c >= 0; c = r.at(c).nextSibling) {
        const std::string_view ln = r.at(c).local;
        if (response && op.hasReturn && ln == "return") {
            result = c;
            continue;
        }
        for (std::size_t i = 0; i < n; ++i)
            if (op.params[i].name == ln && op.params[i].dir != skipped) {
                source[i] = c;
                break;
            }
    }
    for (std::size_t i = 0; i < n; ++i)
        if (source[i] >= 0)
            onParam(i, r.view(source[i], Where{op.params[i].name}, 1));
    if (result >= 0)
        onResult(r.view(result, Where{"return"}, 1));
}

// Missing parameters get their zero value.
Message readMessage(Reader& r, int rpc, const OperationDesc& op, bool response) {
    Message m;
    m.op = &op;
    m.params.resize(op.params.size());
    std::vector<char> present(op.params.size(), 0);
    bool hasResult = false;
    readParams(
        r, rpc, op, response,
        [&](std::size_t i, const ValueView& v) {
            m.params[i] = v.toValue(op.params[i].kind, op.params[i].type);
            present[i] = 1;
        },
        [&](const ValueView& v) {
            m.result = v.toValue(op.returnKind, op.returnType);
            hasResult = true;
        });
    for (std::size_t i = 0; i < op.params.size(); ++i)
        if (!present[i])
            m.params[i] = Value::zeroOf(op.params[i].kind, op.params[i].type);
    if (op.hasReturn && !hasResult)
        m.result = Value::zeroOf(op.returnKind, op.returnType);
    return m;
}

std::string_view stripQuotes(std::string_view s) {
    s = trim(s);
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"')
        s = trim(s.substr(1, s.size() - 2));
    return s;
}

} // namespace

bool isValidUtf8(std::string_view bytes) { return detail::scanUtf8(bytes, nullptr).validUtf8; }

std::string encodeRequest(const InterfaceDesc& iface, const Message& request) {
    return encodeMessage(iface, request, false);
}

std::string encodeResponse(const InterfaceDesc& iface, const Message& response) {
    return encodeMessage(iface, response, true);
}

std::string encodeRequest(const InterfaceDesc& iface, const OperationDesc& op, const std::optional<Value>& header,
                          WriteParam param, const void* context, std::size_t sizeHint) {
    return WriterCore::message(iface, op, false, header, nullptr, param, context, sizeHint);
}

std::string encodeFault(std::string_view faultCode, std::string_view faultString) {
    std::string out;
    out.reserve(512 + faultString.size());
    out.append(kEnvelopeStart).append(kBodyStart).append("<SOAP-ENV:Fault><faultcode>");
    xml::appendText(out, faultCode);
    out.append("</faultcode><faultstring>");
    xml::appendText(out, faultString);
    out.append("</faultstring></SOAP-ENV:Fault>").append(kBodyEnd);
    return out;
}

Message decodeRequest(const InterfaceDesc& iface, std::string_view body, std::string_view soapAction,
                      const Limits& limits) {
    Reader r(body, limits, "Bad SOAP request");
    int rpc = -1;
    for (int c = r.at(r.body()).firstChild; c >= 0; c = r.at(c).nextSibling)
        if (r.at(c).idEntry < 0) {
            rpc = c;
            break;
        }
    if (rpc < 0)
        r.fail("the Body holds no operation");
    const std::string_view name = r.at(rpc).local;
    const OperationDesc* op = iface.find(name);
    if (!op)
        r.fail("unknown operation " + quoted(name));
    const std::string_view action = stripQuotes(soapAction);
    if (!action.empty() && action != iface.soapAction(*op))
        r.fail("SOAPAction " + quoted(action) + " does not name operation " + quoted(name));
    std::optional<Value> header = readHeader(r, iface);
    Message m = readMessage(r, rpc, *op, false);
    m.header = std::move(header);
    return m;
}

namespace {

// The response element of op in the body; a fault raises RemoteError.
int findResponse(const Reader& r, const OperationDesc& op) {
    const std::size_t nameSize = op.name.size();
    int rpc = -1;
    for (int c = r.at(r.body()).firstChild; c >= 0; c = r.at(c).nextSibling) {
        const std::string_view ln = r.at(c).local;
        if (ln == "Fault")
            raiseFault(r, c);
        if (rpc < 0 && ln.size() == nameSize + 8 && ln.substr(0, nameSize) == op.name &&
            ln.substr(nameSize) == "Response")
            rpc = c;
    }
    if (rpc < 0)
        r.fail("no <" + std::string(op.name) + "Response> element in the Body");
    return rpc;
}

} // namespace

Message decodeResponse(const InterfaceDesc& iface, const OperationDesc& op, std::string_view body,
                       const Limits& limits) {
    Reader r(body, limits, "Bad SOAP response");
    const int rpc = findResponse(r, op);
    std::optional<Value> header = readHeader(r, iface);
    Message m = readMessage(r, rpc, op, true);
    m.header = std::move(header);
    return m;
}

void decodeResponse(const InterfaceDesc& iface, const OperationDesc& op, std::string_view body, ResponseSink& sink,
                    const Limits& limits) {
    Reader r(body, limits, "Bad SOAP response");
    const int rpc = findResponse(r, op);
    if (const int h = findHeader(r, iface); h >= 0) {
        r.checkReachable(h);
        sink.header(r.view(h, Where{iface.header->name}, 0));
    }
    readParams(
        r, rpc, op, true, [&](std::size_t i, const ValueView& v) { sink.param(i, v); },
        [&](const ValueView& v) { sink.result(v); });
}

std::int32_t ValueView::toInt() const {
    if (nil_)
        return 0;
    const Reader& r = *static_cast<const Reader*>(reader_);
    const Where where{name_, owner_};
    return r.parseInt(r.text(elem_, Kind::Int, where), where);
}

double ValueView::toDouble() const {
    if (nil_)
        return 0;
    const Reader& r = *static_cast<const Reader*>(reader_);
    const Where where{name_, owner_};
    return r.parseDouble(r.text(elem_, Kind::Double, where), where);
}

bool ValueView::toBool() const {
    if (nil_)
        return false;
    const Reader& r = *static_cast<const Reader*>(reader_);
    const Where where{name_, owner_};
    return r.parseBool(r.text(elem_, Kind::Bool, where), where);
}

void ValueView::readString(std::string& out) const {
    if (nil_) {
        out.clear();
        return;
    }
    const Reader& r = *static_cast<const Reader*>(reader_);
    out.assign(r.text(elem_, Kind::String, Where{name_, owner_}));
}

void ValueView::readRecord(const TypeDesc& type, void* record, FillField fill) const {
    if (nil_)
        return;
    static_cast<const Reader*>(reader_)->recordFields(elem_, &type, Where{name_, owner_}, depth_,
                                                      [&](std::size_t i, const ValueView& v) { fill(record, i, v); });
}

void ValueView::readArray(const TypeDesc& type, void* array, AddItem add) const {
    if (nil_)
        return;
    static_cast<const Reader*>(reader_)->arrayItems(elem_, &type, Where{name_, owner_}, depth_,
                                                    [&](const ValueView& v) { add(array, v); });
}

Value ValueView::toValue(Kind kind, const TypeDesc* type) const {
    if (nil_)
        return Value::zeroOf(kind, type);
    const Reader& r = *static_cast<const Reader*>(reader_);
    const Where where{name_, owner_};
    switch (kind) {
    case Kind::Int: return Value::ofInt(toInt());
    case Kind::Double: return Value::ofDouble(toDouble());
    case Kind::Bool: return Value::ofBool(toBool());
    case Kind::String: return Value::ofString(std::string(r.text(elem_, Kind::String, where)));
    case Kind::Record: {
        std::vector<Value> fields;
        if (type)
            fields.reserve(type->fields.size());
        std::size_t next = 0;
        auto zeroUpTo = [&](std::size_t end) {
            for (; next < end; ++next)
                fields.push_back(Value::zeroOf(type->fields[next].kind, type->fields[next].type));
        };
        r.recordFields(elem_, type, where, depth_, [&](std::size_t i, const ValueView& v) {
            zeroUpTo(i);
            fields.push_back(v.toValue(type->fields[i].kind, type->fields[i].type));
            ++next;
        });
        zeroUpTo(type->fields.size());
        return Value::ofRecord(*type, std::move(fields));
    }
    case Kind::Array: {
        Value a = type ? Value::ofArray(*type) : Value();
        r.arrayItems(elem_, type, where, depth_,
                     [&](const ValueView& v) { a.children().push_back(v.toValue(type->itemKind, type->item)); });
        return a;
    }
    }
    return Value();
}

} // namespace soap
