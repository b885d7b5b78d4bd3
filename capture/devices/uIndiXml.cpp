/*
 * Cuts a received INDI byte stream into whole top-level elements and turns an element into a node
 * tree. Bytes enter through Feed; NextElement scans them for tags, tracks the nesting depth and
 * copies an element out once that depth is back at zero, keeping its place between calls.
 * ParseNode and ReadContent then recurse into each other over one shared TParser cursor that only
 * moves forward. Both parse functions use this pair, and the consuming one also collects large
 * texts to fill in after the tree is built. Entities are decoded once, when a value or a finished
 * text is stored.
 */
#include "capture/devices/uIndiXml.h"

#include "platform/classlib/Strings.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

namespace capture
{

namespace
{

// Smallest allocation Feed makes, so that a run of small socket reads does not reallocate each
// time.
constexpr int64_t kMinCapacity = 65536;
// Floor for the capacity Discard shrinks to; a buffer of up to four times this size is left alone.
constexpr int64_t kShrinkTarget = 1048576;
// INDI elements nest two levels deep; a deeper tree only comes from a broken or hostile peer,
// and recursing into it without end would overflow the reader's stack.
constexpr int kMaxNesting = 64;

bool IsSpace(char c)
{
    // The cast matters where char is signed: a UTF-8 byte above 127 would be negative there and
    // pass for whitespace.
    return uint8_t(c) < 33;
}

// The ">" that ends the tag opened at `from`, skipping quoted runs; -1 when not buffered yet.
int64_t FindTagEnd(const char* b, int64_t from, int64_t n)
{
    char quote = 0;
    for (int64_t j = from; j < n; ++j)
    {
        const char c = b[j];
        // Inside quotes only the same quote character ends the run, so in <a b="x>y'"> the first
        // ">" and the apostrophe are plain data. The state starts unquoted on every call, so
        // `from` has to lie outside any quoted value.
        if (quote != 0)
        {
            if (c == quote)
                quote = 0;
        }
        else if (c == '"' || c == '\'')
            quote = c;
        else if (c == '>')
            return j;
    }
    return -1;
}

void SkipSpace(TParser& p)
{
    while (p.Pos < p.Len && IsSpace(p.Text[p.Pos]))
        ++p.Pos;
}

// Returns an index into the whole text, not an offset from `from`, or -1 when `c` does not occur.
// The range test comes first because a negative length would turn into a huge size_t for memchr.
int64_t FindFrom(const TParser& p, char c, int64_t from)
{
    if (from >= p.Len)
        return -1;
    const void* hit = std::memchr(p.Text.data() + from, c, size_t(p.Len - from));
    return hit == nullptr ? -1 : static_cast<const char*>(hit) - p.Text.data();
}

// A large text that is an element's whole content, filled in after the parse from the text the
// parser owns (see ParseIndiXmlConsuming).
struct TDeferredText
{
    // Stays valid while the tree grows: nodes are held by unique_ptr, so a growing Children vector
    // moves the pointers and not the nodes.
    TIndiNode* Node;
    int64_t Start;
    int64_t Length;
};
using TDeferred = std::vector<TDeferredText>;
// Texts below 1 MiB are simply copied during the parse.
constexpr int64_t kDeferBytes = 1048576;

void ReadContent(TParser& p, TIndiNode& node, int nesting, TDeferred* deferred);

// Reads one element from the cursor and leaves the cursor behind it. Returns nullptr when no "<"
// follows the skipped whitespace, comments and declarations, or when the nesting limit is reached.
// Text that ends inside a tag still yields the node with whatever was read so far.
std::unique_ptr<TIndiNode> ParseNode(TParser& p, int nesting, TDeferred* deferred)
{
    SkipSpace(p);
    while (p.Pos + 1 < p.Len && p.Text[p.Pos] == '<' && (p.Text[p.Pos + 1] == '!' || p.Text[p.Pos + 1] == '?'))
    {
        const int64_t end = FindFrom(p, '>', p.Pos);
        p.Pos = end < 0 ? p.Len : end + 1;
        SkipSpace(p);
    }
    if (p.Pos >= p.Len || p.Text[p.Pos] != '<')
        return nullptr;
    if (nesting >= kMaxNesting)
    {
        // Moving the cursor to the end stops the loop of every enclosing ReadContent as well, so
        // the parse unwinds at once and keeps the levels already built. The root has nesting 0, so
        // levels 0 to 63 are kept.
        p.Pos = p.Len;
        return nullptr;
    }
    ++p.Pos;
    const int64_t nameStart = p.Pos;
    while (p.Pos < p.Len)
    {
        const char c = p.Text[p.Pos];
        if (c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '/' || c == '>')
            break;
        ++p.Pos;
    }
    auto node = std::make_unique<TIndiNode>();
    node->Name.assign(p.Text.substr(size_t(nameStart), size_t(p.Pos - nameStart)));
    while (p.Pos < p.Len)
    {
        SkipSpace(p);
        if (p.Pos >= p.Len)
            break;
        const char c = p.Text[p.Pos];
        if (c == '/')
        {
            p.Pos += 2;
            return node;
        }
        if (c == '>')
        {
            ++p.Pos;
            ReadContent(p, *node, nesting, deferred);
            return node;
        }
        // Tabs and line breaks do not end an attribute name: INDI peers never put them there.
        const int64_t attrStart = p.Pos;
        while (p.Pos < p.Len)
        {
            const char a = p.Text[p.Pos];
            if (a == ' ' || a == '/' || a == '=' || a == '>')
                break;
            ++p.Pos;
        }
        const std::string_view name = p.Text.substr(size_t(attrStart), size_t(p.Pos - attrStart));
        SkipSpace(p);
        std::string value;
        // An attribute without "=" is still stored, with an empty value.
        if (p.Pos < p.Len && p.Text[p.Pos] == '=')
        {
            ++p.Pos;
            SkipSpace(p);
            if (p.Pos < p.Len && (p.Text[p.Pos] == '"' || p.Text[p.Pos] == '\''))
            {
                const char quote = p.Text[p.Pos];
                const int64_t valueStart = p.Pos + 1;
                const int64_t end = FindFrom(p, quote, valueStart);
                // A value whose closing quote is missing runs to the end of the text, which also
                // ends the tag loop.
                const int64_t valueEnd = end < 0 ? p.Len : end;
                value.assign(p.Text.substr(size_t(valueStart), size_t(valueEnd - valueStart)));
                p.Pos = end < 0 ? p.Len : end + 1;
            }
        }
        // The name is empty when the tag holds a stray "=". That character has been consumed
        // above, so the loop still advances.
        if (!name.empty())
        {
            std::string entry(name);
            entry += '=';
            // Only the value is unescaped. The name cannot contain "=", since that character ends
            // it, so Attr can split the entry at the first "=" even when the value has more of
            // them.
            entry += IndiXmlUnescape(std::move(value));
            node->Attrs.push_back(std::move(entry));
        }
    }
    return node;
}

// Reads from just behind the opening tag through the closing tag. The text between children is
// gathered piece by piece: for "ab<c/>de" the pieces are "ab" and "de", and Text becomes "abde".
// Content that is cut off before a closing tag is kept as far as it goes.
void ReadContent(TParser& p, TIndiNode& node, int nesting, TDeferred* deferred)
{
    const int64_t contentStart = p.Pos;
    int64_t pieceStart = p.Pos;
    while (p.Pos < p.Len)
    {
        // Character data (a BLOB's base64 above all) is skipped in one run up to the next "<".
        const int64_t lt = FindFrom(p, '<', p.Pos);
        // The remaining text is not appended here; the code after the loop does it from
        // pieceStart.
        if (lt < 0)
        {
            p.Pos = p.Len;
            break;
        }
        p.Pos = lt;
        const bool closing = p.Pos + 1 < p.Len && p.Text[p.Pos + 1] == '/';
        // A BLOB's base64 is the whole content of its element: taken over after the parse
        // instead of copied.
        if (closing && deferred != nullptr && pieceStart == contentStart && node.Children.empty() &&
            p.Pos - pieceStart >= kDeferBytes)
        {
            // Text stays empty until ParseIndiXmlConsuming fills it in, so the node's text must
            // not be used during the parse.
            deferred->push_back({&node, pieceStart, p.Pos - pieceStart});
            const int64_t end = FindFrom(p, '>', p.Pos);
            p.Pos = end < 0 ? p.Len : end + 1;
            return;
        }
        node.Text.append(p.Text.substr(size_t(pieceStart), size_t(p.Pos - pieceStart)));
        if (closing)
        {
            const int64_t end = FindFrom(p, '>', p.Pos);
            p.Pos = end < 0 ? p.Len : end + 1;
            // Unescaping waits until all pieces are joined and happens once. A second pass would
            // damage data: "&amp;lt;" must end as "&lt;" and not as "<".
            node.Text = IndiXmlUnescape(std::move(node.Text));
            return;
        }
        if (auto child = ParseNode(p, nesting + 1, deferred))
            node.Children.push_back(std::move(child));
        // The next piece starts behind the child, which keeps the child's markup out of this
        // element's text.
        pieceStart = p.Pos;
    }
    if (pieceStart < p.Len)
        node.Text.append(p.Text.substr(size_t(pieceStart)));
    node.Text = IndiXmlUnescape(std::move(node.Text));
}

// A character reference's number; 63 ("?") when it does not convert.
int32_t CharReference(std::string_view name)
{
    // `name` comes with its leading "#": "#65" is read in base 10 and "#x41" in base 16, and both
    // give 65.
    int base = 10;
    std::string_view digits = name.substr(1);
    if (!digits.empty() && (digits[0] == 'x' || digits[0] == 'X'))
    {
        base = 16;
        digits = digits.substr(1);
    }
    digits = digits.substr(0, 10);
    int64_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    // The end test rejects trailing characters, so "#12z" gives 63 instead of 12.
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || value > INT32_MAX ||
        value < INT32_MIN)
        return 63;
    return int32_t(value);
}

} // namespace

