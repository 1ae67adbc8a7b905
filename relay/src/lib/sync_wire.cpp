#include "sync_wire.hpp"

#include "limits.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace tavro::relay {

namespace {

constexpr int kMaxDepth = 128;

struct Failure {
    DecodeFailureKind kind;
    std::string message;
    const char* at;
    std::string path;
};

struct NumberToken {
    std::string_view text;
    bool integer = true;
    bool negative = false;
    bool fitsU64 = true;
    std::uint64_t magnitude = 0;
};

class Parser {
public:
    explicit Parser(std::string_view body) : begin_(body.data()), p_(body.data()), end_(body.data() + body.size()) {}

    SyncRequest request()
    {
        skipWs();
        if (p_ == end_)
            syntax("EOF while parsing a value");
        SyncRequest r;
        if (*p_ == '{') {
            ++p_;
            bool seen[4] = {};
            static constexpr std::string_view names[] = {"space", "deviceId", "since", "changes"};
            objectMembers([&](std::string_view name) {
                auto it = std::find(std::begin(names), std::end(names), name);
                if (it == std::end(names))
                    return false;
                auto i = it - std::begin(names);
                if (seen[i])
                    data("duplicate field `" + std::string(name) + "`");
                seen[i] = true;
                switch (i) {
                case 0: r.space = string("a string"); break;
                case 1: r.deviceId = string("a string"); break;
                case 2: r.since = i64(); break;
                default: r.changes = changeList(); break;
                }
                return true;
            });
            for (int i = 0; i < 3; ++i)
                if (!seen[i])
                    data("missing field `" + std::string(names[i]) + "`");
        } else if (*p_ == '[') {
            ++p_;
            const char* expected = "struct SyncRequest with 4 elements";
            if (!nextElement(true))
                invalidLength(0, expected);
            r.space = string("a string");
            if (!nextElement(false))
                invalidLength(1, expected);
            r.deviceId = string("a string");
            if (!nextElement(false))
                invalidLength(2, expected);
            r.since = i64();
            if (nextElement(false)) {
                r.changes = changeList();
                endOfArray();
            }
        } else {
            typeError("struct SyncRequest");
        }
        return r;
    }

private:
    // --- failures
    [[noreturn]] void syntax(std::string message) { throw Failure{DecodeFailureKind::Syntax, std::move(message), p_, {}}; }
    [[noreturn]] void data(std::string message) { throw Failure{DecodeFailureKind::Data, std::move(message), p_, path()}; }
    [[noreturn]] void invalidLength(int found, const char* expected)
    {
        data("invalid length " + std::to_string(found) + ", expected " + expected);
    }
    // Consumes a scalar to name it, as the reader saw it.
    [[noreturn]] void typeError(const std::string& expected)
    {
        skipWs();
        if (p_ == end_)
            syntax("EOF while parsing a value");
        std::string found;
        switch (*p_) {
        case '{': ++p_; found = "map"; break;
        case '[': ++p_; found = "sequence"; break;
        case '"': found = "string \"" + rawString() + "\""; break;
        case 't': literal("true"); found = "boolean `true`"; break;
        case 'f': literal("false"); found = "boolean `false`"; break;
        case 'n': literal("null"); found = "null"; break;
        default: {
            auto n = number();
            if (n.integer && (n.negative ? n.fitsU64 && n.magnitude <= (std::uint64_t{1} << 63) : n.fitsU64))
                found = "integer `" + std::string(n.text) + "`";
            else
                found = "floating point `" + std::string(n.text) + "`";
        }
        }
        data("invalid type: " + found + ", expected " + expected);
    }

    // --- lexing
    void skipWs()
    {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r'))
            ++p_;
    }
    void literal(std::string_view word)
    {
        for (char c : word) {
            if (p_ == end_)
                syntax("EOF while parsing a value");
            if (*p_ != c)
                syntax("expected ident");
            ++p_;
        }
    }

