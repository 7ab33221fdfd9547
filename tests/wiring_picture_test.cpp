// The wiring picture that the README shows (avr_beacon/wiring.svg): well-formed XML with an
// SVG root, shown by the README, and naming in its text every pin of the README's wiring table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string file_text(const char *path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

// What the check of an XML document found: error is empty for a well-formed document, else
// what is wrong and on which line. texts holds the characters of each <text> element, its
// <tspan>s' included, with references replaced.
struct xml_document {
    // Only the first fault is kept. After one, the other fields hold whatever was read before it,
    // so they describe the document only when error is empty.
    std::string error;
    std::string root;
    std::map<std::string, std::string> root_attributes;
    // One entry per <text>, in the order of the start tags; a <text/> gives an empty string, so
    // the count still matches the elements.
    std::vector<std::string> texts;
};

// Checks doc against XML 1.0's well-formedness rules, for a document without a DOCTYPE (so
// with the five predefined entities only): one root element, tags that nest and match,
// attributes once each with quoted values, references that name a character or a predefined
// entity, comments without "--", no "]]>" in text, no control characters.
class xml_reader {
public:
    // Keeps a reference to doc and not a copy, so the string must outlive the reader. A reader
    // serves one read(), since nothing sets its position or result back.
    explicit xml_reader(const std::string &doc) : doc_(doc) {}

    xml_document read()
    {
        // This pass runs over the whole document first, so a control character is reported even
        // when another fault stands before it. The cast keeps bytes from 0x80 up, the parts of
        // UTF-8 sequences, from comparing as negative numbers.
        for (std::size_t k = 0; k < doc_.size(); ++k) {
            const auto c = static_cast<unsigned char>(doc_[k]);
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
                return fail(k, "a control character");
        }
        // The declaration is taken here, at offset 0, because misc() calls instruction(false),
        // which refuses it. A newline or comment ahead of it therefore makes it a fault.
        if (doc_.compare(0, 5, "<?xml") == 0 && !instruction(true))
            return result_;
        // misc() returns nothing, so a fault in it is seen only through result_.error.
        misc();
        if (!result_.error.empty())
            return result_;
        if (at_end() || doc_[i_] != '<')
            return fail(i_, "no root element");
        if (!element())
            return result_;
        misc();
        // misc() also stops quietly at anything it doesn't know, so input left over here is text
        // or a second element after the root.
        if (result_.error.empty() && !at_end())
            return fail(i_, "content after the root element");
        return result_;
    }

private:
    // Each byte from 0x80 up counts as a name character, which lets names in UTF-8 through without
    // decoding them.
    static bool name_start(char c)
    {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':'
               || static_cast<unsigned char>(c) >= 0x80;
    }
    static bool name_char(char c)
    {
        return name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
    }
    static bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

    bool at_end() const { return i_ >= doc_.size(); }
    // compare() shortens the range at the end of the document, so a prefix that is cut off there
    // simply doesn't match. It throws if i_ is beyond doc_.size(), so whatever moves i_ must stop
    // at the end at the latest.
    bool next_is(const char *s) const { return doc_.compare(i_, std::char_traits<char>::length(s), s) == 0; }
    void skip_space()
    {
        while (!at_end() && space(doc_[i_]))
            ++i_;
    }

    xml_document fail(std::size_t at, const std::string &what)
    {
        if (result_.error.empty()) {
            const auto upto = doc_.begin() + static_cast<std::ptrdiff_t>(std::min(at, doc_.size()));
            const auto line = 1 + std::count(doc_.begin(), upto, '\n');
            result_.error = "line " + std::to_string(line) + ": " + what;
        }
        return result_;
    }
    // The form of fail() for the methods that return bool: they can report and give up in one
    // return statement, and each caller passes the false upwards.
    bool failed(std::size_t at, const std::string &what)
    {
        fail(at, what);
        return false;
    }

    // Returns an empty string and leaves i_ where it was if no name starts here; callers turn that
    // into their own message.
    std::string name()
    {
        const std::size_t from = i_;
        if (at_end() || !name_start(doc_[i_]))
            return "";
        while (!at_end() && name_char(doc_[i_]))
            ++i_;
        return doc_.substr(from, i_ - from);
    }

