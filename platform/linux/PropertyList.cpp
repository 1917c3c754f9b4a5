#include "platform/PropertyList.h"

#include <locale.h>
#include <plist/plist.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <memory>

#include "platform/Assert.h"
#include "platform/Files.h"

namespace vlm::platform {
namespace {

using std::chrono::duration_cast;
using std::chrono::microseconds;

// Property-list dates count seconds from 2001-01-01 00:00:00 UTC.
constexpr std::int64_t kReferenceDateUnixSeconds = 978307200;
constexpr std::string_view kBinaryMagic = "bplist00";
constexpr std::size_t kBinaryTrailerSize = 32;

struct PlistDeleter {
    void operator()(plist_t node) const {
        if (node) plist_free(node);
    }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

// libplist formats and reads reals with the C library, which follows the thread's numeric locale;
// a host that calls setlocale() must not change what our files say. uselocale() only affects the
// calling thread, so this is safe on any thread.
class CNumericLocale {
  public:
    CNumericLocale() {
        static locale_t cLocale = ::newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
        if (cLocale) previous_ = ::uselocale(cLocale);
    }
    ~CNumericLocale() {
        if (previous_) ::uselocale(previous_);
    }
    CNumericLocale(const CNumericLocale&) = delete;
    CNumericLocale& operator=(const CNumericLocale&) = delete;

  private:
    locale_t previous_ = static_cast<locale_t>(0);
};

// --- Dates ----------------------------------------------------------------------------------------
// libplist hands dates over as 32-bit seconds from the reference date, which ends in 2038 (and
// its file code truncates or overflows near there), while the file forms hold far more: the binary
// form a double of seconds, the XML form any four-digit year. So every date is converted here and
// libplist only ever sees stand-ins: the k-th date of a value travels as the reference date plus k
// seconds, and is put back (in the bytes written, or in the value read) by its number.

using Micros = std::int64_t;  // microseconds since 1970-01-01 00:00:00 UTC

constexpr Micros kMicrosPerSecond = 1000000;
constexpr Micros kReferenceDateMicros = kReferenceDateUnixSeconds * kMicrosPerSecond;
// The range of PropertyList::Date, in whole microseconds; dates read beyond it are held as its
// first or last representable instant.
const Micros kLatestMicros = duration_cast<microseconds>(PropertyList::Date::duration::max()).count();
const Micros kEarliestMicros = duration_cast<microseconds>(PropertyList::Date::duration::min()).count();

Micros microsOf(PropertyList::Date date) {
    return duration_cast<microseconds>(date.time_since_epoch()).count();
}

PropertyList::Date dateOf(Micros micros) {
    return PropertyList::Date(duration_cast<PropertyList::Date::duration>(microseconds(micros)));
}

Micros clampedMicros(Micros micros) {
    return std::clamp(micros, kEarliestMicros, kLatestMicros);
}

// A binary date (finite seconds from the reference date) to the nearest microsecond, in integers
// where a double's product would round: what toBinary writes reads back as the same instant, and
// what it reads writes back as the same double.
Micros microsFromReferenceSeconds(double seconds) {
    const double whole = std::floor(seconds);
    const double fraction = std::round((seconds - whole) * 1e6);  // seconds - whole is exact
    const double unixSeconds = whole + static_cast<double>(kReferenceDateUnixSeconds);
    constexpr double kMargin = 2.0;
    if (unixSeconds > static_cast<double>(kLatestMicros / kMicrosPerSecond) + kMargin) return kLatestMicros;
    if (unixSeconds < static_cast<double>(kEarliestMicros / kMicrosPerSecond) - kMargin)
        return kEarliestMicros;
    return clampedMicros(static_cast<Micros>(unixSeconds) * kMicrosPerSecond + static_cast<Micros>(fraction));
}

double referenceSecondsFromMicros(Micros micros) {
    return static_cast<double>(micros - kReferenceDateMicros) / 1e6;
}

std::uint64_t doubleBits(double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
}

double doubleFromBits(std::uint64_t bits) {
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

void writeBE(std::string& bytes, std::size_t at, std::uint64_t v, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) bytes[at + i] = static_cast<char>((v >> (8 * (n - 1 - i))) & 0xff);
}

std::uint64_t readBE(std::string_view bytes, std::size_t at, std::size_t n) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v = (v << 8) | static_cast<std::uint8_t>(bytes[at + i]);
    return v;
}

// The stand-in libplist sees for the k-th date of a value.
std::int32_t standInSeconds(std::size_t k) {
    return static_cast<std::int32_t>(k);
}

// "YYYY-MM-DDTHH:MM:SSZ", the XML form: whole seconds, the second the instant falls in.
std::string xmlDateText(Micros micros) {
    using namespace std::chrono;
    const sys_seconds at{floor<seconds>(microseconds(micros))};
    const sys_days day = floor<days>(at);
    const year_month_day ymd{day};
    const hh_mm_ss<seconds> time{at - day};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return text;
}

bool isDigits(std::string_view s) {
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return !s.empty();
}

int number(std::string_view s) {
    int v = 0;
    for (char c : s) v = v * 10 + (c - '0');
    return v;
}

// The instant of an XML date "YYYY-MM-DDTHH:MM:SSZ" (any four-digit year; a day past the end of
// its month or a leap second counts on into the next, as the C library's timegm does), or nullopt.
std::optional<Micros> parseXMLDate(std::string_view t) {
    if (t.size() != 20 || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' || t[16] != ':' ||
        t[19] != 'Z')
        return std::nullopt;
    for (auto [at, length] : {std::pair{0, 4}, {5, 2}, {8, 2}, {11, 2}, {14, 2}, {17, 2}})
        if (!isDigits(t.substr(at, length))) return std::nullopt;
    const int year = number(t.substr(0, 4)), month = number(t.substr(5, 2)), day = number(t.substr(8, 2));
    const int hour = number(t.substr(11, 2)), minute = number(t.substr(14, 2)),
              second = number(t.substr(17, 2));
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        return std::nullopt;
    using namespace std::chrono;
    const sys_days first = sys_days{std::chrono::year{year} / month / 1};
    const std::int64_t seconds = (first.time_since_epoch().count() + (day - 1)) * std::int64_t{86400} +
                                 hour * 3600 + minute * 60 + second;
    return clampedMicros(seconds * kMicrosPerSecond);  // years 0 to 9999: no overflow
}

// --- Checking binary input before libplist sees it -----------------------------------------------
// libplist trusts more of a binary file's structure than we want to for files that may be damaged:
// every offset, length and reference is checked here, and the object graph must be acyclic and no
// deeper than kMaxDepth. The checker also collects the dates, which are handed to libplist as
// stand-ins (see Dates above).

class BinaryChecker {
  public:
    explicit BinaryChecker(std::string_view bytes) : b_(bytes) {}

