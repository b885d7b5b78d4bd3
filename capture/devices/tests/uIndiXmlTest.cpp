// The INDI stream reader: the splitter against feeds cut anywhere, the lenient parser and the
// entity rules. The recorded stream is a short session of the INDI simulators.

#include "capture/devices/uIndiXml.h"

#include "capture/devices/tests/IndiTestSupport.h"

#include <gtest/gtest.h>
#include <random>

using namespace capture;

namespace
{

// Drains the splitter: NextElement returns false once no complete element is left, and an
// unfinished one stays inside for the next feed.
std::vector<std::string> SplitAll(TIndiXmlSplitter& s)
{
    std::vector<std::string> out;
    std::string e;
    while (s.NextElement(e))
        out.push_back(e);
    return out;
}

std::vector<std::string> SplitOnce(const std::string& stream)
{
    TIndiXmlSplitter s;
    s.FeedString(stream);
    return SplitAll(s);
}

// Feeds the stream in pieces ending at the given cut positions and collects every element.
std::vector<std::string> SplitAtCuts(const std::string& stream, const std::vector<size_t>& cuts)
{
    TIndiXmlSplitter s;
    std::vector<std::string> out;
    size_t from = 0;
    // The cuts must ascend and stay within the stream, because each piece runs from the previous
    // cut to this one. Cut 4 in a stream of 10 bytes gives pieces of 4 and 6 bytes.
    for (size_t cut : cuts)
    {
        s.Feed(stream.data() + from, int32_t(cut - from));
        from = cut;
        // Draining after each piece and not just at the end makes the splitter resume from every
        // partial state.
        for (auto& e : SplitAll(s))
            out.push_back(std::move(e));
    }
    s.Feed(stream.data() + from, int32_t(stream.size() - from));
    for (auto& e : SplitAll(s))
        out.push_back(std::move(e));
    return out;
}

} // namespace

