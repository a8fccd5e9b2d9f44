// The class-registry store on any file: no crash; a key opened and given a
// default value, then opened and given the same value again, neither grows
// the store nor changes its keys; a file that is not a store is never
// overwritten.
//
// Input: key path and value lengths (one byte each), the key path (mapped to
// the characters of key names, '\' included), the value (line feeds made
// blanks), then the store.

#include <algorithm>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "core/desktop/ClassRegistry.h"

using namespace brenvik;

namespace {

std::vector<std::string> keyHeaders(const std::string &store) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < store.size()) {
        std::size_t end = store.find('\n', start);
        if (end == std::string::npos)
            end = store.size();
        std::string line = store.substr(start, end - start);
        while (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']')
            out.push_back(line);
        start = end + 1;
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    fuzz::Input in(data, size);
    const std::size_t pathLength = 1 + in.byte() % 24, valueLength = in.byte() % 24;
    static constexpr char Alphabet[] = "ab.Z1\\ _";
    std::string path;
    for (char c : in.bytes(pathLength))
        path += Alphabet[static_cast<unsigned char>(c) % (sizeof Alphabet - 1)];
    // Values are written as they stand between quotes, so one holding a line
    // break is a multi-line string that the store cannot tell from damage;
    // the program's values (names, command lines, icon paths) hold none.
    std::string value(in.bytes(valueLength));
    std::replace(value.begin(), value.end(), '\n', ' ');
    const std::string_view store = in.rest();
    const std::string file = fuzz::scratchFile("classes.reg");
    fuzz::writeFile(file, store);

    auto write = [&] {
        ClassRegistry registry(file);
        if (!registry.OpenKey(path))
            return false;
        try {
            registry.WriteDefaultString(value);
        } catch (const RegistryError &) {
            return false;
        }
        registry.CloseKey();
        return true;
    };
    if (!write()) {
        if (fuzz::readFile(file) != store)
            fuzz::fail("a store that was refused was changed");
        return 0;
    }
    const std::string once = fuzz::readFile(file);
    if (!write())
        fuzz::fail("a store the registry wrote is refused");
    // Rewriting may still tidy line endings left in a damaged store, but it
    // must neither grow the store nor change its keys.
    const std::string twice = fuzz::readFile(file);
    if (twice.size() > once.size() || keyHeaders(twice) != keyHeaders(once))
        fuzz::fail("writing the same value again changed the store's keys");
    return 0;
}