    NumberToken number()
    {
        NumberToken n;
        const char* start = p_;
        if (p_ != end_ && *p_ == '-') {
            n.negative = true;
            ++p_;
        }
        if (p_ == end_)
            syntax("EOF while parsing a value");
        if (*p_ == '0') {
            ++p_;
            if (p_ != end_ && *p_ >= '0' && *p_ <= '9')
                syntax("invalid number");
        } else if (*p_ >= '1' && *p_ <= '9') {
            while (p_ != end_ && *p_ >= '0' && *p_ <= '9') {
                unsigned d = static_cast<unsigned>(*p_ - '0');
                if (n.magnitude > (UINT64_MAX - d) / 10)
                    n.fitsU64 = false;
                else
                    n.magnitude = n.magnitude * 10 + d;
                ++p_;
            }
        } else {
            syntax(n.negative ? "invalid number" : "expected value");
        }
        if (p_ != end_ && *p_ == '.') {
            n.integer = false;
            ++p_;
            if (p_ == end_ || *p_ < '0' || *p_ > '9')
                syntax(p_ == end_ ? "EOF while parsing a value" : "invalid number");
            while (p_ != end_ && *p_ >= '0' && *p_ <= '9')
                ++p_;
        }
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            n.integer = false;
            ++p_;
            if (p_ != end_ && (*p_ == '+' || *p_ == '-'))
                ++p_;
            if (p_ == end_ || *p_ < '0' || *p_ > '9')
                syntax(p_ == end_ ? "EOF while parsing a value" : "invalid number");
            while (p_ != end_ && *p_ >= '0' && *p_ <= '9')
                ++p_;
        }
        n.text = std::string_view(start, static_cast<std::size_t>(p_ - start));
        return n;
    }

    static void appendUtf8(std::string& out, std::uint32_t cp)
    {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    std::uint32_t hex4()
    {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            if (p_ == end_)
                syntax("EOF while parsing a string");
            char c = *p_;
            unsigned d;
            if (c >= '0' && c <= '9')
                d = static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f')
                d = static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                d = static_cast<unsigned>(c - 'A' + 10);
            else
                syntax("invalid escape");
            v = v * 16 + d;
            ++p_;
        }
        return v;
    }