TEST(IndiXmlSplitter, CutsElementsOutOfTheStream)
{
    // The cases fix these rules: a '>' inside quotes does not end a tag, declarations, comments,
    // junk and stray closing tags between elements are dropped, a comment inside an element is
    // kept and its tags do not count as nesting, and an unfinished element yields nothing.
    struct Case
    {
        const char* Stream;
        std::vector<std::string> Elements;
    } cases[] = {
        {"<a x='1'/><b>t</b>", {"<a x='1'/>", "<b>t</b>"}},
        {"junk\n<?xml version='1.0'?><!-- c --> <a/>\r\n", {"<a/>"}},
        {"<a><b/><c>text</c></a>", {"<a><b/><c>text</c></a>"}},
        {"<a v=\"x>y\" w='>'>z</a>", {"<a v=\"x>y\" w='>'>z</a>"}},
        {"<a><b>", {}},
        {"</stray><a/>", {"<a/>"}},
        {"<a><!-- <b> --></a>", {"<a><!-- <b> --></a>"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SplitOnce(c.Stream), c.Elements) << c.Stream;
}

TEST(IndiXmlSplitter, TwoElementsInOneFeedThenNothing)
{
    TIndiXmlSplitter s;
    s.FeedString("<a/><b></b>");
    std::string e;
    EXPECT_TRUE(s.NextElement(e));
    EXPECT_EQ(e, "<a/>");
    EXPECT_TRUE(s.NextElement(e));
    EXPECT_EQ(e, "<b></b>");
    EXPECT_FALSE(s.NextElement(e));
    // A failed call also empties the output string, which still held "<b></b>".
    EXPECT_EQ(e, "");
    EXPECT_EQ(s.Length(), 0);
}

TEST(IndiXmlSplitter, RecordedStreamCutAtEveryByteGivesTheSameElements)
{
    // Every cut splits the whole stream again, so the work grows with the square of its length;
    // 6000 characters mean about 36 million bytes. If the limit falls inside an element, that does
    // no harm, since the expected list comes from the same text.
    const std::string stream = capture::testing::SimulatorSession().substr(0, 6000) + "<a v='x>y'><b/>q</a>";
    const auto whole = SplitOnce(stream);
    // Guards against comparing lists that are nearly empty and would match without proving
    // anything.
    ASSERT_GT(whole.size(), 10u);
    for (size_t cut = 1; cut < stream.size(); ++cut)
    {
        const auto pieces = SplitAtCuts(stream, {cut});
        ASSERT_EQ(pieces, whole) << "cut at " << cut;
    }
    // One byte per Feed.
    std::vector<size_t> every;
    for (size_t i = 1; i < stream.size(); ++i)
        every.push_back(i);
    EXPECT_EQ(SplitAtCuts(stream, every), whole);
}

TEST(IndiXmlSplitter, LargeBlobCutAtRandomPointsAndBufferShrinksBack)
{
    std::string payload(40'000'000, 'A');
    for (size_t i = 0; i < payload.size(); i += 77)
        payload[i] = '\n';
    const std::string blob = "<setBLOBVector device=\"CCD Simulator\" name=\"CCD1\"><oneBLOB name=\"CCD1\" size=\"3\" "
                             "format=\".fits\">" +
                             payload + "</oneBLOB></setBLOBVector>";
    const std::string stream = "<a/>" + blob + "<b x='1'/>";
    // The fixed seed gives the same cuts on each run, so a failure can be repeated. Each step is 1
    // to 300000 bytes long.
    std::mt19937 random(7);
    std::vector<size_t> cuts;
    for (size_t at = 0;;)
    {
        at += 1 + random() % 300000;
        if (at >= stream.size())
            break;
        cuts.push_back(at);
    }
    const auto pieces = SplitAtCuts(stream, cuts);
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[0], "<a/>");
    // A plain comparison inside EXPECT_TRUE keeps a failure from printing 40 MB of text.
    EXPECT_TRUE(pieces[1] == blob);
    EXPECT_EQ(pieces[2], "<b x='1'/>");

    TIndiXmlSplitter s;
    s.FeedString(blob);
    // The start of another element follows the blob, so the buffer has to shrink without losing
    // the two bytes still waiting in it.
    s.FeedString("<c");
    std::string e;
    ASSERT_TRUE(s.NextElement(e));
    EXPECT_FALSE(s.NextElement(e));
    EXPECT_EQ(s.Length(), 2);
    EXPECT_EQ(s.Capacity(), 1048576);
}

TEST(IndiXmlParse, BuildsTheTree)
{
    // One input holds the lenient rules: attribute names ignore case, the first of two equal
    // attributes wins, an unquoted value reads as empty and not as the default, and text after the
    // root is ignored.
    auto n = ParseIndiXml(" <?xml version='1.0'?><!-- x -->\n<vec Device=\"a&amp;b\" name='n' name='second' bare=x>"
                          "x<one/>y<two k=\"v\">&lt;2&gt;</two>z</vec>trailing");
    ASSERT_TRUE(n);
    EXPECT_EQ(n->Name, "vec");
    EXPECT_EQ(n->Attr("device"), "a&b");
    EXPECT_EQ(n->Attr("NAME"), "n");
    EXPECT_EQ(n->Attr("bare", "default"), "");
    EXPECT_EQ(n->Attr("missing", "default"), "default");
    // The text around the children is joined into one string: "x", "y" and "z" give "xyz".
    EXPECT_EQ(n->Text, "xyz");
    ASSERT_EQ(n->ChildCount(), 2);
    EXPECT_EQ(n->Child(0).Name, "one");
    EXPECT_EQ(n->Child(1).Attr("k"), "v");
    EXPECT_EQ(n->Child(1).Text, "<2>");
    EXPECT_THROW(n->Child(2), std::out_of_range);
    EXPECT_THROW(n->Child(-1), std::out_of_range);

    EXPECT_FALSE(ParseIndiXml("no element"));
    EXPECT_FALSE(ParseIndiXml("  <!-- only a comment -->"));
    EXPECT_FALSE(ParseIndiXml(""));
}

TEST(IndiXmlParse, MalformedInputGivesSomeTreeOrNothing)
{
    // The inputs end in different parser states, such as inside a name, a quoted value or a
    // closing tag.
    const char* cases[] = {
        "<", "<a", "<a b=\"never closed", "<a>text without end", "<a><b><c>", "<a =\"v\"/>", "<a b='1'", "</a>", "<a/"};
    for (const char* c : cases)
        ParseIndiXml(c); // no crash, no hang
    auto n = ParseIndiXml("<a>text without end");
    ASSERT_TRUE(n);
    EXPECT_EQ(n->Text, "text without end");
    // Nesting far beyond INDI's two levels must not exhaust the stack.
    std::string deep;
    for (int i = 0; i < 200000; ++i)
        deep += "<a>";
    // The result is destroyed at the end of this statement, so freeing it must cope with the depth
    // as well as parsing it.
    EXPECT_TRUE(ParseIndiXml(deep));
}

TEST(IndiXmlEscape, RoundTripsAndUnescapesEntities)
{
    EXPECT_EQ(IndiXmlEscape("a\"b&c'd<e>f\xc3\xa9"), "a&quot;b&amp;c&apos;d&lt;e&gt;f\xc3\xa9");
    // Entity names are case-sensitive, and unknown ones stay as they are, like a lone '&'. A
    // numeric reference without valid digits becomes "?".
    struct Case
    {
        const char* In;
        const char* Out;
    } cases[] = {
        {"&lt;&gt;&amp;&quot;&apos;", "<>&\"'"},
        {"&#65;&#x41;&#X41;", "AAA"},
        {"&#233;", "\xc3\xa9"},
        {"&#x20AC;", "\xe2\x82\xac"},
        {"&#x1F600;", "\xf0\x9f\x98\x80"},
        {"&nbsp;", "&nbsp;"},
        {"a & b", "a & b"},
        {"&#;", "?"},
        {"&#xZZ;", "?"},
        {"&LT;", "&LT;"},
        {"&verylongentityname;", "&verylongentityname;"},
        {"tail &", "tail &"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IndiXmlUnescape(c.In), c.Out) << c.In;
    const std::string plain = "no entities here";
    EXPECT_EQ(IndiXmlUnescape(plain), plain);
}

TEST(IndiXmlEscape, Utf8Encoding)
{
    // The codes sit at the edges of the UTF-8 lengths: 0x7FF is the last one with two bytes, 0x800
    // the first with three. The surrogate 0xD800 is encoded like any other three-byte code, not
    // refused.
    struct Case
    {
        int32_t Code;
        std::string Bytes;
    } cases[] = {{0x41, "A"},
                 {0x7FF, "\xdf\xbf"},
                 {0x800, "\xe0\xa0\x80"},
                 {0xD800, "\xed\xa0\x80"},
                 {0x10FFFF, "\xf4\x8f\xbf\xbf"}};
    for (const auto& c : cases)
    {
        std::string s;
        AppendUtf8Char(s, c.Code);
        EXPECT_EQ(s, c.Bytes) << c.Code;
    }
}

TEST(IndiXmlParse, ConsumingParseGivesTheSameTree)
{
    // Two million characters per text. The ordinary parser supplies the expected tree for texts
    // before, between and after children and for an element that is never closed.
    const std::string big(1 << 21, 'Q');
    const std::string cases[] = {
        "<v><b n='1'>" + big + "</b></v>", "<v><b n='1'>" + big + "</b><b n='2'>x&amp;" + big + "</b><c/>tail</v>",
        "<v>lead<b>" + big + "<i/>" + big + "</b></v>",
        "<v><b>" + big, // never closed
    };
    for (const std::string& text : cases)
    {
        const auto expected = ParseIndiXml(text);
        // The consuming parser takes over its argument, so it gets a copy and the shared case text
        // stays whole.
        std::string owned = text;
        const auto got = ParseIndiXmlConsuming(std::move(owned));
        ASSERT_TRUE(expected && got);
        // Equal child counts are required first, because the loop below indexes both trees.
        ASSERT_EQ(got->ChildCount(), expected->ChildCount());
        EXPECT_EQ(got->Text, expected->Text);
        for (int32_t i = 0; i < got->ChildCount(); ++i)
        {
            EXPECT_TRUE(got->Child(i).Text == expected->Child(i).Text) << i;
            EXPECT_EQ(got->Child(i).Attrs, expected->Child(i).Attrs);
        }
    }
}
