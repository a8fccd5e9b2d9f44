// Record-file operations in any order on a real file, against a model of
// the file as a byte string with a position: every result, every error code
// and at the end every byte of the file must agree.

#include <optional>
#include <vector>

#include "FuzzSupport.h"
#include "core/base/IoError.h"
#include "core/db/RecordFile.h"

using namespace brenvik;

namespace {

// The expected state of the file: `pos` counts bytes and may lie beyond the end of `bytes`. It
// stays a multiple of the record size, since seeks and transfers move it by whole records. `bytes`
// outlives a close, so a reopened file is held to its earlier contents. The defaults describe a
// file just created: empty, open, at its start.
struct Model {
    std::string bytes;
    std::uint64_t pos = 0;
    bool open = true;
};

// Runs `op` on the file and checks it raised `code` (0: nothing).
template <class F>
void expectCode(int code, F &&op, const char *what) {
    // Any exception other than IoError passes through uncaught, so it ends the run as well.
    int got = 0;
    try {
        op();
    } catch (const IoError &e) {
        got = e.code();
    }
    if (got != code)
        fuzz::fail(std::string(what) + ": code " + std::to_string(got) + ", expected " + std::to_string(code));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    fuzz::Input in(data, size);
    // From 1 to 80 bytes; never zero, because the checks below divide by it.
    const std::size_t rs = 1 + in.byte() % 80;
    const std::string path = fuzz::scratchFile("records");
    fuzz::writeFile(path, "");

    RecordFile file;
    file.openExisting(path, rs);
    Model m;
    std::vector<char> buffer;
    for (int steps = 0; !in.empty() && steps < 200; ++steps) {
        // A closed file must refuse every operation with this code, except open and create, which
        // expect success in either state.
        const int closed = m.open ? 0 : io::FileNotOpen;
        const std::uint8_t op = in.byte() % 12;
        switch (op) {
        case 0: {
            const std::uint64_t n = in.byte() % 64;
            expectCode(
                closed, [&] { file.seek(n); }, "seek");
            // Seeking past the end is allowed and does not lengthen the file: with records of 10
            // bytes, a seek to 5 in an empty file gives position 50 and still no bytes.
            if (m.open)
                m.pos = n * rs;
            break;
        }
        case 1:
        case 2: {
            const std::size_t count = op == 1 ? 1 : in.byte() % 5;
            buffer.assign(count * rs, '\0');
            // Reading no records asks nothing of the file, even past its end.
            const bool past = count > 0 && m.pos + count * rs > m.bytes.size();
            // Being closed outranks reading past the end. A block that fits only in part is
            // refused whole: with 10-byte records, 20 bytes and position 10, reading two needs 30,
            // so it fails and the model's position stays at 10.
            expectCode(
                closed ? closed
                : past ? io::ReadBeyondEnd
                       : 0,
                [&] { count == 1 && op == 1 ? file.read(buffer.data()) : file.readBlock(buffer.data(), count); },
                "read");
            if (m.open && !past && count > 0) {
                if (std::string_view(buffer.data(), buffer.size()) !=
                    std::string_view(m.bytes).substr(m.pos, count * rs))
                    fuzz::fail("read other bytes than the file holds");
                m.pos += count * rs;
            }
            break;
        }
        case 3:
        case 4: {
            const std::size_t count = op == 3 ? 1 : in.byte() % 5;
            buffer.assign(count * rs, '\0');
            const std::string_view source = in.bytes(buffer.size());
            // When the input runs short, the rest of the buffer keeps its zeros.
            std::copy(source.begin(), source.end(), buffer.begin());
            expectCode(
                closed, [&] { op == 3 ? file.write(buffer.data()) : file.writeBlock(buffer.data(), count); }, "write");
            // Writing no records leaves the file as it is, even past its end.
            if (m.open && !buffer.empty()) {
                // A write beyond the end fills the gap with zeros: one 10-byte record at position
                // 50 of an empty file makes it 60 bytes long.
                if (m.bytes.size() < m.pos + buffer.size())
                    m.bytes.resize(m.pos + buffer.size(), '\0');
                std::copy(buffer.begin(), buffer.end(), m.bytes.begin() + static_cast<std::ptrdiff_t>(m.pos));
                m.pos += buffer.size();
            }
            if (m.open && file.lastWriteRecords() != count)
                fuzz::fail("a whole write counted as short");
            break;
        }
        case 5: {
            std::uint64_t got = 0;
            expectCode(
                closed, [&] { got = file.size(); }, "size");
            if (m.open && got != m.bytes.size() / rs)
                fuzz::fail("size");
            break;
        }
        case 6: {
            bool got = false;
            expectCode(
                closed, [&] { got = file.atEnd(); }, "at end");
            // A position past the end counts as at the end too.
            if (m.open && got != (m.pos / rs >= m.bytes.size() / rs))
                fuzz::fail("at end");
            break;
        }
        case 7:
            expectCode(
                closed, [&] { file.truncate(); }, "truncate");
            // The file ends at the position afterwards, so this can also lengthen it, with zeros.
            if (m.open)
                m.bytes.resize(m.pos, '\0');
            break;
        case 8: {
            std::uint64_t got = 0;
            expectCode(
                closed, [&] { got = file.position(); }, "position");
            if (m.open && got != m.pos / rs)
                fuzz::fail("position");
            break;
        }
        case 9:
            expectCode(
                closed, [&] { file.close(); }, "close");
            m.open = false;
            break;
        case 10:
            // Opening also has to work on a file already open; it goes back to the start and keeps
            // the contents.
            expectCode(
                0, [&] { file.openExisting(path, rs); }, "open");
            m.open = true;
            m.pos = 0;
            break;
        case 11:
            expectCode(
                0, [&] { file.create(path, rs); }, "create");
            m = Model{};
            break;
        }
    }
    // The steps can end with the file open or closed, and close() is expected to raise an error on
    // a closed one.
    file.release();
    if (fuzz::readFile(path) != m.bytes)
        fuzz::fail("the file holds other bytes than written");
    return 0;
}