    // At the opening quotation mark; returns the unescaped UTF-8 text.
    std::string rawString()
    {
        ++p_;
        std::string out;
        for (;;) {
            const char* run = p_;
            while (p_ != end_ && *p_ != '"' && *p_ != '\\' && static_cast<unsigned char>(*p_) >= 0x20 &&
                   static_cast<unsigned char>(*p_) < 0x80)
                ++p_;
            out.append(run, p_);
            if (p_ == end_)
                syntax("EOF while parsing a string");
            auto c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                ++p_;
                return out;
            }
            if (c < 0x20)
                syntax("control character (\\u0000-\\u001F) found while parsing a string");
            if (c >= 0x80) {
                utf8Sequence(out);
                continue;
            }
            ++p_; // backslash
            if (p_ == end_)
                syntax("EOF while parsing a string");
            char e = *p_++;
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                std::uint32_t cp = hex4();
                if (cp >= 0xDC00 && cp <= 0xDFFF)
                    syntax("lone leading surrogate in hex escape");
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u')
                        syntax("lone leading surrogate in hex escape");
                    p_ += 2;
                    std::uint32_t low = hex4();
                    if (low < 0xDC00 || low > 0xDFFF)
                        syntax("lone leading surrogate in hex escape");
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                }
                appendUtf8(out, cp);
                break;
            }
            default:
                --p_;
                syntax("invalid escape");
            }
        }
    }

    void utf8Sequence(std::string& out)
    {
        const int length = utf8SequenceLength(reinterpret_cast<const unsigned char*>(p_),
                                              reinterpret_cast<const unsigned char*>(end_));
        if (length == 0)
            syntax("invalid unicode code point");
        out.append(p_, p_ + length);
        p_ += length;
    }

    void skipValue(int depth)
    {
        if (depth > kMaxDepth)
            syntax("recursion limit exceeded");
        skipWs();
        if (p_ == end_)
            syntax("EOF while parsing a value");
        switch (*p_) {
        case '"': rawString(); return;
        case 't': literal("true"); return;
        case 'f': literal("false"); return;
        case 'n': literal("null"); return;
        case '{':
            ++p_;
            objectMembers([&](std::string_view) { return false; }, depth);
            return;
        case '[':
            ++p_;
            for (bool first = true; nextElement(first); first = false)
                skipValue(depth + 1);
            return;
        default: number(); return;
        }
    }

    // After "{": reads members up to the closing brace. `member` reads the value of a known
    // name and returns true, or returns false to have it skipped.
    template <typename Member>
    void objectMembers(Member&& member, int depth = 0)
    {
        skipWs();
        if (p_ == end_)
            syntax("EOF while parsing an object");
        if (*p_ == '}') {
            ++p_;
            return;
        }
        for (;;) {
            skipWs();
            if (p_ == end_)
                syntax("EOF while parsing an object");
            if (*p_ != '"')
                syntax(*p_ == '}' ? "trailing comma" : "key must be a string");
            std::string name = rawString();
            skipWs();
            if (p_ == end_)
                syntax("EOF while parsing an object");
            if (*p_ != ':')
                syntax("expected `:`");
            ++p_;
            if (!member(name))
                skipValue(depth + 1);
            skipWs();
            if (p_ == end_)
                syntax("EOF while parsing an object");
            if (*p_ == ',') {
                ++p_;
                continue;
            }
            if (*p_ == '}') {
                ++p_;
                return;
            }
            syntax("expected `,` or `}`");
        }
    }

    // Inside an array: true when another element follows (its separator consumed); false after
    // consuming the closing bracket.
    bool nextElement(bool first)
    {
        skipWs();
        if (p_ == end_)
            syntax("EOF while parsing a list");
        if (*p_ == ']') {
            ++p_;
            return false;
        }
        if (!first) {
            if (*p_ != ',')
                syntax("expected `,` or `]`");
            ++p_;
            skipWs();
            if (p_ != end_ && *p_ == ']')
                syntax("trailing comma");
        }
        return true;
    }

    void endOfArray()
    {
        skipWs();
        if (p_ == end_)
            syntax("EOF while parsing a list");
        if (*p_ != ']')
            syntax("trailing characters");
        ++p_;
    }

    // --- typed values
    std::string string(const char* expected)
    {
        skipWs();
        if (p_ != end_ && *p_ == '"')
            return rawString();
        typeError(expected);
    }

    std::optional<std::string> optionalString()
    {
        skipWs();
        if (p_ != end_ && *p_ == 'n') {
            literal("null");
            return std::nullopt;
        }
        return string("a string");
    }

    bool boolean()
    {
        skipWs();
        if (p_ != end_ && *p_ == 't') {
            literal("true");
            return true;
        }
        if (p_ != end_ && *p_ == 'f') {
            literal("false");
            return false;
        }
        typeError("a boolean");
    }

    std::int64_t i64()
    {
        skipWs();
        if (p_ == end_ || !(*p_ == '-' || (*p_ >= '0' && *p_ <= '9')))
            typeError("i64");
        const char* start = p_;
        auto n = number();
        if (!n.integer || (n.negative && (!n.fitsU64 || n.magnitude > (std::uint64_t{1} << 63)))) {
            p_ = start;
            typeError("i64");
        }
        if (n.negative)
            return n.magnitude == (std::uint64_t{1} << 63) ? INT64_MIN : -static_cast<std::int64_t>(n.magnitude);
        if (!n.fitsU64 || n.magnitude > static_cast<std::uint64_t>(INT64_MAX))
            data("invalid value: integer `" + std::string(n.text) + "`, expected i64");
        return static_cast<std::int64_t>(n.magnitude);
    }

    std::vector<ChangeRow> changeList()
    {
        place_ = Place::Changes;
        skipWs();
        if (p_ == end_ || *p_ != '[')
            typeError("a sequence");
        ++p_;
        std::vector<ChangeRow> rows;
        for (std::size_t i = 0; nextElement(i == 0); ++i) {
            place_ = Place::Element;
            element_ = i;
            rows.push_back(changeRow());
        }
        place_ = Place::Top;
        return rows;
    }

    static constexpr std::string_view kChangeMembers[] = {"entity", "key", "payload", "updatedAt", "deleted", "deviceId"};

    ChangeRow changeRow()
    {
        static constexpr auto& names = kChangeMembers;
        ChangeRow row;
        auto readMember = [&](std::size_t i) {
            place_ = Place::Member;
            member_ = i;
            switch (i) {
            case 0: row.entity = string("a string"); break;
            case 1: row.key = string("a string"); break;
            case 2: row.payload = optionalString(); break;
            case 3: row.updatedAt = i64(); break;
            case 4: row.deleted = boolean(); break;
            default: row.deviceId = string("a string"); break;
            }
            place_ = Place::Element;
        };
        skipWs();
        if (p_ != end_ && *p_ == '{') {
            ++p_;
            bool seen[6] = {};
            objectMembers([&](std::string_view name) {
                auto it = std::find(std::begin(names), std::end(names), name);
                if (it == std::end(names))
                    return false;
                auto i = static_cast<std::size_t>(it - std::begin(names));
                if (seen[i])
                    data("duplicate field `" + std::string(name) + "`");
                seen[i] = true;
                readMember(i);
                return true;
            });
            for (std::size_t i = 0; i < 6; ++i)
                if (!seen[i] && i != 2)
                    data("missing field `" + std::string(names[i]) + "`");
        } else if (p_ != end_ && *p_ == '[') {
            ++p_;
            for (std::size_t i = 0; i < 6; ++i) {
                if (!nextElement(i == 0))
                    invalidLength(static_cast<int>(i), "struct ChangeRow with 6 elements");
                readMember(i);
            }
            endOfArray();
        } else {
            typeError("struct ChangeRow");
        }
        return row;
    }

    // Where in the request the reader is, for a failure's text; kept as numbers and put into words only when a
    // failure is reported, as building the path of every member cost more than reading the member.
    enum class Place { Top, Changes, Element, Member };
    std::string path() const
    {
        switch (place_) {
        case Place::Top: return {};
        case Place::Changes: return "changes";
        case Place::Element: return "changes[" + std::to_string(element_) + "]";
        case Place::Member: return "changes[" + std::to_string(element_) + "]." + std::string(kChangeMembers[member_]);
        }
        return {};
    }

    const char* begin_;
    const char* p_;
    const char* end_;
    Place place_ = Place::Top;
    std::size_t element_ = 0;
    std::size_t member_ = 0;

