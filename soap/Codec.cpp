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
    case Kind::Int: return "целое число";
    case Kind::Double: return "число";
    case Kind::String: return "строка";
    case Kind::Bool: return "логическое значение";
    case Kind::Record: return "запись";
    case Kind::Array: return "массив";
    }
    return "значение";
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
            s.append("поле '").append(owner->name);
            if (owner->kind == Kind::Record)
                s.append(".").append(name);
            else
                s.append("[]");
            s.append("'");
        } else {
            s.append("параметр '").append(name).append("'");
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
        throw GeneralError("Нельзя записать " + where.text() + ": значение — " + kindText(v.kind()) +
                           ", по описанию — запись");
    if (!v.children().empty() && v.children().size() != type.fields.size())
        throw GeneralError("Нельзя записать " + where.text() + ": в значении полей " +
                           std::to_string(v.children().size()) + ", а в записи " + std::string(type.name) +
                           " по описанию " + std::to_string(type.fields.size()));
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
        throw GeneralError("Нельзя записать " + where.text() + ": значение — " + kindText(v.kind()) +
                           ", по описанию — " + kindText(kind));
    switch (kind) {
    case Kind::Int: w.writeInt(name, v.asInt()); return;
    case Kind::Double: w.writeDouble(name, v.asDouble()); return;
    case Kind::String: w.writeString(name, v.asString()); return;
    case Kind::Bool: w.writeBool(name, v.asBool()); return;
    case Kind::Record:
        if (!type)
            throw GeneralError("Нельзя записать " + where.text() + ": описание не называет тип записи");
        checkRecord(v, *type, where);
        if (v.children().empty() && !type->fields.empty()) // a record left out (a record inside itself)
            w.writeNil(name);
        else
            w.writeRecord(name, *type, &v, &writeValueFields);
        return;
    case Kind::Array:
        if (!type)
            throw GeneralError("Нельзя записать " + where.text() + ": описание не называет тип массива");
        if ((type->itemKind == Kind::Record || type->itemKind == Kind::Array) && !type->item)
            throw GeneralError("Нельзя записать " + where.text() + ": тип элементов массива не описан");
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
                throw GeneralError("У интерфейса " + std::string(iface.name) + " нет записи заголовка");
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
    // A price or amount that is no number is a fault of the sender's arithmetic: never put it on the wire.
    if (!std::isfinite(v))
        throw GeneralError("Нельзя записать '" + std::string(name) + "': значение не является конечным числом");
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
        throw GeneralError(std::string("Нельзя записать сообщение SOAP без его операции"));
    const OperationDesc& op = *m.op;
    if (m.params.size() != op.params.size())
        throw GeneralError("У операции '" + std::string(op.name) + "' параметров " + std::to_string(op.params.size()) +
                           ", а в сообщении " + std::to_string(m.params.size()));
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
// asks of an element (local name, href, id, nil, direct text, element children) is then a field. Records
// are compact (offsets into the parse buffer) because a hostile body can be nothing but empty elements.
struct Elem {
    // Trivial on purpose: the table's chunks are not zero-filled, and every member is set on append.
    std::uint32_t name;      // qualified name, offset into the parse buffer
    std::uint16_t nameLen;   // kLongName: longer, found again by scanning the name
    std::uint8_t localSkip;  // bytes of the prefix (up to the last ':'); kLongName8: found again
    std::uint8_t flags;
    std::uint32_t text;      // the first direct text piece (references decoded), or the href value
    std::uint32_t textLen;
    std::int32_t next;       // next sibling; the first child, when there is one, is the next element
    std::int32_t more;       // further text pieces (text around comments, CDATA sections, child elements)
};
static_assert(sizeof(Elem) == 24);
constexpr std::uint16_t kLongName = 0xFFFF;
constexpr std::uint8_t kLongName8 = 0xFF;
enum : std::uint8_t { kHasChildren = 1, kHasHref = 2, kNil = 4, kHasId = 8, kSolidText = 16 };

struct TextPiece {
    std::uint32_t text;
    std::uint32_t len;
    std::int32_t next;
};

// Working memory of the reader, bounded by the body: each kept element costs one unit of 24 bytes, an id
// two (its entry is copied once for sorting), a text piece beyond an element's first one. A document may
// use Limits::maxElements units at most, and no more than one per kBodyBytesPerUnit bytes of its body plus
// kFreeUnits, so the tables never take more than twice the body plus about 1.5 MB. The plainest real
// values (<item>12</item>) take 15 bytes.
constexpr std::size_t kBodyBytesPerUnit = 12;
constexpr std::size_t kFreeUnits = 1u << 16;

// A table that grows by fixed chunks: no copy on growth (a vector's doubling would hold the old and the
// new block at once), and references to its items stay valid while it grows.
template <class T>
class ChunkedTable {
public:
    static constexpr int kShift = 10;
    static constexpr std::size_t kChunk = std::size_t{1} << kShift;

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T& operator[](std::size_t i) { return chunks_[i >> kShift][i & (kChunk - 1)]; }
    const T& operator[](std::size_t i) const { return chunks_[i >> kShift][i & (kChunk - 1)]; }
    // The new item, its members unset.
    T& append() {
        if ((size_ & (kChunk - 1)) == 0 && (size_ >> kShift) == chunks_.size())
            chunks_.emplace_back(new T[kChunk]);
        T& t = chunks_[size_ >> kShift][size_ & (kChunk - 1)];
        ++size_;
        return t;
    }
    void clear() {
        chunks_.clear();
        size_ = 0;
    }
    // Empty, keeping at most `keep` chunks for the next document.
    void reset(std::size_t keep) {
        if (chunks_.size() > keep)
            chunks_.resize(keep);
        size_ = 0;
    }

private:
    std::vector<std::unique_ptr<T[]>> chunks_;
    std::size_t size_ = 0;
};

struct IdEntry {
    std::uint32_t id; // offset and length of the value in the parse buffer
    std::uint32_t len;
    int elem;
    std::uint8_t state; // 0 not seen, 1 being expanded, 2 done
    std::uint64_t size;
};

// The reader's tables, kept per thread for the next message as the parse buffer is: allocating them
// afresh costs a small answer a fifth of its decoding time. At most kKeptChunks chunks of each are kept.
struct ReaderTables {
    ChunkedTable<Elem> elems;
    ChunkedTable<TextPiece> pieces;
    ChunkedTable<IdEntry> idTable; // while scanning
    std::vector<IdEntry> ids;      // sorted by id
    bool busy = false;

    static constexpr std::size_t kKeptChunks = 16;
    void reset() {
        elems.reset(kKeptChunks);
        pieces.reset(kKeptChunks);
        idTable.reset(kKeptChunks);
        ids.clear();
        if (ids.capacity() > kKeptChunks * ChunkedTable<IdEntry>::kChunk)
            std::vector<IdEntry>().swap(ids);
    }
};

class TablesLease {
public:
    TablesLease() {
        thread_local ReaderTables slot;
        if (slot.busy) { // a second reader on this thread: its own tables
            own_ = std::make_unique<ReaderTables>();
            tables_ = own_.get();
        } else {
            tables_ = &slot;
        }
        tables_->busy = true;
    }
    TablesLease(const TablesLease&) = delete;
    TablesLease& operator=(const TablesLease&) = delete;
    ~TablesLease() {
        tables_->reset();
        tables_->busy = false;
    }
    ReaderTables& operator*() const { return *tables_; }

private:
    ReaderTables* tables_;
    std::unique_ptr<ReaderTables> own_;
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
[[gnu::always_inline]] inline char* scanName(char* p, const char*& local) {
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

// The end of a name that was too long for its element record, found again (rare: off the scan's path).
[[gnu::noinline]] const char* rescanName(const char* p, const char*& local) {
    return scanName(const_cast<char*>(p), local);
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
    // namespaces: resolve the namespaces of the envelope and of the Body's and the Header's children (a
    // server checks them; a response is read whatever they are).
    Reader(std::string_view body, const Limits& limits, const char* what, bool namespaces = false)
        : limits_(limits), what_(what), trackNs_(namespaces) {
        parse(body);
    }

    // The namespace of the envelope (element 0) or of a child of the Body or the Header, as declared
    // ("" for none); nullopt for a prefix never declared. Only when the reader resolves namespaces.
    std::optional<std::string_view> ns(int e) const {
        for (const ElemNs& n : elemNs_)
            if (n.elem == e)
                return n.bound ? std::optional<std::string_view>(std::string_view(base_ + n.uri, n.uriLen))
                               : std::nullopt;
        return std::string_view();
    }

    int header() const { return header_; }
    int body() const { return body_; }

    int firstChild(int e) const { return (at(e).flags & kHasChildren) ? e + 1 : -1; }
    int nextSibling(int e) const { return at(e).next; }
    bool hasId(int e) const { return at(e).flags & kHasId; }
    std::string_view name(int e) const {
        const Elem& el = at(e);
        if (el.nameLen != kLongName)
            return std::string_view(base_ + el.name, el.nameLen);
        const char* local = base_ + el.name;
        const char* end = rescanName(base_ + el.name, local);
        return std::string_view(base_ + el.name, static_cast<std::size_t>(end - (base_ + el.name)));
    }
    [[gnu::always_inline]] std::string_view local(int e) const {
        const Elem& el = at(e);
        if (el.nameLen != kLongName && el.localSkip != kLongName8) [[likely]]
            return std::string_view(base_ + el.name + el.localSkip, el.nameLen - el.localSkip);
        const char* local = base_ + el.name;
        const char* end = rescanName(base_ + el.name, local);
        return std::string_view(local, static_cast<std::size_t>(end - local));
    }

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
            fail("значения вложены глубже " + std::to_string(limits_.maxDepth) + " уровней");
        e = follow(e);
        return ReaderCore::make(this, e, at(e).flags & kNil, depth, where);
    }

    Value decode(int e, Kind kind, const TypeDesc* type, const Where& where, int depth) const {
        return view(e, where, depth).toValue(kind, type);
    }

    // Direct text of an element (the content of an element with an href is not kept: it is read from the
    // target); an element with element children is not a scalar.
    std::string_view text(int e, Kind kind, const Where& where) const {
        const Elem& el = at(e);
        checkScalar(e, kind, where);
        if (el.textLen == 0 || (el.flags & kHasHref))
            return {};
        if (el.more < 0)
            return std::string_view(base_ + el.text, el.textLen);
        scratch_.clear();
        appendText(e, scratch_);
        return scratch_;
    }

    // The same appended to out, without a copy in between.
    void appendText(int e, Kind kind, const Where& where, std::string& out) const {
        const Elem& el = at(e);
        checkScalar(e, kind, where);
        if (el.textLen == 0 || (el.flags & kHasHref))
            return;
        appendText(e, out);
    }

private:
    // An element being scanned: its end tag's name, its last child and its last text piece.
    struct Open {
        const char* name;
        std::size_t nameLen;
        Elem* el;     // null when the element is not kept
        int idx;
        Elem* lastChild;
        int lastPiece;
    };

    // Offsets into the parse buffer; each costs a unit of the budget (but the envelope's and the call's).
    struct NsDecl {
        std::uint32_t depth, prefix, prefixLen, uri, uriLen;
    };
    struct ElemNs {
        std::int32_t elem;
        std::uint32_t uri, uriLen;
        bool bound; // false: a prefix never declared
    };

    const Elem& at(int e) const { return elems_[static_cast<std::size_t>(e)]; }
    std::string_view idOf(const IdEntry& i) const { return std::string_view(base_ + i.id, i.len); }
    [[gnu::always_inline]] static bool less(std::string_view a, std::string_view b) {
        const int c = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
        return c < 0 || (c == 0 && a.size() < b.size());
    }
    std::uint32_t offset(const char* p) const { return static_cast<std::uint32_t>(p - base_); }

    void checkScalar(int e, Kind kind, const Where& where) const {
        if (at(e).flags & kHasChildren) [[unlikely]]
            notScalar(e, kind, where);
    }
    [[noreturn, gnu::noinline]] void notScalar(int e, Kind kind, const Where& where) const {
        fail("неверное значение (" + where.text() + "): ожидалось " + kindText(kind) + ", найден элемент <" +
             std::string(name(firstChild(e))) + ">");
    }

    void appendText(int e, std::string& out) const {
        const Elem& el = at(e);
        out.append(base_ + el.text, el.textLen);
        for (int t = el.more; t >= 0; t = pieces_[static_cast<std::size_t>(t)].next) {
            const TextPiece& p = pieces_[static_cast<std::size_t>(t)];
            out.append(base_ + p.text, p.len);
        }
    }

    [[noreturn]] void tooMany() const {
        fail("ссылки раскрываются более чем в " + std::to_string(limits_.maxResolvedNodes) + " значений");
    }

    // One more unit of working memory (see kBodyBytesPerUnit).
    [[gnu::always_inline]] void spend(std::size_t units) {
        units_ += units;
        if (units_ > budget_) [[unlikely]]
            overBudget();
    }
    [[noreturn, gnu::noinline]] void overBudget() const {
        fail("слишком много элементов (больше " + std::to_string(budget_) + ")");
    }

    void parse(std::string_view body) {
        if (body.size() > limits_.maxBodyBytes || body.size() > std::numeric_limits<std::uint32_t>::max() - kPadding)
            fail("сообщение размером " + std::to_string(body.size()) + " байт больше предела в " +
                 std::to_string(std::min<std::size_t>(limits_.maxBodyBytes,
                                                      std::numeric_limits<std::uint32_t>::max() - kPadding)) +
                 " байт");
        if (trim(body).empty())
            fail("пустое сообщение");
        budget_ = std::min(limits_.maxElements, body.size() / kBodyBytesPerUnit + kFreeUnits);
        // UTF-8 check and the copy for in-place parsing in one pass.
        char* const buffer = buffer_.get(body.size() + kPadding); // zeros after the end stop every loop
        const detail::ScanResult checked = detail::scanUtf8(body, buffer);
        if (!checked.validUtf8 || checked.sawNul) {
            const std::size_t bad = detail::firstInvalidUtf8(body, true);
            if (bad == std::string_view::npos) // the exact check has the last word
                std::memcpy(buffer, body.data(), body.size());
            else
                fail(body[bad] == 0 ? "нулевой байт на смещении " + std::to_string(bad)
                                    : "неверная последовательность UTF-8 на смещении " + std::to_string(bad));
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
            fail("нет корневого элемента документа");
        const int envelope = 0; // the document element comes first
        if (local(envelope) != "Envelope")
            fail("это не сообщение SOAP (корневой элемент <" + std::string(name(envelope)) + ">)");
        for (int c = firstChild(envelope); c >= 0; c = nextSibling(c)) {
            const std::string_view ln = local(c);
            if (ln == "Header" && header_ < 0 && body_ < 0)
                header_ = c;
            else if (ln == "Body" && body_ < 0)
                body_ = c;
        }
        if (body_ < 0)
            fail("в конверте SOAP нет элемента Body");
        indexIds();
    }

    [[noreturn]] void malformed(const char* what, const char* at) const {
        fail(std::string("неправильный XML (") + what + " на смещении " + std::to_string(at - base_) + ")");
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
                malformed("'&' без ссылки за ним", in);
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
                    malformed("неверная ссылка на символ", in);
                if (r.ec != std::errc() || cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
                    fail("ссылка на символ " + quoted(std::string_view(in, static_cast<std::size_t>(semi + 1 - in))) +
                         " называет символ, недопустимый в документе");
                appendUtf8(out, cp);
            } else {
                malformed("неизвестная ссылка на сущность", in);
            }
            in = semi + 1;
        }
        return std::string_view(s, static_cast<std::size_t>(out - s));
    }

    // Text of the open element o. Once the element has children it can only be a record or an array, where
    // white space does not count and the first other text is the error: the rest is not kept.
    [[gnu::always_inline]] void addText(Open& o, std::string_view t) {
        if (t.empty() || !o.el || (o.el->flags & (kHasHref | kHasChildren)) || o.el->textLen != 0) {
            addTextSlow(o, t);
            return;
        }
        o.el->text = offset(t.data());
        o.el->textLen = static_cast<std::uint32_t>(t.size());
    }
    [[gnu::noinline]] void addTextSlow(Open& o, std::string_view t) {
        if (t.empty() || !o.el || (o.el->flags & kHasHref))
            return;
        Elem& el = *o.el;
        if (el.flags & kHasChildren) {
            if ((el.flags & kSolidText) || trim(t).empty())
                return;
            el.flags |= kSolidText;
        }
        if (el.textLen == 0) {
            el.text = offset(t.data());
            el.textLen = static_cast<std::uint32_t>(t.size());
            return;
        }
        spend(1);
        const int piece = static_cast<int>(pieces_.size());
        TextPiece& p = pieces_.append();
        p.text = offset(t.data());
        p.len = static_cast<std::uint32_t>(t.size());
        p.next = -1;
        if (o.lastPiece < 0)
            el.more = piece;
        else
            pieces_[static_cast<std::size_t>(o.lastPiece)].next = piece;
        o.lastPiece = piece;
    }

    static const char* find(const char* from, const char* end, std::string_view what) {
        const std::string_view rest(from, static_cast<std::size_t>(end - from));
        const std::size_t at = rest.find(what);
        return at == std::string_view::npos ? nullptr : from + at;
    }

    // Whether a child named local of the open element parent is kept in the table. Of the envelope's
    // children only the first Header before the Body and the first Body are read; the content of an element
    // with an href is read from its target (the RPC element's, the fault's and the header's children are
    // looked at directly, so only from the fourth level down).
    bool keepChild(const Open* parent, std::size_t depth, std::string_view localName) {
        if (!parent)
            return true;
        if (!parent->el)
            return false;
        if (depth == 2) {
            if (localName == "Body" && !bodySeen_)
                return bodySeen_ = true;
            return localName == "Header" && !bodySeen_ && !headerSeen_ && (headerSeen_ = true);
        }
        return depth < 5 || !(parent->el->flags & kHasHref);
    }

    // One scan over the document: well-formedness, no document type declaration, the depth bound, the
    // element table with its links, text and attributes decoded in place.
    void scan(char* p, char* const end) {
        base_ = p;
        if (end - p >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0)
            p += 3;
        std::vector<Open> open;
        open.reserve(32);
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
                            malformed("текст вне корневого элемента", q);
                } else {
                    addText(open.back(), amp ? unescape(p, stop) : std::string_view(p, static_cast<std::size_t>(stop - p)));
                }
                p = stop;
                continue;
            }
            if (end - p < 2)
                malformed("неожиданный конец документа", p);
            const char c = p[1];
            if (c == '/') {
                if (open.empty())
                    malformed("закрывающий тег без открывающего", p);
                const Open& o = open.back();
                const char* q = p + 2;
                if (static_cast<std::size_t>(end - q) < o.nameLen || !sameBytes(q, o.name, o.nameLen))
                    malformed("закрывающий тег не соответствует открывающему", p);
                q += o.nameLen;
                while (q < end && isSpace(*q))
                    ++q;
                if (q >= end || *q != '>')
                    malformed("закрывающий тег не соответствует открывающему", p);
                p = const_cast<char*>(q) + 1;
                open.pop_back();
                continue;
            }
            if (c == '!') {
                const std::string_view rest(p, static_cast<std::size_t>(end - p));
                if (rest.substr(0, 4) == "<!--") {
                    const char* e = find(p + 4, end, "-->");
                    if (!e)
                        malformed("незакрытый комментарий", p);
                    p = const_cast<char*>(e) + 3;
                } else if (rest.substr(0, 9) == "<![CDATA[") {
                    if (open.empty())
                        malformed("раздел CDATA вне корневого элемента", p);
                    const char* e = find(p + 9, end, "]]>");
                    if (!e)
                        malformed("незакрытый раздел CDATA", p);
                    addText(open.back(), std::string_view(p + 9, static_cast<std::size_t>(e - p - 9)));
                    p = const_cast<char*>(e) + 3;
                } else if (rest.substr(0, 9) == "<!DOCTYPE") {
                    fail("объявления типа документа (DOCTYPE) не принимаются");
                } else {
                    malformed("неизвестная разметка", p);
                }
                continue;
            }
            if (c == '?') { // the XML declaration or a processing instruction: nothing the reader uses
                const char* e = find(p + 2, end, "?>");
                if (!e)
                    malformed("незакрытая инструкция обработки", p);
                p = const_cast<char*>(e) + 2;
                continue;
            }
            // A start tag.
            if (rootSeen && open.empty())
                malformed("второй корневой элемент", p);
            const char* const tagName = p + 1;
            char* q = p + 1;
            if (!nameStart(*q))
                malformed("неверное имя элемента", q);
            const char* local = q;
            q = scanName(q, local);
            const std::size_t depth = open.size() + 1;
            if (depth > static_cast<std::size_t>(limits_.maxDepth))
                fail("элементы вложены глубже " + std::to_string(limits_.maxDepth) + " уровней");
            const std::size_t nameLen = static_cast<std::size_t>(q - p - 1);
            const std::size_t skip = static_cast<std::size_t>(local - (p + 1));
            Open* const parent = open.empty() ? nullptr : &open.back();
            Elem* el = nullptr;
            int idx = -1;
            const bool keep = keepChild(parent, depth, std::string_view(local, nameLen - skip));
            const bool nsHere = trackNs_ && keep && depth <= 3;
            if (nsHere) // declarations of closed siblings end here
                while (!nsDecls_.empty() && nsDecls_.back().depth >= depth)
                    nsDecls_.pop_back();
            if (keep) {
                spend(1);
                idx = static_cast<int>(elems_.size());
                el = &elems_.append();
                el->name = offset(p + 1);
                el->nameLen = nameLen < kLongName ? static_cast<std::uint16_t>(nameLen) : kLongName;
                el->localSkip = skip < kLongName8 ? static_cast<std::uint8_t>(skip) : kLongName8;
                el->flags = 0;
                el->text = 0;
                el->textLen = 0;
                el->next = -1;
                el->more = -1;
                if (parent) {
                    if (parent->lastChild)
                        parent->lastChild->next = idx;
                    else
                        parent->el->flags |= kHasChildren;
                    parent->lastChild = el;
                }
            }
            rootSeen = true;
            bool selfClosed = false;
            for (;;) {
                const char* const spaceFrom = q;
                while (q < end && isSpace(*q))
                    ++q;
                if (q >= end)
                    malformed("неожиданный конец документа", q);
                if (*q == '/') {
                    if (q + 1 >= end || q[1] != '>')
                        malformed("неверный открывающий тег", q);
                    q += 2;
                    selfClosed = true;
                    break;
                }
                if (*q == '>') {
                    ++q;
                    break;
                }
                if (q == spaceFrom || !nameStart(*q))
                    malformed("неверный атрибут", q);
                const char* const an = q;
                const char* alocal = q;
                q = scanName(q, alocal);
                const std::string_view attr(an, static_cast<std::size_t>(q - an));
                const std::string_view attrLocal(alocal, static_cast<std::size_t>(q - alocal));
                while (q < end && isSpace(*q))
                    ++q;
                if (q >= end || *q != '=')
                    malformed("атрибут без значения", q);
                ++q;
                while (q < end && isSpace(*q))
                    ++q;
                if (q >= end || (*q != '"' && *q != '\''))
                    malformed("значение атрибута не в кавычках", q);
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
                        malformed("'<' в значении атрибута", ve);
                    else
                        malformed("незакрытое значение атрибута", q);
                }
                q = ve + 1;
                auto value = [&] { return amp ? unescape(vs, ve) : std::string_view(vs, static_cast<std::size_t>(ve - vs)); };
                if (!el) {
                    if (amp)
                        value(); // not kept, but its references must be sound
                } else if (attr == "href") {
                    const std::string_view v = value();
                    el->text = offset(v.data());
                    el->textLen = static_cast<std::uint32_t>(v.size());
                    el->flags |= kHasHref;
                } else if (attr == "id") {
                    spend(2);
                    const std::string_view v = value();
                    IdEntry& i = idTable_.append();
                    i.id = offset(v.data());
                    i.len = static_cast<std::uint32_t>(v.size());
                    i.elem = idx;
                    i.state = 0;
                    i.size = 0;
                    el->flags |= kHasId;
                } else if (nsHere && (attr == "xmlns" || attr.substr(0, 6) == "xmlns:")) {
                    spend(1);
                    const std::string_view uri = value();
                    nsDecls_.push_back({static_cast<std::uint32_t>(depth), offset(attrLocal.data()),
                                        static_cast<std::uint32_t>(attr.size() > 6 ? attrLocal.size() : 0),
                                        offset(uri.data()), static_cast<std::uint32_t>(uri.size())});
                } else if (attrLocal == "nil") {
                    const std::string_view v = trim(value());
                    el->flags = static_cast<std::uint8_t>((el->flags & ~kNil) | ((v == "true" || v == "1") ? kNil : 0));
                } else if (amp) {
                    value(); // unused, but its references must be sound
                }
            }
            p = q;
            // The namespaces a server checks: the envelope's, the call element's (the Body's first child
            // without an id) and the Header entries'.
            if (nsHere && depth != 2 && (depth == 1 || (this->local(parent->idx) == "Header" && (spend(1), true)) ||
                                         (!callNsSeen_ && !(el->flags & kHasId) && (callNsSeen_ = true)))) {
                const std::string_view prefix(tagName, skip > 0 ? skip - 1 : 0);
                ElemNs n{idx, 0, 0, prefix.empty()};
                for (auto d = nsDecls_.rbegin(); d != nsDecls_.rend(); ++d)
                    if (std::string_view(base_ + d->prefix, d->prefixLen) == prefix) {
                        n.uri = d->uri;
                        n.uriLen = d->uriLen;
                        n.bound = true;
                        break;
                    }
                elemNs_.push_back(n);
            }
            if (!selfClosed)
                open.push_back(Open{tagName, nameLen, el, idx, nullptr, -1});
        }
        if (!open.empty())
            malformed("неожиданный конец документа", end);
    }

    // The id table sorted for look-ups, in a vector of its exact size.
    void indexIds() {
        if (idTable_.empty())
            return;
        ids_.reserve(idTable_.size());
        for (std::size_t i = 0; i < idTable_.size(); ++i)
            ids_.push_back(idTable_[i]);
        idTable_.reset(ReaderTables::kKeptChunks);
        std::sort(ids_.begin(), ids_.end(), [this](const IdEntry& a, const IdEntry& b) { return less(idOf(a), idOf(b)); });
        for (std::size_t i = 1; i < ids_.size(); ++i)
            if (idOf(ids_[i]) == idOf(ids_[i - 1]))
                fail("идентификатор " + quoted(idOf(ids_[i])) + " задан дважды");
    }

    std::string_view href(int e) const { return std::string_view(base_ + at(e).text, at(e).textLen); }

    IdEntry& target(std::string_view h) const {
        if (h.empty() || h.front() != '#')
            fail("ссылка href " + quoted(h) + " не начинается с '#'");
        const std::string_view id = h.substr(1);
        auto it = std::lower_bound(ids_.begin(), ids_.end(), id,
                                   [this](const IdEntry& e, std::string_view v) { return less(idOf(e), v); });
        if (it == ids_.end() || idOf(*it) != id)
            fail("ссылка href " + quoted(h) + " не указывает ни на один элемент");
        return const_cast<IdEntry&>(*it);
    }

    // The element a value is read from: itself, or the element its href chain ends at (checked already).
    int follow(int e) const {
        for (int hops = 0; at(e).flags & kHasHref; ++hops) {
            if (hops > limits_.maxDepth)
                fail("слишком длинная цепочка ссылок href");
            e = target(href(e)).elem;
        }
        return e;
    }

    // Number of values below e with every href expanded; sizes of referenced elements are memoised, so a
    // chain of double references costs its length, not its expansion.
    std::size_t expand(int e, int depth) {
        if (depth > limits_.maxDepth)
            fail("ссылки вложены глубже " + std::to_string(limits_.maxDepth) + " уровней");
        if (at(e).flags & kHasHref) {
            IdEntry& t = target(href(e));
            if (t.state == 1)
                fail("ссылка href " + quoted(href(e)) + " входит в цикл ссылок");
            if (t.state == 0) {
                t.state = 1;
                t.size = expand(t.elem, depth + 1);
                t.state = 2;
            }
            return static_cast<std::size_t>(t.size);
        }
        std::size_t count = 1;
        for (int c = firstChild(e); c >= 0; c = nextSibling(c)) {
            count += expand(c, depth + 1);
            if (count > limits_.maxResolvedNodes)
                tooMany();
        }
        return count;
    }

    // Text beside the members of a record or the items of an array is an error; whitespace is not.
    void refuseText(int e, const char* wanted, const Where& where) const {
        const Elem& el = at(e);
        if (el.textLen == 0)
            return;
        auto check = [&](std::string_view t) {
            if (!trim(t).empty())
                fail("неверное значение (" + where.text() + "): ожидалось " + wanted + ", найден текст " + quoted(t));
        };
        check(std::string_view(base_ + el.text, el.textLen));
        for (int t = el.more; t >= 0; t = pieces_[static_cast<std::size_t>(t)].next)
            check(std::string_view(base_ + pieces_[static_cast<std::size_t>(t)].text, pieces_[static_cast<std::size_t>(t)].len));
    }