    bool check() {
        if (b_.size() < kBinaryMagic.size() + 1 + 1 + kBinaryTrailerSize) return false;
        if (b_.substr(0, kBinaryMagic.size()) != kBinaryMagic) return false;
        if (b_.size() > std::numeric_limits<std::uint32_t>::max()) return false;
        const std::size_t t = b_.size() - kBinaryTrailerSize;
        offsetSize_ = byte(t + 6);
        refSize_ = byte(t + 7);
        const std::uint64_t objects = readBE(t + 8, 8);
        const std::uint64_t root = readBE(t + 16, 8);
        tableOffset_ = readBE(t + 24, 8);
        if (!validIntSize(offsetSize_) || !validIntSize(refSize_)) return false;
        if (objects == 0 || root >= objects) return false;
        if (tableOffset_ < kBinaryMagic.size() || tableOffset_ > t) return false;
        if (objects > (t - tableOffset_) / offsetSize_) return false;
        objectCount_ = objects;
        state_.assign(objects, 0);
        depth_.assign(objects, 0);
        return walk(root) && noObjectsOverlap();
    }

  private:
    static bool validIntSize(std::uint64_t n) { return n == 1 || n == 2 || n == 4 || n == 8; }
    std::uint8_t byte(std::size_t at) const { return static_cast<std::uint8_t>(b_[at]); }
    std::uint64_t readBE(std::size_t at, std::size_t n) const {
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < n; ++i) v = (v << 8) | byte(at + i);
        return v;
    }

    // Where object `index` starts, or 0 when its offset is out of the object area.
    std::uint64_t objectOffset(std::uint64_t index) const {
        std::uint64_t off = readBE(tableOffset_ + index * offsetSize_, offsetSize_);
        if (off < kBinaryMagic.size() || off >= tableOffset_) return 0;
        return off;
    }