public:
    std::string position(const char* at) const
    {
        std::size_t line = 1;
        const char* lineStart = begin_;
        for (const char* q = begin_; q < at; ++q)
            if (*q == '\n') {
                ++line;
                lineStart = q + 1;
            }
        return " at line " + std::to_string(line) + " column " + std::to_string(at - lineStart);
    }
};

// True when one of the 8 bytes is below 0x20, a quotation mark or a backslash.
inline bool needsEscape(std::uint64_t w)
{
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    constexpr std::uint64_t highs = 0x8080808080808080ull;
    auto hasZero = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
    return ((w - ones * 0x20) & ~w & highs) | hasZero(w ^ (ones * '"')) | hasZero(w ^ (ones * '\\'));
}

void appendString(std::string& out, std::string_view text)
{
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    const char* run = text.data();
    const char* end = text.data() + text.size();
    for (const char* q = run; q != end; ++q) {
        // Payloads are mostly plain text: skip eight clean bytes at a time.
        while (end - q >= 8) {
            std::uint64_t w;
            std::memcpy(&w, q, 8);
            if (needsEscape(w))
                break;
            q += 8;
        }
        if (q == end)
            break;
        auto c = static_cast<unsigned char>(*q);
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        out.append(run, q);
        run = q + 1;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    out.append(run, end);
    out += '"';
}

// The length appendString writes for `text`, quotation marks included.
std::size_t quotedSize(std::string_view text)
{
    std::size_t size = text.size() + 2;
    const char* q = text.data();
    const char* end = text.data() + text.size();
    while (q != end) {
        if (end - q >= 8) {
            std::uint64_t w;
            std::memcpy(&w, q, 8);
            if (!needsEscape(w)) {
                q += 8;
                continue;
            }
        }
        auto c = static_cast<unsigned char>(*q++);
        if (c == '"' || c == '\\' || c == '\b' || c == '\t' || c == '\n' || c == '\f' || c == '\r')
            size += 1;
        else if (c < 0x20)
            size += 5;
    }
    return size;
}

std::size_t intSize(std::int64_t v)
{
    char buf[24];
    return static_cast<std::size_t>(std::to_chars(buf, buf + sizeof buf, v).ptr - buf);
}

// The parts of a change's compact form around its values, shared by the writer and the size.
constexpr std::string_view kRowEntity = "{\"entity\":";
constexpr std::string_view kRowKey = ",\"key\":";
constexpr std::string_view kRowPayload = ",\"payload\":";
constexpr std::string_view kRowNull = "null";
constexpr std::string_view kRowUpdatedAt = ",\"updatedAt\":";
constexpr std::string_view kRowDeleted = ",\"deleted\":true";
constexpr std::string_view kRowKept = ",\"deleted\":false";
constexpr std::string_view kRowDeviceId = ",\"deviceId\":";
constexpr std::string_view kRowEnd = "}";

void appendInt(std::string& out, std::int64_t v)
{
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

bool isToken(std::string_view s)
{
    if (s.empty())
        return false;
    for (char c : s) {
        auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7F || std::string_view("()<>@,;:\\\"/[]?={}").find(c) != std::string_view::npos)
            return false;
    }
    return true;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

std::string_view trimOws(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

} // namespace

std::variant<SyncRequest, DecodeFailure> decodeSyncRequestJson(std::string_view body)
{
    Parser parser(body);
    try {
        return parser.request();
    } catch (Failure& f) {
        std::string description = f.path.empty() ? f.message : f.path + ": " + f.message;
        return DecodeFailure{f.kind, description + parser.position(f.at)};
    }
}

void appendChangeRow(std::string& out, const ChangeRowView& row)
{
    out += kRowEntity;
    appendString(out, row.entity);
    out += kRowKey;
    appendString(out, row.key);
    out += kRowPayload;
    if (row.payload)
        appendString(out, *row.payload);
    else
        out += kRowNull;
    out += kRowUpdatedAt;
    appendInt(out, row.updatedAt);
    out += row.deleted ? kRowDeleted : kRowKept;
    out += kRowDeviceId;
    appendString(out, row.deviceId);
    out += kRowEnd;
}

std::size_t encodedChangeRowSize(const ChangeRow& row)
{
    return kRowEntity.size() + quotedSize(row.entity) + kRowKey.size() + quotedSize(row.key) + kRowPayload.size() +
           (row.payload ? quotedSize(*row.payload) : kRowNull.size()) + kRowUpdatedAt.size() + intSize(row.updatedAt) +
           (row.deleted ? kRowDeleted : kRowKept).size() + kRowDeviceId.size() + quotedSize(row.deviceId) + kRowEnd.size();
}

void appendChangeRow(std::string& out, const ChangeRow& row)
{
    std::optional<std::string_view> payload;
    if (row.payload)
        payload = *row.payload;
    appendChangeRow(out, ChangeRowView{row.entity, row.key, payload, row.updatedAt, row.deleted, row.deviceId});
}

std::string encodeChangeRow(const ChangeRow& row)
{
    std::string out;
    out.reserve(128 + row.key.size() + (row.payload ? row.payload->size() : 0));
    appendChangeRow(out, row);
    return out;
}

std::string encodeSyncResponse(const SyncResponse& response)
{
    std::string out = "{\"cursor\":";
    appendInt(out, response.cursor);
    out += ",\"changes\":[";
    for (std::size_t i = 0; i < response.changes.size(); ++i) {
        if (i)
            out += ',';
        appendChangeRow(out, response.changes[i]);
    }
    out += response.hasMore ? "],\"hasMore\":true}" : "],\"hasMore\":false}";
    return out;
}

std::string encodePageReply(const EncodedPage& page)
{
    std::string out;
    out.reserve(page.rows.size() + 64);
    out += "{\"cursor\":";
    appendInt(out, page.cursor);
    out += ",\"changes\":[";
    out += page.rows;
    out += page.hasMore ? "],\"hasMore\":true}" : "],\"hasMore\":false}";
    return out;
}

std::string encodePageReply(EncodedPage&& page)
{
    std::string head = "{\"cursor\":";
    appendInt(head, page.cursor);
    head += ",\"changes\":[";
    std::string out = std::move(page.rows);
    out.insert(0, head);
    out += page.hasMore ? "],\"hasMore\":true}" : "],\"hasMore\":false}";
    return out;
}

std::string encodeErrorBody(std::string_view code)
{
    std::string out = "{\"error\":";
    appendString(out, code);
    out += '}';
    return out;
}

bool isJsonContentType(std::string_view value)
{
    for (char c : value) {
        auto u = static_cast<unsigned char>(c);
        if (!(u == '\t' || (u >= 0x20 && u <= 0x7E)))
            return false;
    }
    std::string_view essence = trimOws(value.substr(0, value.find(';')));
    auto slash = essence.find('/');
    if (slash == std::string_view::npos)
        return false;
    std::string_view type = essence.substr(0, slash);
    std::string_view subtype = essence.substr(slash + 1);
    if (!isToken(type) || !isToken(subtype) || !equalsIgnoreCase(type, "application"))
        return false;
    if (equalsIgnoreCase(subtype, "json"))
        return true;
    return subtype.size() > 5 && equalsIgnoreCase(subtype.substr(subtype.size() - 5), "+json");
}

} // namespace tavro::relay
