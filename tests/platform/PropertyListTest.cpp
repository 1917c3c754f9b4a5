/*
 * Checks that property list values survive being written and read in the binary and XML forms, and
 * that values or files outside the format are refused with an empty result. Most tests build a
 * value in memory, turn it into bytes and compare what is read back, many of them starting from
 * the one sample record. Others assemble binary files byte by byte, so that offsets, counts and
 * references can be wrong in ways the writer would not produce. Dates get the closest attention,
 * because the two forms keep different precision and the in-memory type covers a shorter span than
 * either form.
 */
#include "platform/PropertyList.h"

#include <gtest/gtest.h>

#include <bit>
#include <clocale>
#include <limits>

#include "platform/Files.h"
#include "support/TempDir.h"

using vlm::platform::PropertyList;
using namespace std::chrono;

namespace vlm::platform {
// Failures show the value as XML.
void PrintTo(const PropertyList& value, std::ostream* os) {
    // GoogleTest finds PrintTo by argument-dependent lookup, so it has to live in the namespace of
    // PropertyList. toXML gives nothing for a value such as null, hence the fallback text.
    auto xml = value.toXML();
    *os << (xml ? *xml : std::string("<value without a file form>"));
}
}  // namespace vlm::platform

namespace {

// The cast truncates to the clock's own tick, so a fraction is as exact as the double that carries
// it: near 1.7e9 neighbouring doubles lie about 0.24 microseconds apart.
PropertyList::Date unixSeconds(double s) {
    return PropertyList::Date(duration_cast<PropertyList::Date::duration>(duration<double>(s)));
}

// A record with every kind of value the library stores.
PropertyList sample(bool wholeSecondDates) {
    // The root starts as null and becomes a dictionary at the first use of a key.
    PropertyList root;
    root["flag"] = true;
    root["off"] = false;
    root["count"] = 5;
    root["negative"] = std::int64_t{-1234567890123};
    // The two ends of the 64-bit range show a writer or reader that goes through a double or a
    // narrower integer: a double cannot hold 2^63 - 1.
    root["max"] = std::numeric_limits<std::int64_t>::max();
    root["min"] = std::numeric_limits<std::int64_t>::min();
    root["ratio"] = 0.25;
    // Holds letters outside ASCII, which the binary form stores as UTF-16, and characters that XML
    // must escape.
    root["text"] = "Grüße <&> \"quoted\"";
    root["empty"] = "";
    // The explicit length of 3 keeps the leading zero byte; without it the string would end before
    // its first character.
    root["bytes"] = PropertyList::data(std::string("\0\x01\xff", 3));
    root["date"] = unixSeconds(wholeSecondDates ? 1700000000.0 : 1700000000.123456);
    root["before2001"] = unixSeconds(wholeSecondDates ? 946684800.0 : 946684800.5);  // 2000-01-01
    PropertyList list;
    list.push_back("irrrn;:.s@^m::h:v///h;mofglMS2ja368_4.4.1");
    list.push_back(PropertyList::Array{});
    list.push_back(PropertyList::Dictionary{{"inner", 1}});
    root["list"] = list;
    // Each step turns a missing entry into a dictionary, so one line builds three levels.
    root["nested"]["deeper"]["deepest"] = "x";
    return root;
}

TEST(PropertyListTest, AccessorsAnswerOnlyForTheirType) {
    PropertyList v = 3;
    EXPECT_EQ(v.type(), PropertyList::Type::Integer);
    EXPECT_EQ(v.integer(), 3);
    // number() accepts integers and reals alike, while real() below does not convert an integer.
    EXPECT_EQ(v.number(), 3.0);
    EXPECT_EQ(v.real(), std::nullopt);
    EXPECT_EQ(v.string(), nullptr);
    EXPECT_EQ(v.find("x"), nullptr);
    EXPECT_EQ(PropertyList(2.5).number(), 2.5);
    EXPECT_TRUE(PropertyList().isNull());
    EXPECT_EQ(PropertyList::data("ab").dataString(), "ab");
    EXPECT_EQ(PropertyList("ab").dataString(), std::nullopt);
    // The same bytes as text and as data are different values, so a round trip that swapped the
    // two types would be noticed.
    EXPECT_NE(PropertyList("ab"), PropertyList::data("ab"));

    PropertyList d;
    d["k"] = "v";
    ASSERT_NE(d.find("k"), nullptr);
    EXPECT_EQ(*d.find("k")->string(), "v");
    EXPECT_EQ(d.find("missing"), nullptr);
}

TEST(PropertyListTest, RoundTripsThroughBothForms) {
    for (auto format : {PropertyList::Format::Binary, PropertyList::Format::XML}) {
        const bool xml = format == PropertyList::Format::XML;
        SCOPED_TRACE(xml ? "xml" : "binary");
        const PropertyList original = sample(xml);  // XML keeps whole seconds only
        auto bytes = original.toBytes(format);
        ASSERT_TRUE(bytes);
        // The signature is what tells the forms apart: fromBytes below is not told which one it
        // gets.
        EXPECT_EQ(bytes->starts_with("bplist00"), !xml);
        auto back = PropertyList::fromBytes(*bytes);
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, original);
    }
}