    // Reads an object's element count (low nibble, or a following integer object when 0xF) and
    // moves `at` past it.
    bool readCount(std::uint8_t marker, std::uint64_t& at, std::uint64_t& count) const {
        count = marker & 0x0F;
        if (count != 0x0F) return true;
        if (at >= tableOffset_) return false;
        const std::uint8_t intMarker = byte(at++);
        if ((intMarker & 0xF0) != 0x10) return false;
        const std::uint64_t n = 1ull << (intMarker & 0x0F);
        if (n > 8 || at + n > tableOffset_) return false;
        count = readBE(at, n);
        at += n;
        return true;
    }

    bool fits(std::uint64_t at, std::uint64_t count, std::uint64_t unit) const {
        if (at > tableOffset_) return false;
        if (unit != 0 && count > (tableOffset_ - at) / unit) return false;
        return true;
    }

    // Checks the object's own bytes and collects the objects it refers to.
    // Checks the object's own bytes, collects the objects it refers to and notes the bytes it
    // takes.
    bool inspect(std::uint64_t index, std::vector<std::uint64_t>& children, bool& isString) {
        const std::uint64_t start = objectOffset(index);
        std::uint64_t end = 0;
        if (!inspectBytes(start, children, isString, end)) return false;
        spans_.push_back({start, end});
        return true;
    }

    // The object at `at` (0: none): its checks, the objects it refers to, and where it ends.
    bool inspectBytes(std::uint64_t at, std::vector<std::uint64_t>& children, bool& isString,
                      std::uint64_t& end) {
        isString = false;
        if (at == 0) return false;
        const std::uint8_t marker = byte(at++);
        std::uint64_t count = 0;
        // `size` bytes follow from `at`: they fit before the offset table.
        auto takes = [&](std::uint64_t size, std::uint64_t unit) {
            if (!fits(at, size, unit)) return false;
            end = at + size * unit;
            return true;
        };
        switch (marker & 0xF0) {
            case 0x00:
                end = at;
                return marker == 0x08 || marker == 0x09;  // false, true
            case 0x10:                                    // integer of 1, 2, 4, 8 or 16 bytes
                return (marker & 0x0F) <= 4 && takes(1ull << (marker & 0x0F), 1);
            case 0x20:  // real of 4 or 8 bytes
                return ((marker & 0x0F) == 2 || (marker & 0x0F) == 3) && takes(1ull << (marker & 0x0F), 1);
            case 0x30: {  // date: an 8-byte real
                if (marker != 0x33 || !takes(8, 1)) return false;
                const double seconds = doubleFromBits(readBE(at, 8));
                if (!std::isfinite(seconds)) return false;
                dates_.push_back({at, microsFromReferenceSeconds(seconds)});
                return true;
            }
            case 0x40:  // data
                return readCount(marker, at, count) && takes(count, 1);
            case 0x50:  // ASCII string
                isString = true;
                return readCount(marker, at, count) && takes(count, 1);
            case 0x60:  // UTF-16 string
                isString = true;
                return readCount(marker, at, count) && takes(count, 2);
            case 0xA0:    // array
            case 0xD0: {  // dictionary: keys, then values
                if (!readCount(marker, at, count)) return false;
                const std::uint64_t refs = (marker & 0xF0) == 0xD0 ? count * 2 : count;
                if ((marker & 0xF0) == 0xD0 && count > std::numeric_limits<std::uint64_t>::max() / 2)
                    return false;
                if (!takes(refs, refSize_)) return false;
                children.reserve(refs);
                for (std::uint64_t i = 0; i < refs; ++i) {
                    std::uint64_t ref = readBE(at + i * refSize_, refSize_);
                    if (ref >= objectCount_) return false;
                    children.push_back(ref);
                }
                return true;
            }
            default:  // UIDs, sets and unknown markers are not part of our data model
                return false;
        }
    }

