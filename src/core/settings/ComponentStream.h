#pragma once
// The binary component stream ("TPF0") that the transparency setting files
// hold: one component with its class name, its name and a list of named
// property values, and no child components.
//
// The stream's encoding, byte for byte:
//   "TPF0", class name, component name        (names: length byte + bytes)
//   { property name, type byte, data } ...
//   0 (end of the properties), 0 (end of the empty child list)
// Type bytes: 2, 3, 4 integers of 1, 2, 4 bytes little-endian (the smallest
// that holds the value); 6 short text (length byte); 12 long text (4-byte
// length); 20 text with non-ASCII characters as UTF-8 (4-byte length);
// 7 identifier (length byte); 8 false; 9 true.

#include "core/base/IoError.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brenvik {

// A stream that cannot be read or written: "Invalid stream format",
// "Stream read error", "Stream write error", or the open and create errors
// of a stream file, which name the file and the system's reason.
class StreamError : public BrenvikError {
public:
    using BrenvikError::BrenvikError;
};

struct PropertyValue {
    enum class Kind { Integer, Boolean, Identifier, Text };

    Kind kind = Kind::Integer;
    std::int32_t integer = 0;
    bool boolean = false;
    std::string text; // the identifier, or the text in UTF-8

    static PropertyValue ofInteger(std::int32_t value);
    static PropertyValue ofBoolean(bool value);
    static PropertyValue ofIdentifier(std::string name);
    static PropertyValue ofText(std::string utf8);

    bool operator==(const PropertyValue &) const = default;
};

struct Property {
    std::string name;
    PropertyValue value;

    bool operator==(const Property &) const = default;
};

struct Component {
    std::string className;
    std::string name;
    std::vector<Property> properties;

    bool operator==(const Component &) const = default;
};

std::string writeComponentStream(const Component &component);

// What takes a component as its stream is read: its names, then each
// property in stream order as soon as it has been read, before the next is
// looked at. A stream damaged further on throws only after everything before
// the damage has been handed over, so a reader that sets each property as it
// comes keeps those. What a handler throws ends the reading.
class ComponentSink {
public:
    virtual void names(const std::string &className, const std::string &name) = 0;
    virtual void property(const Property &property) = 0;

protected:
    ~ComponentSink() = default;
};

// Reads exactly one component into `sink`; bytes after its end markers are
// ignored. A wrong signature, an unknown type byte or a child component
// throw "Invalid stream format"; a stream that ends early throws "Stream
// read error". Nothing past the end of `bytes` is ever looked at. Short and
// long texts are taken as code page 1251 (plain ASCII in the streams written
// here) and handed out in UTF-8.
void readComponentStream(std::string_view bytes, ComponentSink &sink);
// The same, the component kept whole: nothing of a damaged stream is given.
Component readComponentStream(std::string_view bytes);

// Reads the component stored in the file into `sink`; false, with nothing
// read, when the file does not exist. Any other failure to open throws
//   Cannot open file "<path>". <system's reason>
// and a file that cannot be read throws "Stream read error".
bool readComponentFile(const std::string &path, ComponentSink &sink);
// The same, the component kept whole, or nothing when there is no file.
std::optional<Component> readComponentFile(const std::string &path);

// Creates the file (replacing an earlier one) and writes the component.
// Throws "Cannot create file "<path>". <system's reason>" or "Stream write
// error".
void writeComponentFile(const std::string &path, const Component &component);

} // namespace brenvik