TEST(PropertyListTest, DatesCountFromTheReferenceDate) {
    // 978307200 is the Unix time of 2001-01-01 00:00:00 UTC, the zero point of the binary form;
    // one day is added so that the stored number is not zero.
    PropertyList date = unixSeconds(978307200.0 + 86400.0);  // 2001-01-02 00:00:00 UTC
    auto xml = date.toXML();
    ASSERT_TRUE(xml);
    EXPECT_NE(xml->find("<date>2001-01-02T00:00:00Z</date>"), std::string::npos) << *xml;
    // The binary form holds the seconds from 2001-01-01 as a big-endian double: 86400.0.
    auto bin = date.toBinary();
    ASSERT_TRUE(bin);
    // 0x33 marks a date and the next eight bytes are the double 86400.0, 0x40F5180000000000. The
    // length of 9 is needed because the pattern contains zero bytes.
    EXPECT_NE(bin->find(std::string("\x33\x40\xf5\x18\x00\x00\x00\x00\x00", 9)), std::string::npos);
    auto fromText = PropertyList::fromXML(
        R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><date>2013-05-10T08:30:00Z</date></plist>)");
    ASSERT_TRUE(fromText);
    EXPECT_EQ(fromText->date(), unixSeconds(1368174600.0));
}

// Dates far from the reference date: past 2038 and 2069 (where 32-bit seconds from 1970 and from
// 2001 end), before 1970 and 1933, with and without fractions of a second.
TEST(PropertyListTest, DatesRoundTripFarFromTheReferenceDate) {
    using Date = PropertyList::Date;
    // Building from a calendar day plus microseconds stays in integers, so the expected instants
    // carry no rounding from a double.
    auto at = [](sys_days day, microseconds time = {}) { return Date(day) + time; };
    const Date dates[] = {
        at(2100y / 1 / 1),
        at(2100y / 1 / 1, 250ms),
        at(2038y / 1 / 19, 3h + 14min + 8s),
        at(2069y / 1 / 19, 3h + 14min + 8s + 1us),
        at(2262y / 4 / 11),
        at(2001y / 1 / 1, -1s - 750ms),
        at(1970y / 1 / 1, -500ms),
        at(1969y / 7 / 20, 20h + 17min + 123456us),
        at(1932y / 12 / 13),
        at(1900y / 1 / 1),
        at(1700y / 3 / 1, 500ms),  // further out a double holds less than microseconds
        at(1750y / 3 / 1, 999999us),
    };
    for (const Date& date : dates) {
        // The date sits both under a key and in an array, so reading is checked in both
        // containers.
        const PropertyList value =
            PropertyList::Dictionary{{"when", date}, {"list", PropertyList::Array{date}}};
        SCOPED_TRACE(*value.toXML());
        auto binary = value.toBinary();
        ASSERT_TRUE(binary);
        // At 1750 the distance to 2001 is about 7.9e9 s, below 2^33, where doubles are 2^-20 s
        // (0.95 microseconds) apart and a microsecond still survives. At 1700 it is about 9.5e9 s
        // and the step is 1.9 microseconds, so that entry uses 500ms, which is exact.
        EXPECT_EQ(PropertyList::fromBinary(*binary), value);
        // XML holds the second the instant falls in.
        auto xml = value.toXML();
        ASSERT_TRUE(xml);
        // floor goes to the earlier second also before 1970: 500ms before 1970 becomes 23:59:59 of
        // the day before, where a cast towards zero would give 00:00:00 of 1970.
        const Date second = floor<seconds>(date);
        const PropertyList whole =
            PropertyList::Dictionary{{"when", second}, {"list", PropertyList::Array{second}}};
        EXPECT_EQ(PropertyList::fromXML(*xml), whole);
    }

    // Where a double holds less than microseconds, what is read writes the same bytes again.
    for (const Date& date : {at(1700y / 3 / 1, 999999us), Date(ceil<microseconds>(Date::min())),
                             Date(floor<microseconds>(Date::max()))}) {
        // The first write may round the instant to the nearest double. The check is therefore on
        // bytes: reading that double and writing it again must not drift further.
        const auto once = PropertyList(date).toBinary();
        ASSERT_TRUE(once);
        const auto read = PropertyList::fromBinary(*once);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->toBinary(), once);
    }

    // The file forms stay as they are: seconds from 2001 as a big-endian double, ISO 8601 text.
    const PropertyList year2100 = at(2100y / 1 / 1, 250ms);
    // 2100-01-01 lies 36159 days, or 3124137600 s, after 2001-01-01; with the quarter second
    // added, the double is 0x41E746D1D0080000.
    EXPECT_NE(year2100.toBinary()->find(std::string("\x33\x41\xe7\x46\xd1\xd0\x08\x00\x00", 9)),
              std::string::npos);
    EXPECT_NE(year2100.toXML()->find("<date>2100-01-01T00:00:00Z</date>"), std::string::npos);
    EXPECT_NE(PropertyList(at(1969y / 12 / 31, 23h + 59min + 59s + 500ms))
                  .toXML()
                  ->find("<date>1969-12-31T23:59:59Z</date>"),
              std::string::npos);
}