    // Writers lay objects out one after the other. Objects whose bytes overlap are refused: the
    // dates are read by rewriting their bytes (see Dates above), which would also change whatever
    // else lies there, such as a key (libplist aborts on a key that has come to hold a zero). Two
    // references to one offset are one object and share its bytes.
    bool noObjectsOverlap() {
        std::sort(spans_.begin(), spans_.end());
        for (std::size_t i = 1; i < spans_.size(); ++i) {
            if (spans_[i].first == spans_[i - 1].first) continue;
            if (spans_[i].first < spans_[i - 1].second) return false;
        }
        return true;
    }

    // Depth-first over the graph from the root without recursion: state 0 unseen, 1 open, 2 done.
    bool walk(std::uint64_t root) {
        struct Frame {
            std::uint64_t index;
            std::vector<std::uint64_t> children;
            std::size_t next = 0;
            bool isDictionary = false;
            int depth = 0;
        };
        std::vector<Frame> stack;
        auto open = [&](std::uint64_t index, bool mustBeString) -> bool {
            if (state_[index] == 1) return false;  // a cycle
            // libplist aborts on a key holding a zero byte.
            if (mustBeString && stringHasZero(index)) return false;
            if (state_[index] == 2) {
                if (mustBeString && !isStringObject(index)) return false;
                return !stack.empty() ? stack.back().depth + depth_[index] <= PropertyList::kMaxDepth : true;
            }
            Frame f;
            f.index = index;
            bool isString = false;
            if (!inspect(index, f.children, isString)) return false;
            if (mustBeString && !isString) return false;
            const std::uint64_t off = objectOffset(index);
            f.isDictionary = (byte(off) & 0xF0) == 0xD0;
            const bool container = (byte(off) & 0xF0) == 0xA0 || f.isDictionary;
            f.depth = (stack.empty() ? 0 : stack.back().depth) + (container ? 1 : 0);
            if (f.depth > PropertyList::kMaxDepth) return false;
            state_[index] = 1;
            stack.push_back(std::move(f));
            return true;
        };
        if (!open(root, false)) return false;
        while (!stack.empty()) {
            Frame& top = stack.back();
            if (top.next < top.children.size()) {
                const std::size_t i = top.next++;
                const bool isKey = top.isDictionary && i < top.children.size() / 2;
                if (!open(top.children[i], isKey)) return false;
                continue;
            }
            // Height of this object's subtree, in container levels, for objects met again later.
            int height = 0;
            for (std::uint64_t c : top.children) height = std::max(height, depth_[c]);
            const std::uint64_t off = objectOffset(top.index);
            const bool container = (byte(off) & 0xF0) == 0xA0 || (byte(off) & 0xF0) == 0xD0;
            depth_[top.index] = height + (container ? 1 : 0);
            state_[top.index] = 2;
            stack.pop_back();
        }
        return true;
    }

    // Whether a string object (already inspected or about to be) holds a zero character.
    bool stringHasZero(std::uint64_t index) const {
        std::uint64_t at = objectOffset(index);
        if (at == 0) return false;
        const std::uint8_t marker = byte(at++);
        const std::uint8_t kind = marker & 0xF0;
        if (kind != 0x50 && kind != 0x60) return false;
        std::uint64_t count = 0;
        if (!readCount(marker, at, count)) return false;
        const std::uint64_t unit = kind == 0x60 ? 2 : 1;
        if (!fits(at, count, unit)) return false;
        for (std::uint64_t i = 0; i < count; ++i) {
            const std::uint64_t p = at + i * unit;
            if (byte(p) == 0 && (unit == 1 || byte(p + 1) == 0)) return true;
        }
        return false;
    }

    bool isStringObject(std::uint64_t index) const {
        const std::uint64_t off = objectOffset(index);
        return off != 0 && ((byte(off) & 0xF0) == 0x50 || (byte(off) & 0xF0) == 0x60);
    }

  public:
    // Each reachable date object: where its 8 bytes start, and the instant they hold.
    struct DateObject {
        std::uint64_t at;
        Micros micros;
    };
    const std::vector<DateObject>& dates() const { return dates_; }