public:
    // Calls onField(i, view) for each field of type that element e holds, in field order (the last member
    // when one is repeated; unknown members are ignored).
    template <class F>
    void recordFields(int e, const TypeDesc* type, const Where& where, int depth, F&& onField) const {
        if (!type)
            fail("описание (" + where.text() + ") не называет тип записи");
        refuseText(e, kindText(Kind::Record), where);
        const std::size_t nf = type->fields.size();
        // Which element holds each field; fields usually come in description order.
        int small[64];
        std::vector<int> large;
        int* const source = nf <= 64 ? small : (large.resize(nf), large.data());
        std::fill(source, source + nf, -1);
        std::size_t guess = 0;
        for (int c = firstChild(e); c >= 0; c = nextSibling(c)) {
            const std::string_view ln = local(c);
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
            fail("описание (" + where.text() + ") не называет тип массива");
        refuseText(e, kindText(Kind::Array), where);
        for (int c = firstChild(e); c >= 0; c = nextSibling(c))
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
            fail("неверное значение (" + where.text() + "): " + quoted(raw) + " не является 32-битным целым числом");
        return v;
    }

    // Prices and amounts: only finite numbers. The schema's INF and NaN (and from_chars's other spellings of
    // them, and overflowing exponents) are bad input, not values.
    double parseDouble(std::string_view raw, const Where& where) const {
        std::string_view s = trim(raw);
        if (!s.empty() && s.front() == '+')
            s.remove_prefix(1);
        double v = 0;
        const auto r = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
        if (s.empty() || r.ptr != s.data() + s.size() || (r.ec != std::errc() && r.ec != std::errc::result_out_of_range))
            fail("неверное значение (" + where.text() + "): " + quoted(raw) + " не является числом");
        if (r.ec == std::errc::result_out_of_range) {
            // from_chars leaves v alone on out-of-range: too small is zero, too large is not finite.
            const std::size_t e = s.find_first_of("eE");
            if (e != std::string_view::npos && e + 1 < s.size() && s[e + 1] == '-')
                return s.front() == '-' ? -0.0 : 0.0;
            v = std::numeric_limits<double>::infinity();
        }
        if (!std::isfinite(v))
            fail("неверное значение (" + where.text() + "): " + quoted(raw) + " не является конечным числом");
        return v;
    }

    bool parseBool(std::string_view raw, const Where& where) const {
        const std::string_view s = trim(raw);
        if (s == "true" || s == "1")
            return true;
        if (s == "false" || s == "0")
            return false;
        fail("неверное значение (" + where.text() + "): " + quoted(raw) +
             " не является логическим значением (true, false, 1 или 0)");
    }

private:
    const Limits& limits_;
    const char* what_;
    ParseBuffer buffer_; // the element table points into it
    const char* base_ = nullptr;
    TablesLease tables_;
    ChunkedTable<Elem>& elems_ = (*tables_).elems;
    ChunkedTable<TextPiece>& pieces_ = (*tables_).pieces;
    ChunkedTable<IdEntry>& idTable_ = (*tables_).idTable; // while scanning
    std::vector<IdEntry>& ids_ = (*tables_).ids;          // sorted by id
    int header_ = -1, body_ = -1;
    bool headerSeen_ = false, bodySeen_ = false;
    std::size_t budget_ = 0, units_ = 0;
    std::size_t resolved_ = 0;
    mutable std::string scratch_;
    bool trackNs_ = false, callNsSeen_ = false;
    std::vector<NsDecl> nsDecls_; // in scope, levels 1 to 3
    std::vector<ElemNs> elemNs_;
};

