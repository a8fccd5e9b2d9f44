// The component-stream reader on any bytes: no crash and nothing read past
// the input; a refusal is one of the two stream errors; what it reads, written
// out again, reads back the same.

#include "FuzzSupport.h"
#include "core/settings/ComponentStream.h"

using namespace brenvik;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    Component component;
    try {
        component = readComponentStream(std::string_view(reinterpret_cast<const char *>(data), size));
    } catch (const StreamError &e) {
        const std::string message = e.what();
        if (message != "Invalid stream format" && message != "Stream read error")
            fuzz::fail("stream error '" + message + "'");
        return 0;
    }
    std::string written;
    try {
        written = writeComponentStream(component);
    } catch (const StreamError &e) {
        fuzz::fail(std::string("a component that was read cannot be written: ") + e.what());
    }
    if (readComponentStream(written) != component)
        fuzz::fail("a component written out reads back otherwise");
    return 0;
}
