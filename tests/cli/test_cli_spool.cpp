// The temporary file a read command keeps its answer in: what goes in comes
// back whole and in order, in pieces of whole rows, and a file that fails
// part way moves into memory without losing a byte.

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "TempDir.h"
#include "cli/Spool.h"

using namespace brenvik;
using brenvik::test::TempDir;

namespace {

// Bytes that tell every position apart, in pieces of these sizes.
std::string patterned(std::size_t bytes) {
    std::string out(bytes, '\0');
    for (std::size_t i = 0; i < bytes; ++i)
        out[i] = static_cast<char>(i * 131 % 251);
    return out;
}

std::string spooled(cli::Spool &spool, const std::string &bytes, std::size_t unit) {
    // Pieces small and large, so that the buffer fills and large blocks go
    // past it, one of them in several writes.
    const std::size_t pieces[] = {unit, 3 * unit, (std::size_t{1} << 20) + unit, 7 * unit,
                                  (std::size_t{3} << 20) + unit};
    for (std::size_t at = 0, k = 0; at < bytes.size(); ++k) {
        const std::size_t n = std::min(pieces[k % std::size(pieces)], bytes.size() - at);
        spool.write(std::string_view(bytes).substr(at, n));
        at += n;
    }
    std::string back;
    spool.readBack(unit, [&](std::string_view piece) {
        EXPECT_EQ(piece.size() % unit, 0u);
        back += piece;
    });
    return back;
}

TEST(Spool, GivesBackWhatWasWrittenInWholeRows) {
    std::vector<std::string> notices;
    cli::Spool spool([&](const std::string &text) { notices.push_back(text); });
    const std::string bytes = patterned(68 * 100000);
    EXPECT_EQ(spooled(spool, bytes, 68), bytes);
    spool.clear();
    const std::string again = patterned(32 * 5);
    EXPECT_EQ(spooled(spool, again, 32), again);
    EXPECT_TRUE(notices.empty());
}

TEST(Spool, AFileThatFailsPartWayMovesIntoMemory) {
    // The tool ignores the signal, and so the write fails with EFBIG.
    const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit limited = old;
    limited.rlim_cur = 3 << 19; // a megabyte and a half
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    std::vector<std::string> notices;
    std::string back;
    const std::string bytes = patterned(68 * 60000);
    {
        cli::Spool spool([&](const std::string &text) { notices.push_back(text); });
        back = spooled(spool, bytes, 68);
    }
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldSignal);
    EXPECT_EQ(back, bytes);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("File too large"), std::string::npos) << notices[0];
}

} // namespace