    // Whitespace, comments and processing instructions, before or after the root.
    void misc()
    {
        for (;;) {
            skip_space();
            if (next_is("<!--")) {
                if (!comment())
                    return;
            } else if (next_is("<?")) {
                if (!instruction(false))
                    return;
            } else if (next_is("<!DOCTYPE")) {
                failed(i_, "a DOCTYPE, which this check does not read");
                return;
            } else {
                return;
            }
        }
    }

    bool comment()
    {
        // The search starts behind the four characters of "<!--", so that the opening's own dashes
        // can't count as the end. The first "--" found must then belong to "-->", which also
        // refuses a comment that ends in "--->".
        const std::size_t end = doc_.find("--", i_ + 4);
        if (end == std::string::npos)
            return failed(i_, "a comment without its end");
        if (doc_.compare(end, 3, "-->") != 0)
            return failed(end, "\"--\" inside a comment");
        i_ = end + 3;
        return true;
    }

    // <?target ...?>; the XML declaration only where declaration says it may be.
    bool instruction(bool declaration)
    {
        const std::size_t from = i_;
        i_ += 2;
        const std::string target = name();
        if (target.empty())
            return failed(from, "a processing instruction without a target");
        // XML reserves the target "xml" in any mix of cases, so the name is compared in lower
        // case: "<?XML" after the root is refused as "<?xml" is.
        std::string lower;
        for (char c : target)
            lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (lower == "xml" && !declaration)
            return failed(from, "an XML declaration that is not at the very start");
        // What stands between the target and "?>" is skipped unread, for the XML declaration too.
        const std::size_t end = doc_.find("?>", i_);
        if (end == std::string::npos)
            return failed(from, "a processing instruction without its end");
        i_ = end + 2;
        return true;
    }