std::string TIndiNode::Attr(std::string_view name, std::string_view defaultValue) const
{
    for (const std::string& a : Attrs)
    {
        const size_t eq = a.find('=');
        if (eq != std::string::npos && platform::SameText(std::string_view(a).substr(0, eq), name))
            return a.substr(eq + 1);
    }
    return std::string(defaultValue);
}

TIndiNode& TIndiNode::Child(int32_t index) const
{
    if (index < 0 || index >= ChildCount())
        throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
    return *Children[size_t(index)];
}

void TIndiXmlSplitter::TFree::operator()(char* p) const
{
    // The memory comes from realloc, so it has to go back through free; delete would be undefined
    // behaviour.
    std::free(p);
}

void TIndiXmlSplitter::Resize(int64_t capacity)
{
    // On failure realloc leaves the old block untouched and buffer_ still owns it, so the splitter
    // keeps its bytes when bad_alloc is thrown.
    char* p = static_cast<char*>(std::realloc(buffer_.get(), size_t(capacity)));
    if (p == nullptr)
        throw std::bad_alloc();
    (void)buffer_.release();
    // Ownership of the old pointer was given up first because realloc has already freed or reused
    // that block; resetting without the release would free it a second time.
    buffer_.reset(p);
    capacity_ = capacity;
}