  private:
    std::string_view b_;
    std::uint64_t offsetSize_ = 0;
    std::uint64_t refSize_ = 0;
    std::uint64_t tableOffset_ = 0;
    std::uint64_t objectCount_ = 0;
    std::vector<std::uint8_t> state_;
    std::vector<int> depth_;
    std::vector<DateObject> dates_;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> spans_;  // [start, end) of each object read
};

// --- Checking XML input ---------------------------------------------------------------------------

// A rough nesting count of <array> and <dict> elements: an upper bound good enough to keep
// libplist's recursive code off absurd depths.
bool xmlNestingWithinLimit(std::string_view xml) {
    int depth = 0;
    for (std::size_t at = xml.find('<'); at != std::string_view::npos; at = xml.find('<', at + 1)) {
        std::string_view tag = xml.substr(at + 1);
        const bool closing = !tag.empty() && tag.front() == '/';
        if (closing) tag.remove_prefix(1);
        std::size_t nameLength = 0;
        if (tag.starts_with("array"))
            nameLength = 5;
        else if (tag.starts_with("dict"))
            nameLength = 4;
        else
            continue;
        const std::string_view rest = tag.substr(nameLength);
        if (rest.starts_with("/>")) continue;  // empty element
        if (!rest.starts_with(">") && !(rest.size() > 0 && std::isspace(static_cast<unsigned char>(rest[0]))))
            continue;
        if (closing) {
            --depth;
        } else if (++depth > PropertyList::kMaxDepth) {
            return false;
        }
    }
    return true;
}

// What libplist reads loosely or not at all is checked first: every date element must hold a
// well-formed date (libplist would read "yesterday" as some date), and no character reference may
// stand for a zero character (libplist aborts on a key holding one). Gives the text with each date
// replaced by its stand-in, and the dates in `dates`; nullopt when the text is refused.
std::optional<std::string> xmlWithDateStandIns(std::string_view xml, std::vector<Micros>& dates) {
    for (std::size_t at = xml.find("&#"); at != std::string_view::npos; at = xml.find("&#", at + 1)) {
        std::string_view rest = xml.substr(at + 2);
        const bool hex = !rest.empty() && (rest[0] == 'x' || rest[0] == 'X');
        if (hex) rest.remove_prefix(1);
        bool nonZero = false;
        std::size_t i = 0;
        for (; i < rest.size() && std::isxdigit(static_cast<unsigned char>(rest[i])); ++i)
            if (rest[i] != '0') nonZero = true;
        if (i < rest.size() && rest[i] == ';' && !nonZero) return std::nullopt;
    }
    std::string text;
    text.reserve(xml.size());
    std::size_t copied = 0;
    for (std::size_t at = xml.find("<date"); at != std::string_view::npos; at = xml.find("<date", at + 1)) {
        std::string_view rest = xml.substr(at + 5);
        if (!rest.starts_with(">")) return std::nullopt;
        rest.remove_prefix(1);
        if (rest.size() < 27 || !rest.substr(20).starts_with("</date>")) return std::nullopt;
        const auto micros = parseXMLDate(rest.substr(0, 20));
        if (!micros) return std::nullopt;
        const std::size_t content = at + 6;
        text.append(xml.substr(copied, content - copied));
        text += xmlDateText(kReferenceDateMicros + standInSeconds(dates.size()) * kMicrosPerSecond);
        copied = content + 20;
        dates.push_back(*micros);
    }
    text.append(xml.substr(copied));
    return text;
}

bool looksLikeXMLPropertyList(std::string_view xml) {
    if (xml.size() > std::numeric_limits<std::uint32_t>::max()) return false;
    if (xml.starts_with("\xEF\xBB\xBF")) xml.remove_prefix(3);
    while (!xml.empty() && std::isspace(static_cast<unsigned char>(xml.front()))) xml.remove_prefix(1);
    if (!xml.starts_with("<")) return false;
    return xml.find("<plist") != std::string_view::npos;
}

// --- libplist nodes <-> values --------------------------------------------------------------------

// `dates` holds the instants of the value's date stand-ins.
std::optional<PropertyList> fromNode(plist_t node, int depth, const std::vector<Micros>& dates) {
    if (!node || depth > PropertyList::kMaxDepth) return std::nullopt;
    switch (plist_get_node_type(node)) {
        case PLIST_BOOLEAN: {
            std::uint8_t v = 0;
            plist_get_bool_val(node, &v);
            return PropertyList(v != 0);
        }
        case PLIST_UINT: {
            std::uint64_t v = 0;
            plist_get_uint_val(node, &v);
            return PropertyList(static_cast<std::int64_t>(v));
        }
        case PLIST_REAL: {
            double v = 0;
            plist_get_real_val(node, &v);
            return PropertyList(v);
        }
        case PLIST_STRING: {
            std::uint64_t length = 0;
            const char* p = plist_get_string_ptr(node, &length);
            return PropertyList(std::string(p ? p : "", p ? length : 0));
        }
        case PLIST_DATA: {
            std::uint64_t length = 0;
            const char* p = plist_get_data_ptr(node, &length);
            return PropertyList::data(std::string_view(p ? p : "", p ? length : 0));
        }
        case PLIST_DATE: {
            std::int32_t sec = 0, usec = 0;
            plist_get_date_val(node, &sec, &usec);
            if (sec < 0 || usec != 0 || static_cast<std::size_t>(sec) >= dates.size()) return std::nullopt;
            return PropertyList(dateOf(dates[static_cast<std::size_t>(sec)]));
        }
        case PLIST_ARRAY: {
            PropertyList::Array items;
            const std::uint32_t n = plist_array_get_size(node);
            items.reserve(n);
            for (std::uint32_t i = 0; i < n; ++i) {
                auto item = fromNode(plist_array_get_item(node, i), depth + 1, dates);
                if (!item) return std::nullopt;
                items.push_back(std::move(*item));
            }
            return PropertyList(std::move(items));
        }
        case PLIST_DICT: {
            PropertyList::Dictionary members;
            plist_dict_iter it = nullptr;
            plist_dict_new_iter(node, &it);
            if (!it) return std::nullopt;
            bool ok = true;
            for (;;) {
                char* key = nullptr;
                plist_t value = nullptr;
                plist_dict_next_item(node, it, &key, &value);
                if (!value) {
                    std::free(key);
                    break;
                }
                auto member = fromNode(value, depth + 1, dates);
                if (!member || !key) {
                    std::free(key);
                    ok = false;
                    break;
                }
                members.insert_or_assign(std::string(key), std::move(*member));
                std::free(key);
            }
            std::free(it);
            if (!ok) return std::nullopt;
            return PropertyList(std::move(members));
        }
        default:  // UID, a key where a value belongs, none
            return std::nullopt;
    }
}

bool hasZeroByte(const std::string& s) {
    return s.find('\0') != std::string::npos;
}

// Strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool isValidUTF8(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t extra = 0;
        unsigned int cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            extra = 1, cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2, cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3, cp = c & 0x07;
        } else {
            return false;
        }
        if (i + extra >= s.size()) return false;  // truncated sequence
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        const bool overlongOrSurrogate = extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF));
        const bool outOfRange = extra == 3 && (cp < 0x10000 || cp > 0x10FFFF);
        if (overlongOrSurrogate || outOfRange) return false;
        i += extra + 1;
    }
    return true;
}