    // A reference at i_ ('&'), appended to out as its character (UTF-8).
    bool reference(std::string *out)
    {
        const std::size_t from = i_;
        const std::size_t end = doc_.find(';', i_);
        // The search for ';' runs through the rest of the document, so a bare & could find one far
        // away. The limit leaves at most 11 characters between & and ';'.
        if (end == std::string::npos || end - i_ > 12)
            return failed(from, "an & that starts no reference");
        const std::string body = doc_.substr(i_ + 1, end - i_ - 1);
        // i_ moves past the ';' before the body is judged, so the failures below report from,
        // where the & stands.
        i_ = end + 1;
        static const std::map<std::string, char> predefined{
            {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
        if (const auto p = predefined.find(body); p != predefined.end()) {
            *out += p->second;
            return true;
        }
        if (body.size() < 2 || body[0] != '#')
            return failed(from, "a reference to an undeclared entity &" + body + ";");
        const bool hex = body[1] == 'x';
        const std::string digits = body.substr(hex ? 2 : 1);
        const char *allowed = hex ? "0123456789abcdefABCDEF" : "0123456789";
        // After this check stoul gets one to six digits of the right base, so it can neither throw
        // nor overflow.
        if (digits.empty() || digits.size() > 6 || digits.find_first_not_of(allowed) != std::string::npos)
            return failed(from, "a malformed character reference &" + body + ";");
        const unsigned long c = std::stoul(digits, nullptr, hex ? 16 : 10);
        // The ranges of XML 1.0's characters: they leave out NUL, most control characters, the
        // surrogates 0xD800 to 0xDFFF, and 0xFFFE and 0xFFFF. "&#0;" fails here although its
        // digits are in order.
        const bool is_char = c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF)
                             || (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
        if (!is_char)
            return failed(from, "a reference to no character, &" + body + ";");
        // UTF-8 by size, six bits to each following byte. "&#176;" is 0xB0 and gives C2 B0;
        // "&#x2192;" takes the three-byte branch: 0xE0 | 2, 0x80 | 0x06, 0x80 | 0x12, which is E2
        // 86 92.
        if (c < 0x80) {
            *out += static_cast<char>(c);
        } else if (c < 0x800) {
            *out += static_cast<char>(0xC0 | c >> 6);
            *out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            *out += static_cast<char>(0xE0 | c >> 12);
            *out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            *out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            *out += static_cast<char>(0xF0 | c >> 18);
            *out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
            *out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            *out += static_cast<char>(0x80 | (c & 0x3F));
        }
        return true;
    }

    // The element at i_ ('<'), its content and its end tag.
    bool element()
    {
        // Kept for the faults that are noticed only at the end of the input, so that "never
        // closed" names the line of the start tag and not the last line.
        const std::size_t from = i_;
        ++i_;
        const std::string tag = name();
        if (tag.empty())
            return failed(from, "a '<' that starts no tag");
        // depth_ grows only once a start tag is complete, so it is still 0 while the root's name
        // and attributes are read, and at least 1 for its descendants.
        const bool root = depth_ == 0;
        if (root)
            result_.root = tag;
        std::set<std::string> seen;
        for (;;) {
            // Has to be noted before skip_space() uses the space up. It is demanded only if an
            // attribute follows, so "<g/>" and "<g>" pass while a="1"b="2" is refused.
            const bool spaced = !at_end() && space(doc_[i_]);
            skip_space();
            if (at_end())
                return failed(from, "<" + tag + " without its '>'");
            if (next_is("/>")) {
                // An empty element returns before depth_ and text_depth_ are raised, so there is
                // nothing to lower again.
                i_ += 2;
                if (tag == "text")
                    result_.texts.emplace_back();
                return true;
            }
            if (doc_[i_] == '>') {
                ++i_;
                break;
            }
            if (!spaced)
                return failed(i_, "<" + tag + ">: no space before an attribute");
            const std::size_t attribute_at = i_;
            const std::string attribute = name();
            if (attribute.empty())
                return failed(i_, "<" + tag + ">: an attribute without a name");
            if (!seen.insert(attribute).second)
                return failed(attribute_at, "<" + tag + ">: " + attribute + " twice");
            skip_space();
            if (at_end() || doc_[i_] != '=')
                return failed(i_, "<" + tag + ">: " + attribute + " without '='");
            ++i_;
            skip_space();
            if (at_end() || (doc_[i_] != '"' && doc_[i_] != '\''))
                return failed(i_, "<" + tag + ">: " + attribute + "'s value without quotes");
            const char quote = doc_[i_++];
            std::string value;
            while (!at_end() && doc_[i_] != quote) {
                // Only a literal '<' is refused; "&lt;" goes through reference() below and puts
                // the character into the value.
                if (doc_[i_] == '<')
                    return failed(i_, "<" + tag + ">: a '<' in " + attribute + "'s value");
                if (doc_[i_] == '&') {
                    if (!reference(&value))
                        return false;
                } else {
                    value += doc_[i_++];
                }
            }
            if (at_end())
                return failed(attribute_at, "<" + tag + ">: " + attribute + "'s value without its end");
            ++i_;
            // The attributes of other elements are checked in the same way, but their values are
            // dropped.
            if (root)
                result_.root_attributes[attribute] = value;
        }

        const bool text = tag == "text";
        if (text) {
            ++text_depth_;
            // The entry is opened at the start tag, and characters() then appends to the last
            // entry. A <tspan> opens none, so its characters join those of the <text> around it.
            result_.texts.emplace_back();
        }
        ++depth_;
        for (;;) {
            if (at_end())
                return failed(from, "<" + tag + "> never closed");
            // The longer openings "</", "<!--", "<![CDATA[" and "<?" must be tried before the
            // plain '<', or element() would take them and report a '<' that starts no tag.
            if (next_is("</")) {
                const std::size_t end_at = i_;
                i_ += 2;
                const std::string closing = name();
                // Space is allowed between the name and the '>' of an end tag, but not between
                // "</" and the name.
                skip_space();
                if (closing != tag)
                    return failed(end_at, "</" + closing + "> closes <" + tag + ">");
                if (at_end() || doc_[i_] != '>')
                    return failed(end_at, "</" + tag + " without its '>'");
                ++i_;
                break;
            }
            if (next_is("<!--")) {
                if (!comment())
                    return false;
            } else if (next_is("<![CDATA[")) {
                const std::size_t end = doc_.find("]]>", i_);
                if (end == std::string::npos)
                    return failed(i_, "a CDATA section without its end");
                // 9 is the length of "<![CDATA[". The content is passed on as it stands, so '<'
                // and '&' in it are plain characters: "<![CDATA[A4 <SDA>]]>" yields "A4 <SDA>".
                characters(doc_.substr(i_ + 9, end - i_ - 9));
                i_ = end + 3;
            } else if (next_is("<?")) {
                if (!instruction(false))
                    return false;
            } else if (doc_[i_] == '<') {
                if (!element())
                    return false;
            } else if (doc_[i_] == '&') {
                // The replaced character goes straight to the text and is not read again, so
                // "&lt;" can't open a tag.
                std::string c;
                if (!reference(&c))
                    return false;
                characters(c);
            } else {
                if (next_is("]]>"))
                    return failed(i_, "\"]]>\" in text");
                characters(std::string(1, doc_[i_++]));
            }
        }
        // The counters are lowered only on success. The returns on failure leave them raised,
        // which does no harm, as the first fault ends the whole read.
        --depth_;
        if (text)
            --text_depth_;
        return true;
    }

    // Drops characters outside every <text>, such as a <style>'s rules or the indentation between
    // elements. The depth check also makes back() valid, as texts has an entry whenever
    // text_depth_ is above 0.
    void characters(const std::string &s)
    {
        if (text_depth_ > 0)
            result_.texts.back() += s;
    }

    const std::string &doc_;
    std::size_t i_ = 0;
    int depth_ = 0;
    int text_depth_ = 0;
    xml_document result_;
};

xml_document read_xml(const std::string &doc)
{
    return xml_reader(doc).read();
}

// The words of a text, split at every character but letters, digits, '.' and '/', without
// a sentence's final '.'.
std::vector<std::string> words(const std::string &text)
{
    std::vector<std::string> found;
    std::string word;
    // Dots are taken off the end only: "D8." becomes "D8", while "3.3V" keeps its dot. A word of
    // nothing but dots vanishes, and so do the empty words between two separators.
    const auto flush = [&found, &word] {
        while (!word.empty() && word.back() == '.')
            word.pop_back();
        if (!word.empty())
            found.push_back(word);
        word.clear();
    };
    for (char c : text) {
        const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')
                          || c == '.' || c == '/';
        if (kept)
            word += c;
        else
            flush();
    }
    // The last word has no separator after it, so it needs its own flush.
    flush();
    return found;
}

// The rows of the README's wiring table, the one under "**Parts and wiring.**".
std::vector<std::string> wiring_rows(const std::string &readme)
{
    std::vector<std::string> rows;
    const std::size_t section = readme.find("**Parts and wiring.**");
    if (section == std::string::npos)
        return rows;
    // The leading newline ties the header to the start of a line, and searching from section skips
    // tables with the same header further up. The + 1 below then steps over that newline.
    const std::size_t header = readme.find("\n| from | to |", section);
    if (header == std::string::npos)
        return rows;
    std::istringstream lines(readme.substr(header + 1));
    std::string line;
    std::getline(lines, line);  // the header
    std::getline(lines, line);  // |---|---|
    // The table ends at the first line that doesn't begin with '|'. rfind with position 0 tests
    // only the start of the line.
    while (std::getline(lines, line) && line.rfind("|", 0) == 0)
        rows.push_back(line);
    return rows;
}

// The pins a wiring table names: the names that an Uno's headers, the ATmega328P's pin
// functions and the modules' pins carry.
std::set<std::string> pins_named(const std::vector<std::string> &rows)
{
    // Used with regex_match, so a whole word must fit and the order of the alternatives doesn't
    // matter: "1PPS" is never cut down to "PPS", and "DS3231" or "400" is no pin.
    static const std::regex pin("D[0-9]+|A[0-9]+|[0-9]+(\\.[0-9]+)?V|GND|VIN|VCC|IOREF|AREF|RESET"
                                "|CLK[0-9]|SDA|SCL|RXD|TXD|RX|TX|1PPS|PPS|SQW/INT|SQW|INT|32K"
                                "|ICP1|T0|T1|INT0|INT1|OC[0-2][AB]");
    std::set<std::string> found;
    for (const std::string &row : rows)
        for (const std::string &w : words(row))
            if (std::regex_match(w, pin))
                found.insert(w);
    return found;
}

const std::string &readme()
{
    static const std::string text = file_text(README_PATH);
    return text;
}

const xml_document &picture()
{
    // Read once, on the first call, and shared by the tests. The temporary string lives until
    // read_xml has returned, and the result holds its own copies of what it needs.
    static const xml_document doc = read_xml(file_text(WIRING_PICTURE_PATH));
    return doc;
}

}  // namespace

TEST(WiringPicture, IsWellFormedSvg)
{
    const xml_document &svg = picture();
    // An ASSERT, so that a malformed picture stops the test here: the root and attributes checked
    // below could be incomplete.
    ASSERT_EQ(svg.error, "") << WIRING_PICTURE_PATH;
    EXPECT_EQ(svg.root, "svg");
    const auto &a = svg.root_attributes;
    // The count is looked at first because at() throws on an absent key; this way a missing xmlns
    // fails as an ordinary mismatch.
    EXPECT_EQ(a.count("xmlns") == 1 ? a.at("xmlns") : "", "http://www.w3.org/2000/svg");
    // A viewBox of four numbers, so that the picture scales to the page.
    ASSERT_EQ(a.count("viewBox"), 1u);
    std::istringstream box(a.at("viewBox"));
    double x = 0, y = 0, width = 0, height = 0;
    // The stream splits at whitespace only, so a comma between the numbers makes the extraction
    // fail and box test false.
    box >> x >> y >> width >> height;
    EXPECT_TRUE(box && width > 0 && height > 0) << a.at("viewBox");
}

TEST(WiringPicture, NamesEveryPinOfTheReadmesWiringTable)
{
    const std::set<std::string> pins = pins_named(wiring_rows(readme()));
    // The table itself, found: the time source's pins at least.
    for (const char *expected : {"D3", "D8", "1PPS", "VCC", "GND", "SQW/INT", "CLK0", "CLK2", "D4"})
        EXPECT_EQ(pins.count(expected), 1u) << expected << " is not in the README's wiring table";

    // Each <text> is split on its own, so a pin name must stand whole within one element. As words
    // are compared, "D10" in the picture doesn't count as "D1".
    std::set<std::string> named;
    for (const std::string &text : picture().texts)
        for (const std::string &w : words(text))
            named.insert(w);
    // The missing pins are gathered first, so that one failure lists them all.
    std::string missing;
    for (const std::string &p : pins)
        if (named.count(p) == 0)
            missing += " " + p;
    EXPECT_EQ(missing, "") << "pins of the wiring table that " << WIRING_PICTURE_PATH
                           << " does not name";
}

TEST(WiringPicture, IsShownInTheReadme)
{
    // The alt text in the brackets must not be empty, and the path must match exactly as the
    // README writes it, with its dot escaped.
    EXPECT_TRUE(std::regex_search(readme(), std::regex(R"(!\[[^\]\n]+\]\(avr_beacon/wiring\.svg\))")));
}

TEST(WiringPicture, PinsAreWordsOfTheTableAndNotTheirNeighbours)
{
    // These rows hold what could be mistaken for pins: "400 kHz" and "DS3231" match nothing, and
    // "GPS_BAUD" splits at '_' into two words that aren't pins. "D8." loses its dot and merges
    // with the other "D8" in the set.
    const std::vector<std::string> rows = {
        "| A4 (SDA), A5 (SCL) | the breakout's SDA and SCL; 400 kHz |",
        "| *GPS:* its 1PPS output | ICP1, that is D8. |",
        "| *RTC:* a DS3231 module's SQW/INT | D8; 5V (or 3.3V, for a module) and `GPS_BAUD` |",
    };
    EXPECT_EQ(pins_named(rows), (std::set<std::string>{"1PPS", "3.3V", "5V", "A4", "A5", "D8", "ICP1",
                                                       "SCL", "SDA", "SQW/INT"}));
}

// The check finds each kind of fault that makes a document not XML.
TEST(XmlCheck, RefusesMalformedDocuments)
{
    // The expected texts include the line number, so the cases also pin down where each fault is
    // reported.
    const struct {
        const char *doc;
        const char *error;
    } cases[] = {
        {"", "line 1: no root element"},
        {"<svg>", "line 1: <svg> never closed"},
        {"<svg><g></svg>", "line 1: </svg> closes <g>"},
        {"<svg><g></g></svg><svg></svg>", "line 1: content after the root element"},
        {"<svg></svg>text", "line 1: content after the root element"},
        {"<svg width=10></svg>", "line 1: <svg>: width's value without quotes"},
        {"<svg a=\"1\" a=\"2\"></svg>", "line 1: <svg>: a twice"},
        {"<svg a=\"1\"b=\"2\"></svg>", "line 1: <svg>: no space before an attribute"},
        {"<svg a></svg>", "line 1: <svg>: a without '='"},
        {"<svg a=\"<\"></svg>", "line 1: <svg>: a '<' in a's value"},
        {"<svg a=\"1>", "line 1: <svg>: a's value without its end"},
        {"<svg>\n<text>R & D</text></svg>", "line 2: an & that starts no reference"},
        {"<svg><text>&nbsp;</text></svg>", "line 1: a reference to an undeclared entity &nbsp;"},
        {"<svg><text>&#0;</text></svg>", "line 1: a reference to no character, &#0;"},
        {"<svg><text>&#xZZ;</text></svg>", "line 1: a malformed character reference &#xZZ;"},
        {"<svg><!-- a -- b --></svg>", "line 1: \"--\" inside a comment"},
        {"<svg><!-- open</svg>", "line 1: a comment without its end"},
        {"<svg>a ]]> b</svg>", "line 1: \"]]>\" in text"},
        {"<svg>< g/></svg>", "line 1: a '<' that starts no tag"},
        {"<svg><g\n\n</svg>", "line 3: <g>: an attribute without a name"},
        {"<svg><1/></svg>", "line 1: a '<' that starts no tag"},
        {"<svg>\x01</svg>", "line 1: a control character"},
        {"<!DOCTYPE svg><svg/>", "line 1: a DOCTYPE, which this check does not read"},
        {"<svg/><?xml version=\"1.0\"?>", "line 1: an XML declaration that is not at the very start"},
        {"<svg><![CDATA[ open</svg>", "line 1: a CDATA section without its end"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(read_xml(c.doc).error, c.error) << c.doc;
}

TEST(XmlCheck, ReadsAWellFormedDocument)
{
    // Covers forms that a stricter reader might refuse: single quotes, spaces around '=', and
    // comments before and after the root.
    const xml_document d = read_xml(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- a picture -->\n"
        "<svg xmlns='http://www.w3.org/2000/svg' viewBox = \"0 0 10 10\">\n"
        "  <style>.a { fill: #000 }</style>\n"
        "  <text x=\"1\">D0 (RXD) &amp; D1 <tspan>(TXD)</tspan></text>\n"
        "  <g><text/><text><![CDATA[A4 <SDA>]]>&#x2192;&#176;</text></g>\n"
        "</svg>\n<!-- end -->\n");
    EXPECT_EQ(d.error, "");
    EXPECT_EQ(d.root, "svg");
    EXPECT_EQ(d.root_attributes, (std::map<std::string, std::string>{
                                     {"viewBox", "0 0 10 10"}, {"xmlns", "http://www.w3.org/2000/svg"}}));
    // The <style> leaves no entry, the <text/> leaves the empty one, and the last joins a CDATA
    // section with two character references, given here as their UTF-8 bytes.
    EXPECT_EQ(d.texts, (std::vector<std::string>{"D0 (RXD) & D1 (TXD)", "", "A4 <SDA>\xE2\x86\x92\xC2\xB0"}));
}