// Dates the file forms hold beyond what PropertyList::Date can (it ends in 2262 and starts in
// 1677) read as its latest or earliest instant rather than making the file unreadable.
TEST(PropertyListTest, DatesBeyondTheValueRangeReadAsItsEnds) {
    // Rounding goes inwards, floor at the top and ceil at the bottom. The other way round, the
    // result would lie outside what Date can represent.
    const auto latest = floor<microseconds>(PropertyList::Date::max());
    const auto earliest = ceil<microseconds>(PropertyList::Date::min());
    auto xmlDate = [](const char* text) {
        return PropertyList::fromXML(std::string("<plist version=\"1.0\"><date>") + text + "</date></plist>");
    };
    EXPECT_EQ(xmlDate("2500-06-01T12:00:00Z"), PropertyList(PropertyList::Date(latest)));
    EXPECT_EQ(xmlDate("9999-12-31T23:59:59Z"), PropertyList(PropertyList::Date(latest)));
    EXPECT_EQ(xmlDate("1600-01-01T00:00:00Z"), PropertyList(PropertyList::Date(earliest)));
    EXPECT_EQ(xmlDate("0000-01-01T00:00:00Z"), PropertyList(PropertyList::Date(earliest)));

    // A binary file holding one date: 2500-01-01 (15778368000 s after 2001), then -1e300 s.
    auto binaryDate = [](std::uint64_t bits) {
        // The object starts right after the 8-byte signature: one marker byte, then the eight
        // bytes of the double, most significant first.
        std::string b = "bplist00\x33";
        for (int i = 7; i >= 0; --i) b += static_cast<char>((bits >> (8 * i)) & 0xff);
        // The table has a single one-byte entry, 8, the position of the date.
        b += '\x08';                // the offset table
        b += std::string(6, '\0');  // the trailer
        // Offsets and object references are one byte wide each.
        b += "\x01\x01";
        // The trailer ends with three big-endian 64-bit numbers: one object, root object 0, and
        // the offset table at 17, which is 8 + 1 + 8.
        for (std::uint64_t v : {1, 0, 17})
            for (int i = 7; i >= 0; --i) b += static_cast<char>((v >> (8 * i)) & 0xff);
        return PropertyList::fromBinary(b);
    };
    EXPECT_EQ(binaryDate(std::bit_cast<std::uint64_t>(15778368000.0)),
              PropertyList(PropertyList::Date(latest)));
    // A finite number, however large, is clamped; converting it to an integer tick count without a
    // range check would be undefined.
    EXPECT_EQ(binaryDate(std::bit_cast<std::uint64_t>(-1e300)), PropertyList(PropertyList::Date(earliest)));
    // NaN is neither before nor after the range, so there is no end to clamp to and the file is
    // refused.
    EXPECT_EQ(binaryDate(std::bit_cast<std::uint64_t>(std::numeric_limits<double>::quiet_NaN())),
              std::nullopt);
}

