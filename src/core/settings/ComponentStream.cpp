/*
 * Turns a component into stream bytes and back, and moves those bytes to and from files. Writing
 * builds the whole stream in memory before the file is opened. Reading goes the other way: the
 * file is loaded whole, a cursor walks its bytes, and names and values go to a sink as they are
 * decoded. The overloads that return a component run the same parser with a sink that collects
 * everything. The value writer and the value reader share one set of type bytes and must change
 * together.
 */
#include "core/settings/ComponentStream.h"
#include "core/base/FileIo.h"
#include "core/settings/UserFiles.h"

#include "core/base/Cp1251.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>

namespace brenvik {

namespace {

constexpr std::string_view Signature = "TPF0";

// These numbers are stored in the files, so renumbering one makes existing streams unreadable.
enum TypeByte : unsigned char {
    Int8 = 2,
    Int16 = 3,
    Int32 = 4,
    ShortText = 6,
    Identifier = 7,
    False = 8,
    True = 9,
    LongText = 12,
    Utf8Text = 20,
};

const char *const InvalidFormat = "Invalid stream format";
const char *const ReadError = "Stream read error";
const char *const WriteError = "Stream write error";

// --- writing ---

void putByte(std::string &out, unsigned value) {
    // The mask lets callers pass a shifted value without first cutting it to one byte.
    out.push_back(static_cast<char>(value & 0xFF));
}

// Lowest byte first: 300 (0x012C) in 2 bytes is written as 2C 01.
void putLittleEndian(std::string &out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        putByte(out, value >> (8 * i));
}

// The length has a single byte, which is why 255 is the limit. The check comes before the first
// append, so a refused name adds nothing to `out`.
void putShortString(std::string &out, const std::string &text) {
    // Names come from the program itself; one that does not fit is a bug.
    if (text.size() > 255)
        throw std::invalid_argument("name too long for a component stream: " + text);
    putByte(out, static_cast<unsigned>(text.size()));
    out += text;
}

bool allAscii(const std::string &text) {
    // The cast matters where char is signed: a byte such as 0xD0 would be negative there and pass
    // for ASCII.
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 128)
            return false;
    return true;
}

void putValue(std::string &out, const PropertyValue &value) {
    switch (value.kind) {
    case PropertyValue::Kind::Integer: {
        const std::int32_t n = value.integer;
        // Keeps the two's complement bits, so the low bytes alone carry a small negative number:
        // -2 is 0xFFFFFFFE and goes out as the one byte FE.
        const auto pattern = static_cast<std::uint32_t>(n);
        // The ranges are signed because signExtend widens the value on reading. 200 does not fit
        // one signed byte, so it is written as type 3 with C8 00.
        if (n >= -128 && n <= 127) {
            putByte(out, Int8);
            putLittleEndian(out, pattern, 1);
        } else if (n >= -32768 && n <= 32767) {
            putByte(out, Int16);
            putLittleEndian(out, pattern, 2);
        } else {
            putByte(out, Int32);
            putLittleEndian(out, pattern, 4);
        }
        return;
    }
    case PropertyValue::Kind::Boolean:
        putByte(out, value.boolean ? True : False);
        return;
    case PropertyValue::Kind::Identifier:
        putByte(out, Identifier);
        putShortString(out, value.text);
        return;
    case PropertyValue::Kind::Text:
        // This test must come first. The two other text forms are converted from code page 1251 on
        // reading, which would garble UTF-8 bytes, so even a single Cyrillic letter takes the
        // UTF-8 form.
        if (!allAscii(value.text)) {
            putByte(out, Utf8Text);
            putLittleEndian(out, static_cast<std::uint32_t>(value.text.size()), 4);
        } else if (value.text.size() < 256) {
            putByte(out, ShortText);
            putByte(out, static_cast<unsigned>(value.text.size()));
        } else {
            putByte(out, LongText);
            putLittleEndian(out, static_cast<std::uint32_t>(value.text.size()), 4);
        }
        out += value.text;
        return;
    }
}

// --- reading ---

class Input {
public:
    explicit Input(std::string_view bytes) : bytes_(bytes) {}