void TIndiXmlSplitter::Feed(const void* data, int32_t count)
{
    if (count <= 0)
        return;
    // Doubling keeps the number of reallocations low while a large element arrives. With capacity
    // 65536, length 65000 and 4096 new bytes, 69096 are needed and 131072 are allocated.
    if (length_ + count > capacity_)
        Resize(std::max({length_ + count, 2 * capacity_, kMinCapacity}));
    std::memcpy(buffer_.get() + length_, data, size_t(count));
    length_ += count;
    if (scanPos_ < 0)
        scanPos_ = 0;
}

// Drops `count` bytes from the front and moves the rest down. scanPos_ and elementStart_ are not
// adjusted, so a caller inside the scan has to correct them itself.
void TIndiXmlSplitter::Discard(int64_t count)
{
    if (count >= length_)
        length_ = 0;
    else if (count > 0)
    {
        std::memmove(buffer_.get(), buffer_.get() + count, size_t(length_ - count));
        length_ -= count;
    }
    // Gives memory back after a large element. With 100 bytes left in a 64 MiB buffer the target
    // is 1 MiB, and 64 MiB exceeds four times that, so the buffer shrinks to 1 MiB. The factor of
    // four keeps it from shrinking and growing in turns.
    const int64_t target = std::max(2 * length_, kShrinkTarget);
    if (capacity_ > 4 * target)
        Resize(target);
}