// Text the file forms can hold: Unicode text (the binary form stores it as ASCII or UTF-16, so
// bytes that are not UTF-8 would not read back) without a zero byte (libplist aborts on one).
bool isStorableText(const std::string& s) {
    return !hasZeroByte(s) && isValidUTF8(s);
}

// The dates of a value being written, numbered in the order met; equal dates share a number (and so
// one object of the binary form, as libplist shares equal values).
struct DatesWritten {
    std::vector<Micros> micros;
    std::map<Micros, std::size_t> numbers;

    std::size_t number(Micros m) {
        auto [it, added] = numbers.try_emplace(m, micros.size());
        if (added) micros.push_back(m);
        return it->second;
    }
};

PlistPtr toNode(const PropertyList& value, int depth, DatesWritten& dates) {
    if (depth > PropertyList::kMaxDepth) return nullptr;
    switch (value.type()) {
        case PropertyList::Type::Null:
            return nullptr;
        case PropertyList::Type::Boolean:
            return PlistPtr(plist_new_bool(*value.boolean() ? 1 : 0));
        case PropertyList::Type::Integer:
            // libplist keeps every integer as 64 bits and writes it signed.
            return PlistPtr(plist_new_uint(static_cast<std::uint64_t>(*value.integer())));
        case PropertyList::Type::Real:
            return PlistPtr(plist_new_real(*value.real()));
        case PropertyList::Type::String:
            if (!isStorableText(*value.string())) return nullptr;
            return PlistPtr(plist_new_string(value.string()->c_str()));
        case PropertyList::Type::Data: {
            const auto* bytes = value.bytes();
            return PlistPtr(plist_new_data(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
        }
        case PropertyList::Type::Date: {
            const std::size_t k = dates.number(microsOf(*value.date()));
            if (k > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) return nullptr;
            return PlistPtr(plist_new_date(standInSeconds(k), 0));
        }
        case PropertyList::Type::Array: {
            PlistPtr array(plist_new_array());
            for (const auto& item : *value.array()) {
                PlistPtr node = toNode(item, depth + 1, dates);
                if (!node) return nullptr;
                plist_array_append_item(array.get(), node.release());
            }
            return array;
        }
        case PropertyList::Type::Dictionary: {
            PlistPtr dict(plist_new_dict());
            for (const auto& [key, item] : *value.dictionary()) {
                if (!isStorableText(key)) return nullptr;
                PlistPtr node = toNode(item, depth + 1, dates);
                if (!node) return nullptr;
                plist_dict_set_item(dict.get(), key.c_str(), node.release());
            }
            return dict;
        }
    }
    return nullptr;
}

}  // namespace

std::optional<double> PropertyList::number() const {
    if (auto i = integer()) return static_cast<double>(*i);
    return real();
}

std::optional<std::string> PropertyList::dataString() const {
    const Bytes* b = bytes();
    if (!b) return std::nullopt;
    return std::string(b->begin(), b->end());
}

const PropertyList* PropertyList::find(std::string_view key) const {
    const Dictionary* d = dictionary();
    if (!d) return nullptr;
    auto it = d->find(key);
    return it == d->end() ? nullptr : &it->second;
}

PropertyList& PropertyList::operator[](const std::string& key) {
    if (isNull()) value_ = Dictionary{};
    Dictionary* d = dictionary();
    VLM_ASSERT(d != nullptr, "PropertyList::operator[] on a value that is not a dictionary");
    if (!d) {
        // Keep going after a reported programming error: hand back a value that is thrown away.
        static thread_local PropertyList scratch;
        scratch = PropertyList();
        return scratch;
    }
    return (*d)[key];
}

void PropertyList::push_back(PropertyList item) {
    if (isNull()) value_ = Array{};
    Array* a = array();
    VLM_ASSERT(a != nullptr, "PropertyList::push_back on a value that is not an array");
    if (a) a->push_back(std::move(item));
}

std::optional<PropertyList> PropertyList::fromBytes(std::string_view bytes) {
    if (bytes.starts_with(kBinaryMagic)) return fromBinary(bytes);
    return fromXML(bytes);
}

std::optional<PropertyList> PropertyList::fromXML(std::string_view xml) {
    if (!looksLikeXMLPropertyList(xml) || !xmlNestingWithinLimit(xml)) return std::nullopt;
    std::vector<Micros> dates;
    // The copy ends in a zero byte: libplist's number parsing reads up to a non-digit.
    const auto text = xmlWithDateStandIns(xml, dates);
    if (!text || text->size() > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    CNumericLocale cLocale;
    plist_t root = nullptr;
    plist_from_xml(text->c_str(), static_cast<std::uint32_t>(text->size()), &root);
    PlistPtr owner(root);
    if (!root) return std::nullopt;
    return fromNode(root, 0, dates);
}

std::optional<PropertyList> PropertyList::fromBinary(std::string_view binary) {
    BinaryChecker checker(binary);
    if (!checker.check()) return std::nullopt;
    std::string bytes(binary);
    std::vector<Micros> dates;
    dates.reserve(checker.dates().size());
    for (const auto& date : checker.dates()) {
        writeBE(bytes, date.at, doubleBits(static_cast<double>(standInSeconds(dates.size()))), 8);
        dates.push_back(date.micros);
    }
    plist_t root = nullptr;
    plist_from_bin(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &root);
    PlistPtr owner(root);
    if (!root) return std::nullopt;
    return fromNode(root, 0, dates);
}

std::optional<std::string> PropertyList::toXML() const {
    DatesWritten dates;
    PlistPtr root = toNode(*this, 0, dates);
    if (!root) return std::nullopt;
    CNumericLocale cLocale;
    char* out = nullptr;
    std::uint32_t length = 0;
    plist_to_xml(root.get(), &out, &length);
    if (!out) return std::nullopt;
    std::string written(out, length);
    plist_to_xml_free(out);
    if (dates.micros.empty()) return written;
    // Each stand-in becomes its date. Text never holds a bare "<" (it is escaped), so every
    // "<date>" here is an element libplist wrote.
    std::string text;
    text.reserve(written.size());
    std::size_t copied = 0;
    constexpr std::string_view kOpen = "<date>";
    for (std::size_t at = written.find(kOpen); at != std::string::npos; at = written.find(kOpen, at + 1)) {
        const std::size_t content = at + kOpen.size();
        const auto standIn = parseXMLDate(std::string_view(written).substr(content, 20));
        if (!standIn) return std::nullopt;
        const Micros k = (*standIn - kReferenceDateMicros) / kMicrosPerSecond;
        if (k < 0 || static_cast<std::size_t>(k) >= dates.micros.size()) return std::nullopt;
        text.append(written, copied, content - copied);
        text += xmlDateText(dates.micros[static_cast<std::size_t>(k)]);
        copied = content + 20;
    }
    text.append(written, copied);
    return text;
}

std::optional<std::string> PropertyList::toBinary() const {
    DatesWritten dates;
    PlistPtr root = toNode(*this, 0, dates);
    if (!root) return std::nullopt;
    char* out = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(root.get(), &out, &length);
    if (!out || length == 0) {
        if (out) plist_to_bin_free(out);
        return std::nullopt;
    }
    std::string bytes(out, length);
    plist_to_bin_free(out);
    if (dates.micros.empty()) return bytes;
    // Each date object (marker 0x33, then a big-endian double) holds a stand-in: the date's number.
    if (bytes.size() < kBinaryMagic.size() + kBinaryTrailerSize) return std::nullopt;
    const std::size_t trailer = bytes.size() - kBinaryTrailerSize;
    const std::size_t offsetSize = static_cast<std::uint8_t>(bytes[trailer + 6]);
    const std::uint64_t objects = readBE(bytes, trailer + 8, 8);
    const std::uint64_t table = readBE(bytes, trailer + 24, 8);
    if (offsetSize == 0 || offsetSize > 8 || table > trailer || objects > (trailer - table) / offsetSize)
        return std::nullopt;
    for (std::uint64_t i = 0; i < objects; ++i) {
        const std::uint64_t at = readBE(bytes, table + i * offsetSize, offsetSize);
        if (at + 9 > table || static_cast<std::uint8_t>(bytes[at]) != 0x33) continue;
        const double standIn = doubleFromBits(readBE(bytes, at + 1, 8));
        if (!(standIn >= 0 && standIn < static_cast<double>(dates.micros.size()))) return std::nullopt;
        const Micros micros = dates.micros[static_cast<std::size_t>(standIn)];
        writeBE(bytes, at + 1, doubleBits(referenceSecondsFromMicros(micros)), 8);
    }
    return bytes;
}

std::optional<std::string> PropertyList::toBytes(Format format) const {
    return format == Format::XML ? toXML() : toBinary();
}

std::optional<PropertyList> PropertyList::readFile(const std::string& path) {
    auto bytes = platform::readFile(path);
    if (!bytes) return std::nullopt;
    return fromBytes(*bytes);
}

bool PropertyList::writeFile(const std::string& path, Format format) const {
    auto bytes = toBytes(format);
    if (!bytes) return false;
    return writeFileAtomically(path, *bytes);
}

bool PropertyList::canStoreText(std::string_view text) {
    return isStorableText(std::string(text));
}

PropertyList PropertyList::storablePart() const {
    switch (type()) {
        case Type::String:
            return canStoreText(*string()) ? *this : PropertyList();
        case Type::Array: {
            Array kept;
            for (const auto& item : *array()) {
                PropertyList part = item.storablePart();
                if (!part.isNull() || item.isNull()) kept.push_back(std::move(part));
            }
            return PropertyList(std::move(kept));
        }
        case Type::Dictionary: {
            Dictionary kept;
            for (const auto& [key, item] : *dictionary()) {
                if (!canStoreText(key)) continue;
                PropertyList part = item.storablePart();
                if (!part.isNull() || item.isNull()) kept.emplace(key, std::move(part));
            }
            return PropertyList(std::move(kept));
        }
        default:
            return *this;
    }
}

}  // namespace vlm::platform