    unsigned char byte() { return static_cast<unsigned char>(take(1).front()); }

    std::uint32_t littleEndian(std::size_t count) {
        const std::string_view data = take(count);
        std::uint32_t value = 0;
        // Goes from the last byte down: for 2C 01 the value is 1, then 0x100 | 0x2C = 300. Testing
        // before the decrement lets the unsigned index stop at zero.
        for (std::size_t i = count; i-- > 0;)
            value = (value << 8) | static_cast<unsigned char>(data[i]);
        return value;
    }

    // The one place where the cursor moves, so the bounds check here covers the other readers too.
    // The view returned points into the caller's bytes and is valid only as long as they are.
    std::string_view take(std::size_t count) {
        // Compared against what is left, so a huge length cannot wrap.
        if (count > bytes_.size() - pos_)
            throw StreamError(ReadError);
        const std::string_view data = bytes_.substr(pos_, count);
        pos_ += count;
        return data;
    }

    std::string shortString() {
        const unsigned char length = byte();
        return std::string(take(length));
    }

private:
    std::string_view bytes_;
    std::size_t pos_ = 0;
};

// Reads the low `bits` bits as a signed number: FE with 8 bits is 254, its sign bit is set, and
// 254 - 256 gives -2.
std::int32_t signExtend(std::uint32_t pattern, int bits) {
    const std::uint32_t sign = 1u << (bits - 1);
    // Shifting a 32-bit value by 32 is undefined, hence the separate case. The subtraction below
    // is done in 64 bits because 2^32 does not fit in 32.
    const std::uint32_t mask = bits == 32 ? ~0u : (1u << bits) - 1;
    pattern &= mask;
    const std::int64_t value = (pattern & sign) ? static_cast<std::int64_t>(pattern) - (std::int64_t{1} << bits)
                                                : static_cast<std::int64_t>(pattern);
    return static_cast<std::int32_t>(value);
}

// Consumes the type byte and exactly its data, leaving the cursor at the next property's name. An
// unknown type has no known length to skip, so reading cannot go on past it.
PropertyValue readValue(Input &in) {
    switch (in.byte()) {
    case Int8:
        return PropertyValue::ofInteger(signExtend(in.littleEndian(1), 8));
    case Int16:
        return PropertyValue::ofInteger(signExtend(in.littleEndian(2), 16));
    case Int32:
        return PropertyValue::ofInteger(signExtend(in.littleEndian(4), 32));
    case False:
        return PropertyValue::ofBoolean(false);
    case True:
        return PropertyValue::ofBoolean(true);
    case Identifier:
        return PropertyValue::ofIdentifier(in.shortString());
    case ShortText:
        return PropertyValue::ofText(cp1251ToUtf8(in.shortString()));
    case LongText: {
        // A damaged length larger than the remaining input throws in take, before a string of that
        // size is built.
        const std::uint32_t length = in.littleEndian(4);
        return PropertyValue::ofText(cp1251ToUtf8(in.take(length)));
    }
    case Utf8Text: {
        const std::uint32_t length = in.littleEndian(4);
        return PropertyValue::ofText(std::string(in.take(length)));
    }
    default:
        throw StreamError(InvalidFormat);
    }
}

// Keeps what it is handed as one component.
struct WholeComponent final : ComponentSink {
    Component component;

    void names(const std::string &className, const std::string &name) override {
        component.className = className;
        component.name = name;
    }
    void property(const Property &property) override { component.properties.push_back(property); }
};

// "<what> file "<path>". <reason>", as the stream file errors read.
std::string fileErrorMessage(const char *what, const std::string &path, int error) {
    return std::string(what) + " file \"" + path + "\". " + std::strerror(error);
}

} // namespace