void TIndiXmlSplitter::Clear()
{
    buffer_.reset();
    capacity_ = 0;
    length_ = 0;
    scanPos_ = 0;
    elementStart_ = -1;
    depth_ = 0;
}

void TIndiXmlSplitter::TakeElement(int64_t endIndex, std::string& element)
{
    // The copy has to come before Discard, which overwrites these bytes. endIndex is the position
    // of the final ">", hence the + 1.
    element.assign(buffer_.get() + elementStart_, size_t(endIndex + 1 - elementStart_));
    Discard(endIndex + 1);
    scanPos_ = 0;
    elementStart_ = -1;
    depth_ = 0;
}

// Resumes at scanPos_ and walks from tag to tag. For <a><b/></a> the depth goes to 1 at <a>, stays
// there at <b/> and returns to 0 at </a>, which hands out all eleven bytes. Call it until it
// returns false, since one Feed may complete several elements.
bool TIndiXmlSplitter::NextElement(std::string& element)
{
    element.clear();
    // This pointer holds only until Discard runs, which may move the buffer; every path that
    // discards returns without reading through it again.
    const char* b = buffer_.get();
    const int64_t n = length_;
    int64_t i = std::max<int64_t>(scanPos_, 0);
    while (i < n)
    {
        if (b[i] != '<')
        {
            if (elementStart_ < 0)
                ++i;
            else
            {
                // Inside an element the text is skipped with memchr, which matters for BLOBs of
                // many megabytes.
                const void* lt = std::memchr(b + i, '<', size_t(n - i));
                i = lt == nullptr ? n : static_cast<const char*>(lt) - b;
            }
            continue;
        }
        const int64_t j = FindTagEnd(b, i + 1, n);
        if (j < 0)
            break; // incomplete tag: scanned again from its "<" after the next Feed
        const char kind = b[i + 1];
        if (kind == '!' || kind == '?')
        {
            // Comments and declarations leave the depth alone; inside an open element they remain
            // part of the text handed out.
            i = j + 1;
            continue;
        }
        if (kind == '/')
        {
            // A stray closing tag between elements is dropped: counting it would leave the
            // depth below zero and no later element would ever come out whole.
            if (elementStart_ >= 0)
            {
                --depth_;
                if (depth_ < 1)
                {
                    TakeElement(j, element);
                    return true;
                }
            }
            i = j + 1;
            continue;
        }
        if (depth_ == 0)
            elementStart_ = i;
        const bool selfClosing = b[j - 1] == '/';
        if (selfClosing && depth_ == 0)
        {
            TakeElement(j, element);
            return true;
        }
        if (!selfClosing)
            ++depth_;
        i = j + 1;
    }
    if (elementStart_ < 0)
    {
        // With no element open, everything scanned is junk between elements. Only an incomplete
        // tag, starting at i, is kept and becomes the new front.
        Discard(i >= n ? length_ : i);
        scanPos_ = 0;
    }
    else
    {
        if (elementStart_ > 0)
        {
            // Moves the open element to the front and shifts the scan position with it: with 10
            // bytes of junk before "<a>", i goes from 13 to 3.
            const int64_t shift = elementStart_;
            Discard(shift);
            i -= shift;
            elementStart_ = 0;
        }
        scanPos_ = i;
    }
    return false;
}

std::unique_ptr<TIndiNode> ParseIndiXml(std::string_view text)
{
    TParser p;
    p.Text = text;
    p.Pos = 0;
    p.Len = int64_t(text.size());
    return ParseNode(p, 0, nullptr);
}