TEST(PropertyListTest, RealsIgnoreTheHostsNumericLocale) {
    // A host may switch to a locale whose decimal separator is a comma; files must not change.
    const char* chosen = nullptr;
    // setlocale returns null for a locale that is not installed, so the loop stops at the first
    // one the machine has. C.UTF-8 comes last because it uses a decimal point.
    for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "de_DE", "C.UTF-8"})
        if ((chosen = std::setlocale(LC_NUMERIC, name))) break;
    PropertyList value = 1.5;
    auto xml = value.toXML();
    // A parser that follows the locale, such as strtod, would stop at the point under a comma
    // locale and read 2.
    auto back = PropertyList::fromXML(R"(<plist version="1.0"><real>2.75</real></plist>)");
    // The locale belongs to the whole process. It is reset before the assertions, since a failing
    // ASSERT_TRUE returns at once and would leave it set for later tests.
    std::setlocale(LC_NUMERIC, "C");
    ASSERT_TRUE(xml);
    EXPECT_NE(xml->find("1.5"), std::string::npos) << *xml;
    ASSERT_TRUE(back);
    EXPECT_EQ(back->real(), 2.75);
}

TEST(PropertyListTest, WritingRefusesWhatTheFileFormCannotHold) {
    PropertyList withNull;
    withNull["a"] = PropertyList();
    // The length keeps the zero byte inside the text; a plain literal would end at "a".
    PropertyList zeroInText = std::string("a\0b", 3);
    PropertyList zeroInKey;
    zeroInKey[std::string("a\0b", 3)] = 1;
    PropertyList deep;
    PropertyList* at = &deep;
    // Runs kMaxDepth + 1 times, each time stepping into the entry it has just created, which gives
    // one dictionary more than the limit.
    for (int i = 0; i <= PropertyList::kMaxDepth; ++i) at = &(*at)["d"];
    *at = 1;
    // Text that is not UTF-8 would not read back from the binary form (found by fuzzing).
    PropertyList notUTF8InText = std::string("caf\xe9");
    PropertyList notUTF8InKey;
    // 0x9b is a UTF-8 continuation byte with no lead byte before it. In the text above, 0xe9
    // announces a three-byte sequence that never comes.
    notUTF8InKey[std::string("\x9b")] = 1;
    // Both writers must refuse the same values, whichever form is asked for.
    for (const auto* value : {&withNull, &zeroInText, &zeroInKey, &deep, &notUTF8InText, &notUTF8InKey}) {
        EXPECT_EQ(value->toXML(), std::nullopt);
        EXPECT_EQ(value->toBinary(), std::nullopt);
    }
}

TEST(PropertyListTest, BadInputGivesNothing) {
    const std::string nested = [] {
        std::string s = "<plist version=\"1.0\">";
        // The 100000 open arrays would exhaust the stack of a reader that recurses without a depth
        // limit.
        for (int i = 0; i < 100000; ++i) s += "<array>";
        return s;
    }();
    // The last entry points into nested, which must therefore outlive this table.
    const char* cases[] = {
        "",
        "not a plist",
        "<html><body>hello</body></html>",
        "bplist00",
        "bplist00\x08\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
        "\x00\x00\x00\x00\x00\x00\x00\x00\x00",
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key>",
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><integer>12",
        "<plist version=\"1.0\"><date>yesterday</date></plist>",
        nested.c_str(),
    };
    for (const char* c : cases) {
        // Cut to 60 characters because the nested case is about 700 KB long.
        SCOPED_TRACE(std::string(c).substr(0, 60));
        EXPECT_EQ(PropertyList::fromBytes(c), std::nullopt);
    }
}

