/*
 * Checks the lock that tells whether another copy already holds a file or folder, along with the
 * two helpers that rest on the user's identity. A CopyLock reports its outcome through state() and
 * holds the lock for its own lifetime, so the tests steer it by creating and destroying objects.
 * The runtime folder cases swap what stands at the expected path and point XDG_RUNTIME_DIR at a
 * temporary folder before asking for it.
 */
#include "ScopedEnv.h"
#include "TempDir.h"
#include "core/base/CopyLock.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace brenvik;
using brenvik::test::ScopedEnv;
using brenvik::test::TempDir;
using brenvik::test::writeBytes;

TEST(CopyLock, TheFirstHoldsItUntilItGoes) {
    TempDir dir;
    for (const bool folder : {false, true}) {
        SCOPED_TRACE(folder ? "a folder" : "a file made for it");
        const std::string path = folder ? dir.path().string() : dir.file("copy.lock");
        // The optional lets reset() end this lock while the path stays in scope. The last argument
        // asks for the file to be made; the folder is there already.
        std::optional<CopyLock> first(std::in_place, path, !folder);
        EXPECT_EQ(first->state(), CopyLock::State::Ours);
        // Another open of the same path, in this process as in any other.
        EXPECT_EQ(CopyLock(path, !folder).state(), CopyLock::State::Another);
        first.reset();
        // Ours again shows that the refused try in between left nothing held.
        EXPECT_EQ(CopyLock(path, !folder).state(), CopyLock::State::Ours);
    }
}

TEST(CopyLock, WhatCannotBeLockedIsUnavailable) {
    TempDir dir;
    // The target does not exist, so creating through the link would make "elsewhere", which the
    // last check looks for.
    std::filesystem::create_symlink(dir.file("elsewhere"), dir.file("planted"));
    // Without the second argument a missing file is not made; with it, the missing parent folder
    // still stops the lock.
    EXPECT_EQ(CopyLock(dir.file("missing")).state(), CopyLock::State::Unavailable);
    EXPECT_EQ(CopyLock(dir.file("missing/copy.lock"), true).state(), CopyLock::State::Unavailable);
    // A lock file is never made through a link somebody planted.
    EXPECT_EQ(CopyLock(dir.file("planted"), true).state(), CopyLock::State::Unavailable);
    EXPECT_FALSE(std::filesystem::exists(dir.file("elsewhere")));
}

TEST(CopyLock, TheRuntimeFolderIsTheUsersAlone) {
    const struct {
        const char *name;
        void (*prepare)(const std::string &folder); // what stands at runtime/brenvik before
        bool usable;
    } cases[] = {
        {"made when missing", [](const std::string &) {}, true},
        {"an owner-only folder that is there", [](const std::string &f) { ::mkdir(f.c_str(), 0700); }, true},
        {"a folder others may enter",
         [](const std::string &f) {
             ::mkdir(f.c_str(), 0700);
             ::chmod(f.c_str(), 0755);
         },
         false},
        {"a file", [](const std::string &f) { writeBytes(f, ""); }, false},
        {"a link to an owner-only folder",
         [](const std::string &f) {
             const std::string target = f + "-target";
             ::mkdir(target.c_str(), 0700);
             std::filesystem::create_symlink(target, f);
         },
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().string());
        const std::string folder = dir.file("brenvik");
        c.prepare(folder);
        const std::optional<std::string> found = privateRuntimeFolder();
        EXPECT_EQ(found.has_value(), c.usable);
        if (!c.usable)
            continue;
        EXPECT_EQ(*found, folder);
        struct stat info {};
        // lstat does not follow links, so a link in the folder's place would fail the directory
        // check.
        ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_EQ(info.st_mode & 0777, 0700u);
    }
}

TEST(CopyLock, APeerOfThisUserIsKnownAsSuch) {
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    EXPECT_TRUE(peerIsThisUser(ends[0]));
    EXPECT_TRUE(peerIsThisUser(ends[1]));
    ::close(ends[0]);
    ::close(ends[1]);
    // What is no socket has no peer.
    EXPECT_FALSE(peerIsThisUser(-1));
}