// Each of these factories sets the kind and its own field and leaves the rest at their defaults.
// Equality compares all fields, so a leftover in an unused one would make equal values differ.
PropertyValue PropertyValue::ofInteger(std::int32_t value) {
    PropertyValue v;
    v.kind = Kind::Integer;
    v.integer = value;
    return v;
}

PropertyValue PropertyValue::ofBoolean(bool value) {
    PropertyValue v;
    v.kind = Kind::Boolean;
    v.boolean = value;
    return v;
}

PropertyValue PropertyValue::ofIdentifier(std::string name) {
    PropertyValue v;
    v.kind = Kind::Identifier;
    v.text = std::move(name);
    return v;
}

PropertyValue PropertyValue::ofText(std::string utf8) {
    PropertyValue v;
    v.kind = Kind::Text;
    v.text = std::move(utf8);
    return v;
}

std::string writeComponentStream(const Component &component) {
    std::string out(Signature);
    putShortString(out, component.className);
    putShortString(out, component.name);
    for (const Property &property : component.properties) {
        // An empty name would read back as the end of the list.
        if (property.name.empty())
            throw std::invalid_argument("property without a name");
        putShortString(out, property.name);
        putValue(out, property.value);
    }
    // The first zero reads back as an empty property name, the second as the empty child list.
    // Class "T" with no name and no properties ends up as "TPF0", 01, "T", 00, 00, 00.
    putByte(out, 0);
    putByte(out, 0);
    return out;
}

void readComponentStream(std::string_view bytes, ComponentSink &sink) {
    // Input shorter than the signature counts as cut off, whatever it holds: "AB" gives the read
    // error, "ABCD" the format error.
    if (!bytes.starts_with(Signature))
        throw StreamError(bytes.size() < Signature.size() ? ReadError : InvalidFormat);
    Input in(bytes.substr(Signature.size()));
    const std::string className = in.shortString();
    const std::string componentName = in.shortString();
    sink.names(className, componentName);
    for (;;) {
        std::string name = in.shortString();
        if (name.empty())
            break;
        PropertyValue value = readValue(in);
        sink.property({std::move(name), std::move(value)});
    }
    // The setting files hold a single control; a stream with children is
    // not one of them.
    if (in.byte() != 0)
        throw StreamError(InvalidFormat);
}

Component readComponentStream(std::string_view bytes) {
    WholeComponent whole;
    readComponentStream(bytes, whole);
    // A member of a local is not moved by a plain return, so without std::move the property list
    // would be copied.
    return std::move(whole.component);
}

bool readComponentFile(const std::string &path, ComponentSink &sink) {
    Descriptor fd = openSmallFile(path, O_RDONLY);
    if (!fd.valid()) {
        if (errno == ENOENT)
            return false;
        throw StreamError(fileErrorMessage("Cannot open", path, errno));
    }
    std::string bytes;
    if (readSmallFile(fd.get(), bytes) != 0)
        throw StreamError(ReadError);
    // The bytes are all in memory by now, so the sink's handlers run with the file already closed.
    fd.close();
    readComponentStream(bytes, sink);
    return true;
}

std::optional<Component> readComponentFile(const std::string &path) {
    WholeComponent whole;
    if (!readComponentFile(path, whole))
        return std::nullopt;
    return std::move(whole.component);
}

void writeComponentFile(const std::string &path, const Component &component) {
    // Encoding comes before opening because O_TRUNC empties the file: a name that is too long
    // throws here and the earlier file stays as it was.
    const std::string bytes = writeComponentStream(component);
    // Without O_NONBLOCK a FIFO there would hold the exit until something
    // read it; now it gives ENXIO.
    Descriptor fd = openFile(path, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (!fd.valid())
        throw StreamError(fileErrorMessage("Cannot create", path, errno));
    if (writeAll(fd.get(), bytes) != 0)
        throw StreamError(WriteError);
    // Some file systems report a failed write only at close, so its result counts as part of the
    // writing.
    if (!fd.close())
        throw StreamError(WriteError);
}

} // namespace brenvik