// Every truncation and many single-byte corruptions of valid files are refused or read, never a crash.
TEST(PropertyListTest, SurvivesTruncatedAndCorruptedFiles) {
    for (auto format : {PropertyList::Format::Binary, PropertyList::Format::XML}) {
        SCOPED_TRACE(format == PropertyList::Format::XML ? "xml" : "binary");
        auto bytes = sample(true).toBytes(format);
        ASSERT_TRUE(bytes);
        // n stops one short of the full size, so each cut loses at least one byte.
        for (std::size_t n = 0; n < bytes->size(); ++n) {
            auto cut = PropertyList::fromBytes(std::string_view(*bytes).substr(0, n));
            if (format == PropertyList::Format::Binary) {
                // A binary file is read from its 32-byte trailer at the very end, so any cut must
                // be refused. A cut in XML may lose no more than what follows the closing tag, so
                // there the result is left open.
                EXPECT_FALSE(cut) << "truncated to " << n;
            }
        }
        for (std::size_t i = 0; i < bytes->size(); ++i) {
            // Flips the lowest bit, the highest bit, and then the whole byte. The result is
            // ignored, because a changed byte inside a text can still make a valid file with
            // another value.
            for (unsigned char flip : {0x01, 0x80, 0xff}) {
                std::string damaged = *bytes;
                damaged[i] = static_cast<char>(damaged[i] ^ flip);
                (void)PropertyList::fromBytes(damaged);
            }
        }
    }
}

