#pragma once
// The XML side of the INDI protocol: an INDI server sends an endless run of top-level elements
// with no enclosing document, cut across socket reads at any byte.
//
// TIndiXmlSplitter collects the received bytes and hands out one complete top-level element at a
// time; ParseIndiXml turns one element into a small tree of TIndiNode; IndiXmlEscape and
// IndiXmlUnescape convert between values and XML text. This is a lenient reader for one
// purpose, not a general XML parser: no namespaces, DTD or CDATA, closing tags are not matched
// against their names, text is bytes (UTF-8 passes through), and whitespace is any byte below 33.
// Nothing here raises on malformed input.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace capture
{

class TIndiNode
{
public:
    std::string Name;
    // "name=value" per attribute in document order, the value unescaped.
    std::vector<std::string> Attrs;
    // All character data of the element, joined across its children, unescaped once, not trimmed.
    std::string Text;
    std::vector<std::unique_ptr<TIndiNode>> Children;

    // The value of the first attribute named `name` (ignoring case), else `defaultValue`.
    std::string Attr(std::string_view name, std::string_view defaultValue = {}) const;
    int32_t ChildCount() const { return int32_t(Children.size()); }
    // 0-based; raises std::out_of_range outside 0 .. ChildCount() - 1.
    TIndiNode& Child(int32_t index) const;
};

// Used by one thread only (the reader of one connection). Element start and depth carry an open
// element across any number of Feed calls; bytes already scanned are never scanned again.
class TIndiXmlSplitter
{
public:
    TIndiXmlSplitter() = default;
    TIndiXmlSplitter(const TIndiXmlSplitter&) = delete;
    TIndiXmlSplitter& operator=(const TIndiXmlSplitter&) = delete;

    void Feed(const void* data, int32_t count);
    void FeedString(std::string_view s) { Feed(s.data(), int32_t(s.size())); }
    // True with the next complete top-level element (from its "<" to its last ">"), or false
    // and an empty text when none is buffered yet.
    bool NextElement(std::string& element);
    void Discard(int64_t count);
    void Clear();

    // Bytes buffered and not handed out: an open element, or an incomplete tag.
    int64_t Length() const { return length_; }
    int64_t Capacity() const { return capacity_; }

private:
    void TakeElement(int64_t endIndex, std::string& element);

    void Resize(int64_t capacity);

    // malloc'ed, so that growing and shrinking is realloc: for large buffers the C library
    // remaps the pages instead of copying and faulting in fresh memory.
    struct TFree
    {
        void operator()(char* p) const;
    };
    std::unique_ptr<char, TFree> buffer_;
    int64_t capacity_ = 0;
    int64_t length_ = 0;
    int64_t scanPos_ = 0;       // 0-based here
    int64_t elementStart_ = -1; // -1: no element open
    int32_t depth_ = 0;
};

// The cursor of one parse.
struct TParser
{
    std::string_view Text;
    int64_t Pos = 0; // 0-based here
    int64_t Len = 0;
};

// The root node of `text`, or nullptr when `text` does not begin (after whitespace, comments and
// declarations) with "<". Text after the first element is ignored.
std::unique_ptr<TIndiNode> ParseIndiXml(std::string_view text);
// The same tree from a text the parser may consume: a large text that is an element's whole
// content takes over the storage of `text` instead of being copied. `text` is left unspecified.
std::unique_ptr<TIndiNode> ParseIndiXmlConsuming(std::string&& text);

std::string IndiXmlEscape(std::string_view s);
// A text without "&" comes back as it is; the moving form then costs no copy.
std::string IndiXmlUnescape(std::string s);
void AppendUtf8Char(std::string& s, int32_t codePoint);

} // namespace capture