// The interface's header record in the Header, when there is one.
int findHeader(const Reader& r, const InterfaceDesc& iface) {
    if (!iface.header || r.header() < 0)
        return -1;
    for (int c = r.firstChild(r.header()); c >= 0; c = r.nextSibling(c))
        if (r.local(c) == iface.header->name)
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

// The first child of e with local name ln, or -1.
int childNamed(const Reader& r, int e, std::string_view ln) {
    for (int c = r.firstChild(e); c >= 0; c = r.nextSibling(c))
        if (r.local(c) == ln)
            return c;
    return -1;
}

// A SOAP 1.1 fault (faultcode, faultstring) or a SOAP 1.2 one (Code/Value, the first Reason/Text).
[[noreturn]] void raiseFault(const Reader& r, int fault) {
    std::string code, text;
    for (int c = r.firstChild(fault); c >= 0; c = r.nextSibling(c)) {
        const std::string_view ln = r.local(c);
        if (ln == "faultcode")
            code = std::string(trim(r.text(c, Kind::String, Where{"faultcode"})));
        else if (ln == "faultstring")
            text = std::string(r.text(c, Kind::String, Where{"faultstring"}));
        else if (ln == "Code") {
            if (const int v = childNamed(r, c, "Value"); v >= 0)
                code = std::string(trim(r.text(v, Kind::String, Where{"Code/Value"})));
        } else if (ln == "Reason") {
            if (const int t = childNamed(r, c, "Text"); t >= 0)
                text = std::string(trim(r.text(t, Kind::String, Where{"Reason/Text"})));
        }
        // detail and faultactor (Detail, Node, Role) carry nothing the caller shows
    }
    throw RemoteError(std::move(code), text);
}

// Parameters of the RPC element matched by name (unknown ones are ignored): onParam(i, view) for each one
// present in parameter order, then onResult(view) when the return value is present. The return value is the
// element named "return" or else, as SOAP 1.1 RPC has it, the response's first accessor whatever its name
// (<result>, <GetServerDateTimeReturn>), unless that one is named as a parameter.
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
    const bool wantReturn = response && op.hasReturn;
    const int first = r.firstChild(rpc);
    bool firstIsParam = false;
    for (int c = first; c >= 0; c = r.nextSibling(c)) {
        const std::string_view ln = r.local(c);
        if (wantReturn && ln == "return") {
            result = c;
            continue;
        }
        for (std::size_t i = 0; i < n; ++i)
            if (op.params[i].name == ln) {
                if (op.params[i].dir != skipped)
                    source[i] = c;
                firstIsParam = firstIsParam || c == first;
                break;
            }
    }
    if (wantReturn && result < 0 && first >= 0 && !firstIsParam)
        result = first;
    for (std::size_t i = 0; i < n; ++i)
        if (source[i] >= 0)
            onParam(i, r.view(source[i], Where{op.params[i].name}, 1));
    if (result >= 0)
        onResult(r.view(result, Where{r.local(result)}, 1));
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

namespace {

constexpr std::string_view kSoap11Envelope = "http://schemas.xmlsoap.org/soap/envelope/";

std::string nsText(std::optional<std::string_view> ns) {
    if (!ns)
        return "необъявленном пространстве имён";
    if (ns->empty())
        return "пустом пространстве имён";
    return "пространстве имён " + quoted(*ns);
}

// A server is as strict as the real ones: a SOAP 1.1 envelope, the call element in the interface's
// namespace, the header record in its own.
void checkRequestNamespaces(const Reader& r, const InterfaceDesc& iface, int rpc) {
    if (const auto env = r.ns(0); env != kSoap11Envelope)
        throw VersionMismatchError("Неверный запрос SOAP: конверт в " + nsText(env) + ", а не SOAP 1.1 (" +
                                   quoted(kSoap11Envelope) + ")");
    if (const auto call = r.ns(rpc); call != iface.ns)
        r.fail("операция " + quoted(r.local(rpc)) + " в " + nsText(call) + ", а не " + quoted(iface.ns));
    if (!iface.header || r.header() < 0)
        return;
    for (int c = r.firstChild(r.header()); c >= 0; c = r.nextSibling(c))
        if (r.local(c) == iface.header->name) {
            if (const auto h = r.ns(c); h != iface.header->ns)
                r.fail("заголовок " + quoted(r.local(c)) + " в " + nsText(h) + ", а не " + quoted(iface.header->ns));
        }
}

} // namespace

Message decodeRequest(const InterfaceDesc& iface, std::string_view body, std::string_view soapAction,
                      const Limits& limits) {
    Reader r(body, limits, "Неверный запрос SOAP", /*namespaces*/ true);
    int rpc = -1;
    for (int c = r.firstChild(r.body()); c >= 0; c = r.nextSibling(c))
        if (!r.hasId(c)) {
            rpc = c;
            break;
        }
    if (rpc < 0) {
        if (r.ns(0) != kSoap11Envelope)
            checkRequestNamespaces(r, iface, rpc);
        r.fail("в Body нет операции");
    }
    checkRequestNamespaces(r, iface, rpc);
    const std::string_view name = r.local(rpc);
    const OperationDesc* op = iface.find(name);
    if (!op)
        r.fail("неизвестная операция " + quoted(name));
    const std::string_view action = stripQuotes(soapAction);
    if (!action.empty() && action != iface.soapAction(*op))
        r.fail("SOAPAction " + quoted(action) + " не называет операцию " + quoted(name));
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
    for (int c = r.firstChild(r.body()); c >= 0; c = r.nextSibling(c)) {
        const std::string_view ln = r.local(c);
        if (ln == "Fault")
            raiseFault(r, c);
        if (rpc < 0 && ln.size() == nameSize + 8 && ln.substr(0, nameSize) == op.name &&
            ln.substr(nameSize) == "Response")
            rpc = c;
    }
    if (rpc < 0)
        r.fail("в Body нет элемента <" + std::string(op.name) + "Response>");
    return rpc;
}

} // namespace

Message decodeResponse(const InterfaceDesc& iface, const OperationDesc& op, std::string_view body,
                       const Limits& limits) {
    Reader r(body, limits, "Неверный ответ сервера");
    const int rpc = findResponse(r, op);
    std::optional<Value> header = readHeader(r, iface);
    Message m = readMessage(r, rpc, op, true);
    m.header = std::move(header);
    return m;
}

void decodeResponse(const InterfaceDesc& iface, const OperationDesc& op, std::string_view body, ResponseSink& sink,
                    const Limits& limits) {
    Reader r(body, limits, "Неверный ответ сервера");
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
    out.clear();
    r.appendText(elem_, Kind::String, Where{name_, owner_}, out);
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
