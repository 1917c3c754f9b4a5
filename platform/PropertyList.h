#pragma once

#include "vlm/VLMExport.h"

// Property lists: a value type for the property-list data model and its XML and binary file forms
// (libplist underneath). The library keeps user defaults, the prefetched ad and other small records
// in this form.
//
// A value is one of: null (no value; it has no file form and is refused when written), boolean,
// integer (64-bit signed), real, string (UTF-8), data (bytes), date, array, or dictionary with
// string keys. Dictionaries keep their keys sorted (std::map), so written files do not depend on
// the order in which a record was filled.
//
// Reading is strict and never crashes on bad bytes: damaged, truncated or foreign input, a value
// of a kind this type does not hold (keyed-archive UIDs), or nesting deeper than kMaxDepth gives
// nullopt. Writing gives nullopt (or false) for a null anywhere in the value, a string or key
// holding a zero byte, or nesting deeper than kMaxDepth.
// Dates: every Date (1677 to 2262) is written and read back; binary files hold seconds from
// 2001-01-01 00:00:00 UTC as a double and keep microseconds (within the 270 years or so of 2001
// where a double is that precise), XML keeps whole seconds (the second the instant falls in). A
// file's date beyond the Date range reads as the range's first or last microsecond.
// Integers above INT64_MAX written by others read as their two's complement.
//
// A value is a plain value: copy it freely, use one object from one thread at a time. The
// conversions and file functions may run on any thread.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace vlm::platform {

class VLM_EXPORT PropertyList {
  public:
    enum class Type { Null, Boolean, Integer, Real, String, Data, Date, Array, Dictionary };
    enum class Format { Binary, XML };

    using Array = std::vector<PropertyList>;
    using Dictionary = std::map<std::string, PropertyList, std::less<>>;
    using Bytes = std::vector<std::uint8_t>;
    using Date = std::chrono::system_clock::time_point;

    // Deeper values are refused on reading and writing (each array or dictionary is one level).
    static constexpr int kMaxDepth = 256;

    PropertyList() = default;
    PropertyList(std::nullptr_t) {}
    PropertyList(bool value) : value_(value) {}
    template <class T,
              std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>,
                               int> = 0>
    PropertyList(T value) : value_(static_cast<std::int64_t>(value)) {}
    PropertyList(double value) : value_(value) {}
    PropertyList(std::string value) : value_(std::move(value)) {}
    PropertyList(std::string_view value) : value_(std::string(value)) {}
    PropertyList(const char* value) : value_(std::string(value ? value : "")) {}
    PropertyList(Bytes value) : value_(std::move(value)) {}
    PropertyList(Date value) : value_(value) {}
    PropertyList(Array value) : value_(std::move(value)) {}
    PropertyList(Dictionary value) : value_(std::move(value)) {}

    // A data value holding `bytes` (a string of bytes, not text).
    static PropertyList data(std::string_view bytes) {
        return PropertyList(Bytes(bytes.begin(), bytes.end()));
    }

    Type type() const { return static_cast<Type>(value_.index()); }
    bool isNull() const { return type() == Type::Null; }

    // The value when it is of that type, else nullopt / null.
    std::optional<bool> boolean() const { return get<bool>(); }
    std::optional<std::int64_t> integer() const { return get<std::int64_t>(); }
    std::optional<double> real() const { return get<double>(); }
    // An integer or a real as a double.
    std::optional<double> number() const;
    const std::string* string() const { return std::get_if<std::string>(&value_); }
    const Bytes* bytes() const { return std::get_if<Bytes>(&value_); }
    // The data value's bytes as a string of bytes.
    std::optional<std::string> dataString() const;
    std::optional<Date> date() const { return get<Date>(); }
    const Array* array() const { return std::get_if<Array>(&value_); }
    Array* array() { return std::get_if<Array>(&value_); }
    const Dictionary* dictionary() const { return std::get_if<Dictionary>(&value_); }
    Dictionary* dictionary() { return std::get_if<Dictionary>(&value_); }

    // The dictionary member `key`, or null when this is not a dictionary or has no such key.
    const PropertyList* find(std::string_view key) const;
    // The dictionary member `key`, created (null) when absent; a null value becomes an empty
    // dictionary first. Asserts when this is another type.
    PropertyList& operator[](const std::string& key);
    // Appends to an array; a null value becomes an empty array first. Asserts on another type.
    void push_back(PropertyList item);

    bool operator==(const PropertyList& other) const = default;

    // Conversions. fromBytes accepts either form (binary starts with "bplist00").
    static std::optional<PropertyList> fromBytes(std::string_view bytes);
    static std::optional<PropertyList> fromXML(std::string_view xml);
    static std::optional<PropertyList> fromBinary(std::string_view binary);
    std::optional<std::string> toXML() const;
    std::optional<std::string> toBinary() const;
    std::optional<std::string> toBytes(Format format) const;
    // Whether the file forms can hold `text` (Unicode text without a zero byte): a value holding
    // other text reads from a file but cannot be written back.
    static bool canStoreText(std::string_view text);
    // This value without what the file forms cannot hold: dictionary entries whose key or value
    // cannot be stored, and array items that cannot be, are left out (a top value that cannot be
    // stored itself gives null).
    PropertyList storablePart() const;

    // Files. readFile accepts either form; writeFile replaces the file atomically (see Files.h).
    static std::optional<PropertyList> readFile(const std::string& path);
    bool writeFile(const std::string& path, Format format = Format::Binary) const;

  private:
    template <class T>
    std::optional<T> get() const {
        if (const T* v = std::get_if<T>(&value_)) return *v;
        return std::nullopt;
    }

    // The alternatives are in the order of Type.
    std::variant<std::monostate, bool, std::int64_t, double, std::string, Bytes, Date, Array, Dictionary>
        value_;
};

}  // namespace vlm::platform