// Hand-made binary files that point outside themselves or at themselves.
TEST(PropertyListTest, RefusesMalformedBinaryStructure) {
    // Puts a file together in its fixed order: signature, objects, offset table, trailer. The
    // sizes, count and root go in unchecked, so that a case can state wrong ones.
    auto file = [](std::string objects, std::string offsets, std::uint8_t offsetSize, std::uint8_t refSize,
                   std::uint64_t count, std::uint64_t root) {
        std::string b = "bplist00" + objects;
        // Taken before the offsets are appended, so it is the table's own position.
        const std::uint64_t table = b.size();
        b += offsets;
        std::string trailer(6, '\0');
        trailer += static_cast<char>(offsetSize);
        trailer += static_cast<char>(refSize);
        for (std::uint64_t v : {count, root, table})
            for (int i = 7; i >= 0; --i) trailer += static_cast<char>((v >> (8 * i)) & 0xff);
        return b + trailer;
    };
    // Valid: an array holding one string "a".
    const std::string good = file(std::string("\xA1\x01\x51"
                                              "a",
                                              4),
                                  std::string("\x08\x0A", 2), 1, 1, 2, 0);
    // The array takes two bytes at 8 (0xA1 for one element, then reference 1), so the string
    // starts at 10, or 0x0A. This shows that the builder makes readable files and that the
    // refusals below come from the faults put in.
    ASSERT_TRUE(PropertyList::fromBinary(good));
    EXPECT_EQ(*PropertyList::fromBinary(good), PropertyList(PropertyList::Array{"a"}));
    // Valid: one string object referred to twice.
    const std::string shared = file(std::string("\xA2\x01\x01\x51"
                                                "a",
                                                5),
                                    std::string("\x08\x0B", 2), 1, 1, 2, 0);
    // Sharing a whole object is legal and yields two equal elements; a reader that refused any
    // object seen twice, and not just cycles, would fail here.
    EXPECT_EQ(PropertyList::fromBinary(shared), PropertyList(PropertyList::Array{"a", "a"}));

    // Examples of the faults: reference 5 where two objects exist, root 3 where one exists, and a
    // string that announces 0x7F (127) characters but has one. The bad dictionary uses integer 5
    // as its key. The date out of range is 0x7FF0000000000000, positive infinity, which is
    // refused, unlike the large finite dates that are clamped.
    struct Case {
        const char* name;
        // A std::string with explicit lengths, since the files contain zero bytes.
        std::string bytes;
    } cases[] = {
        {"array containing itself", file(std::string("\xA1\x00", 2), std::string("\x08", 1), 1, 1, 1, 0)},
        {"reference past the objects", file(std::string("\xA1\x05\x51"
                                                        "a",
                                                        4),
                                            std::string("\x08\x0A", 2), 1, 1, 2, 0)},
        {"root past the objects", file(std::string("\x51"
                                                   "a",
                                                   2),
                                       std::string("\x08", 1), 1, 1, 1, 3)},
        {"offset into the trailer", file(std::string("\x51"
                                                     "a",
                                                     2),
                                         std::string("\x30", 1), 1, 1, 1, 0)},
        {"string longer than the file", file(std::string("\x5F\x10\x7F"
                                                         "a",
                                                         4),
                                             std::string("\x08", 1), 1, 1, 1, 0)},
        {"bad offset size", file(std::string("\x51"
                                             "a",
                                             2),
                                 std::string("\x08", 1), 3, 1, 1, 0)},
        {"huge object count", file(std::string("\x51"
                                               "a",
                                               2),
                                   std::string("\x08", 1), 1, 1, 1ull << 62, 0)},
        {"dictionary key not a string",
         file(std::string("\xD1\x01\x01\x10\x05", 5), std::string("\x08\x0B", 2), 1, 1, 2, 0)},
        {"date out of range",
         file(std::string("\x33\x7F\xF0\x00\x00\x00\x00\x00\x00", 9), std::string("\x08", 1), 1, 1, 1, 0)},
        {"keyed-archive UID", file(std::string("\x80\x01", 2), std::string("\x08", 1), 1, 1, 1, 0)},
        // A dictionary whose value, a date, lies inside the bytes of its own key. Reading a date
        // rewrites its bytes, which would change the key: libplist then aborts on a UTF-16 key
        // holding zeros, and an ASCII key silently loses its end.
        {"date inside a UTF-16 key", file(std::string("\xD1\x01\x02"
                                                      "\x65\x00\x33\x41\xC1\x11\x11\x11\x11\x11\x11",
                                                      14),
                                          std::string("\x08\x0B\x0D", 3), 1, 1, 3, 0)},
        {"date inside an ASCII key", file(std::string("\xD1\x01\x02"
                                                      "\x5A\x33"
                                                      "AAAAAAAAB",
                                                      14),
                                          std::string("\x08\x0B\x0C", 3), 1, 1, 3, 0)},
        {"string overlapping the next object", file(std::string("\xA2\x01\x02\x53"
                                                                "ab"
                                                                "\x51"
                                                                "c",
                                                                8),
                                                    std::string("\x08\x0B\x0E", 3), 1, 1, 3, 0)},
    };
    // In the last case the string at 0x0B claims three characters, "a", "b" and 0x51, but 0x51 is
    // the marker of the object at 0x0E. Objects may be shared whole but must not overlap in part.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PropertyList::fromBinary(c.bytes), std::nullopt);
    }

    // A chain of arrays deeper than the limit.
    std::string objects, offsets;
    // The last object is a string, so kMaxDepth + 1 arrays surround it; the chain ends properly
    // and depth is its one fault.
    const int depth = PropertyList::kMaxDepth + 2;
    for (int i = 0; i < depth; ++i) {
        // Each array takes three bytes, so object i starts at 8 + 3i. From i = 83 that is 257 or
        // more, which is why offsets need two bytes.
        const std::size_t at = 8 + objects.size();
        offsets += static_cast<char>((at >> 8) & 0xff);
        offsets += static_cast<char>(at & 0xff);
        if (i + 1 < depth) {
            objects += '\xA1';
            objects += static_cast<char>(((i + 1) >> 8) & 0xff);
            objects += static_cast<char>((i + 1) & 0xff);
        } else {
            objects +=
                "\x51"
                "a";
        }
    }
    EXPECT_EQ(PropertyList::fromBinary(file(objects, offsets, 2, 2, depth, 0)), std::nullopt);
}

TEST(PropertyListTest, FilesAreWrittenAtomicallyInEitherForm) {
    vlm::test::TempDir dir;
    const std::string path = (dir / "record.plist").string();
    // A missing file is an empty result, the same answer as for an unreadable one.
    EXPECT_EQ(PropertyList::readFile(path), std::nullopt);
    const PropertyList value = sample(true);
    ASSERT_TRUE(value.writeFile(path));
    EXPECT_TRUE(vlm::platform::readFile(path)->starts_with("bplist00"));
    EXPECT_EQ(PropertyList::readFile(path), value);
    // Replaces the binary file under the same path; reading goes by the content and not by the
    // name or the earlier form.
    ASSERT_TRUE(value.writeFile(path, PropertyList::Format::XML));
    EXPECT_TRUE(vlm::platform::readFile(path)->starts_with("<?xml"));
    EXPECT_EQ(PropertyList::readFile(path), value);
    // A null value has no file form, so nothing may be written, not even an empty file over the
    // good one.
    EXPECT_FALSE(PropertyList().writeFile(path));
    EXPECT_EQ(PropertyList::readFile(path), value);  // a refused write keeps the file
}

}  // namespace
