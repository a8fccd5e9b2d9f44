// The INI profile layer on any file: reading never fails or crashes; writing
// a key makes it read back as written, leaves other keys as they read
// before, and writing the same value again leaves the file untouched.
//
// Input: section, key and value lengths (one byte each), the three names
// (mapped to letters and digits, so that they are names a caller would use),
// then the file.

#include "FuzzSupport.h"
#include "core/settings/IniProfile.h"

using namespace brenvik;

namespace {

std::string name(fuzz::Input &in, std::size_t length) {
    static constexpr char Alphabet[] = "abcXYZ019_.";
    std::string out;
    for (char c : in.bytes(length))
        out += Alphabet[static_cast<unsigned char>(c) % (sizeof Alphabet - 1)];
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    fuzz::Input in(data, size);
    const std::size_t sectionLength = 1 + in.byte() % 6, keyLength = 1 + in.byte() % 6, valueLength = in.byte() % 12;
    const std::string section = name(in, sectionLength), key = name(in, keyLength), value = name(in, valueLength);
    const std::string path = fuzz::scratchFile("profile.ini");
    fuzz::writeFile(path, in.rest());

    IniProfile ini(path);
    const std::string fallback = "\x01none";
    // Keys beside the one written: another in its section, the same name in
    // another section.
    const std::string otherKey = key + "o", otherSection = section + "o";
    const std::string before1 = ini.readString(section, otherKey, fallback);
    const std::string before2 = ini.readString(otherSection, key, fallback);
    (void)ini.readInteger(section, key, 7);
    (void)ini.readBool(section, key, true);

    try {
        ini.writeString(section, key, value);
    } catch (const IniWriteError &e) {
        fuzz::fail(std::string("write refused: ") + e.what());
    }
    if (ini.readString(section, key, fallback) != value)
        fuzz::fail("'" + key + "' in [" + section + "] does not read back as '" + value + "'");
    if (ini.readString(section, otherKey, fallback) != before1 ||
        ini.readString(otherSection, key, fallback) != before2)
        fuzz::fail("the write changed another key");
    const std::string written = fuzz::readFile(path);
    ini.writeString(section, key, value);
    if (fuzz::readFile(path) != written)
        fuzz::fail("writing the value that is there changed the file");
    return 0;
}