std::unique_ptr<TIndiNode> ParseIndiXmlConsuming(std::string&& text)
{
    TParser p;
    p.Text = text;
    p.Pos = 0;
    p.Len = int64_t(text.size());
    TDeferred deferred;
    auto root = ParseNode(p, 0, &deferred);
    if (deferred.empty())
        return root;
    // The largest text takes over the element's storage (moved to its front, no new memory);
    // any other is copied first, while the storage is still whole.
    size_t largest = 0;
    for (size_t i = 1; i < deferred.size(); ++i)
        if (deferred[i].Length > deferred[largest].Length)
            largest = i;
    // These copies must be made before the memmove below, which overwrites the front of the
    // storage they are read from.
    for (size_t i = 0; i < deferred.size(); ++i)
        if (i != largest)
            deferred[i].Node->Text =
                IndiXmlUnescape(text.substr(size_t(deferred[i].Start), size_t(deferred[i].Length)));
    const TDeferredText& d = deferred[largest];
    std::memmove(text.data(), text.data() + d.Start, size_t(d.Length));
    text.resize(size_t(d.Length));
    // Without an "&" the string passes through by moves alone, so a large base64 text keeps its
    // storage.
    d.Node->Text = IndiXmlUnescape(std::move(text));
    return root;
}

// Escapes both kinds of quote too, so the result fits in element text and in an attribute quoted
// either way.
std::string IndiXmlEscape(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (const char c : s)
    {
        switch (c)
        {
        case '"':
            out += "&quot;";
            break;
        case '&':
            out += "&amp;";
            break;
        case '\'':
            out += "&apos;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string IndiXmlUnescape(std::string s)
{
    if (s.find('&') == std::string::npos)
        return s;
    std::string out;
    out.reserve(s.size());
    const size_t n = s.size();
    size_t i = 0;
    while (i < n)
    {
        // Runs without "&" are copied whole.
        if (s[i] != '&')
        {
            const size_t amp = s.find('&', i);
            const size_t end = amp == std::string::npos ? n : amp;
            out.append(s, i, end - i);
            i = end;
            continue;
        }
        size_t semi = std::string::npos;
        // Looks at most 12 characters ahead for the ";", so a bare "&" in a long text costs
        // little. It is then copied as it stands and scanning goes on behind it.
        for (size_t k = i + 1; k <= i + 12 && k < n; ++k)
            if (s[k] == ';')
            {
                semi = k;
                break;
            }
        if (semi == std::string::npos)
        {
            out += '&';
            ++i;
            continue;
        }
        const std::string_view name = std::string_view(s).substr(i + 1, semi - i - 1);
        if (name == "lt")
            out += '<';
        else if (name == "gt")
            out += '>';
        else if (name == "amp")
            out += '&';
        else if (name == "quot")
            out += '"';
        else if (name == "apos")
            out += '\'';
        else if (!name.empty() && name[0] == '#')
            AppendUtf8Char(out, CharReference(name));
        else
        {
            // An unknown entity is passed through unchanged, so "&foo;" stays "&foo;".
            out += '&';
            out += name;
            out += ';';
        }
        // Continues behind the ";" in the source, so a decoded "&" is never taken as the start of
        // another entity.
        i = semi + 1;
    }
    return out;
}

void AppendUtf8Char(std::string& s, int32_t codePoint)
{
    // The unsigned copy makes the shifts below well defined. Example: 0x20AC takes the three-byte
    // branch and gives E2 82 AC.
    const uint32_t cp = uint32_t(codePoint);
    if (codePoint < 0x80)
        s += char(cp & 0xFF);
    else if (cp < 0x800)
    {
        s += char(0xC0 | (cp >> 6));
        s += char(0x80 | (cp & 0x3F));
    }
    else if (cp < 0x10000)
    {
        s += char(0xE0 | (cp >> 12));
        s += char(0x80 | ((cp >> 6) & 0x3F));
        s += char(0x80 | (cp & 0x3F));
    }
    else
    {
        s += char(0xF0 | ((cp >> 18) & 0xFF));
        s += char(0x80 | ((cp >> 12) & 0x3F));
        s += char(0x80 | ((cp >> 6) & 0x3F));
        s += char(0x80 | (cp & 0x3F));
    }
}

} // namespace capture
