/*
 * These tests fix the binary layout of a stored component, the errors given for damaged streams,
 * and how its files are opened and replaced. Expected bytes are mostly spelled out by hand, so the
 * writer and the reader are each measured against a literal and cannot agree on a shared mistake.
 * A sample control and its encoding serve most tests, and byte strings reach the reader mainly
 * through a helper that sizes the buffer exactly. Later tests cut streams at each length, watch
 * what a sink receives before the damage, and then repeat the error checks on real paths and
 * special files.
 */
#include "ChildRun.h"
#include "TempDir.h"
#include "core/settings/ComponentStream.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace brenvik;
using brenvik::test::inChild;
using brenvik::test::oddFiles;
using brenvik::test::readBytes;
using brenvik::test::TempDir;
using brenvik::test::writeBytes;

namespace {

using namespace std::string_literals;

// SliderBytes below is the encoding of this component, so a change to either needs the same change
// in the other. The values mix forms on purpose: 8 fits a signed byte, while 217 and 255 exceed
// 127 and take two bytes.
Component slider() {
    return {"TTrackBar",
            "TrackBar1",
            {{"Left", PropertyValue::ofInteger(8)},
             {"Top", PropertyValue::ofInteger(24)},
             {"Width", PropertyValue::ofInteger(217)},
             {"Height", PropertyValue::ofInteger(33)},
             {"Enabled", PropertyValue::ofBoolean(false)},
             {"Max", PropertyValue::ofInteger(255)},
             {"Min", PropertyValue::ofInteger(10)},
             {"Position", PropertyValue::ofInteger(255)},
             {"TabOrder", PropertyValue::ofInteger(0)},
             {"TickStyle", PropertyValue::ofIdentifier("tsManual")}}};
}

// After the signature come the class name and the name, each behind a length byte, then for each
// property its name, a type byte and the data, lowest byte first: 217 is 03 D9 00. Two zero bytes
// end the stream, and the s suffix keeps them and the zeros inside. "Enabled" is a literal of its
// own because a hex escape would take its E as another digit.
const std::string SliderBytes = "TPF0\x09TTrackBar\x09TrackBar1"
                                "\x04Left\x02\x08"
                                "\x03Top\x02\x18"
                                "\x05Width\x03\xD9\x00"
                                "\x06Height\x02\x21"
                                "\x07"
                                "Enabled\x08"
                                "\x03Max\x03\xFF\x00"
                                "\x03Min\x02\x0A"
                                "\x08Position\x03\xFF\x00"
                                "\x08TabOrder\x02\x00"
                                "\x09TickStyle\x07\x08tsManual"
                                "\x00\x00"s;

// Reads from a heap block of exactly the given size, so that a read past
// its end is caught by the address sanitizer.
Component readExact(const std::string &bytes) {
    // An empty input still gets a block of one byte, but the view passed on keeps the true length
    // of 0.
    auto block = std::make_unique<char[]>(bytes.size() + (bytes.empty() ? 1 : 0));
    std::memcpy(block.get(), bytes.data(), bytes.size());
    return readComponentStream(std::string_view(block.get(), bytes.size()));
}

// Only a StreamError becomes text; an exception of another type escapes and fails the test. A
// stream that is wrongly accepted gives "(no error)", which matches none of the expected messages.
std::string errorOf(const std::string &bytes) {
    try {
        readExact(bytes);
    } catch (const StreamError &e) {
        return e.what();
    }
    return "(no error)";
}

TEST(ComponentStream, WritesAControlByteForByteAndReadsItBack) {
    EXPECT_EQ(writeComponentStream(slider()), SliderBytes);
    EXPECT_EQ(readExact(SliderBytes), slider());
}

// Integers take one byte from -128 to 127, two from -32768 to 32767, and four beyond that. ASCII
// text has a one-byte length up to 255 characters and a four-byte length from 256 on; text with
// other characters takes type 14 however short it is. A boolean has no data, as its type byte is
// the value.
TEST(ComponentStream, EachValueTakesItsSmallestForm) {
    struct Case {
        PropertyValue value;
        std::string data; // type byte and data
    };
    // Three letters but six bytes: the length stored with type 14 counts bytes, so it is 6 here
    // and 7 with the "a" in front.
    const std::string cyrillic = "\xD0\x9F\xD1\x80\xD0\xBE"; // "Про" in UTF-8
    const Case cases[] = {
        {PropertyValue::ofInteger(0), "\x02\x00"s},
        {PropertyValue::ofInteger(127), "\x02\x7F"s},
        {PropertyValue::ofInteger(-128), "\x02\x80"s},
        {PropertyValue::ofInteger(128), "\x03\x80\x00"s},
        {PropertyValue::ofInteger(-129), "\x03\x7F\xFF"s},
        {PropertyValue::ofInteger(32767), "\x03\xFF\x7F"s},
        {PropertyValue::ofInteger(-32768), "\x03\x00\x80"s},
        {PropertyValue::ofInteger(32768), "\x04\x00\x80\x00\x00"s},
        {PropertyValue::ofInteger(-32769), "\x04\xFF\x7F\xFF\xFF"s},
        {PropertyValue::ofInteger(INT_MIN), "\x04\x00\x00\x00\x80"s},
        {PropertyValue::ofInteger(INT_MAX), "\x04\xFF\xFF\xFF\x7F"s},
        {PropertyValue::ofBoolean(false), "\x08"s},
        {PropertyValue::ofBoolean(true), "\x09"s},
        {PropertyValue::ofIdentifier("cbChecked"), "\x07\x09"
                                                   "cbChecked"s},
        {PropertyValue::ofText(""), "\x06\x00"s},
        {PropertyValue::ofText("OK"), "\x06\x02OK"s},
        {PropertyValue::ofText(std::string(255, 'a')), "\x06\xFF"s + std::string(255, 'a')},
        {PropertyValue::ofText(std::string(256, 'a')), "\x0C\x00\x01\x00\x00"s + std::string(256, 'a')},
        {PropertyValue::ofText(cyrillic), "\x14\x06\x00\x00\x00"s + cyrillic},
        {PropertyValue::ofText("a" + cyrillic), "\x14\x07\x00\x00\x00"s + "a" + cyrillic},
    };
    for (const auto &c : cases) {
        const Component component{"TX", "X1", {{"P", c.value}}};
        // The fixed part before the data is 12 bytes: 4 of signature, 3 for each of the two names
        // and 2 for the property name.
        const std::string expected = "TPF0\x02TX\x02X1\x01P"s + c.data + "\x00\x00"s;
        SCOPED_TRACE(testing::PrintToString(expected));
        EXPECT_EQ(writeComponentStream(component), expected);
        EXPECT_EQ(readExact(expected), component);
    }
}

TEST(ComponentStream, ShortTextsAboveAsciiAreReadAsCodePage1251) {
    // Not written by this program, but a short text may hold such bytes.
    const std::string bytes = "TPF0\x02TX\x02X1\x07"
                              "Caption\x06\x03\xCF\xF0\xEE\x00\x00"s;
    // Only reading is checked, since the writer would store this text in the type 14 form and give
    // other bytes. The three bytes CF F0 EE become six in UTF-8.
    const Component component = readExact(bytes);
    // This must stop the test on failure, because the next line indexes the first property.
    ASSERT_EQ(component.properties.size(), 1u);
    EXPECT_EQ(component.properties[0].value, PropertyValue::ofText("\xD0\x9F\xD1\x80\xD0\xBE"));
}

// The two messages divide the cases: bytes that run out give a read error, while bytes that are
// present but not acceptable give a format error. A length larger than what is left, such as hex
// 30 (48) with two bytes remaining, counts as running out.
TEST(ComponentStream, DamagedStreamsGiveTheReadErrors) {
    struct Case {
        const char *what;
        std::string bytes;
        std::string error;
    };
    const Case cases[] = {
        {"empty", "", "Stream read error"},
        {"part of the signature", "TP", "Stream read error"},
        {"another signature", "TPF1\x02TX\x02X1\x00\x00"s, "Invalid stream format"},
        {"text instead of a stream", "object TrackBar1: TTrackBar\r\nend\r\n", "Invalid stream format"},
        {"unknown value type", "TPF0\x02TX\x02X1\x01P\x05\x00\x00"s, "Invalid stream format"},
        {"value type 0", "TPF0\x02TX\x02X1\x01P\x00\x00\x00"s, "Invalid stream format"},
        {"a child component", "TPF0\x02TX\x02X1\x00\x02TY\x02Y1\x00\x00\x00"s, "Invalid stream format"},
        {"a long text longer than the stream",
         "TPF0\x02TX\x02X1\x01P\x0C\xFF\xFF\xFF\xFF"
         "abc"s,
         "Stream read error"},
        {"a UTF-8 text longer than the stream",
         "TPF0\x02TX\x02X1\x01P\x14\x10\x00\x00\x00"
         "abc"s,
         "Stream read error"},
        {"a name longer than the stream", "TPF0\x30TX"s, "Stream read error"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(errorOf(c.bytes), c.error);
    }
}

TEST(ComponentStream, EveryTruncationIsAReadError) {
    // The properties cover the longer forms: UTF-8 text, text above 255 bytes, two-byte and
    // four-byte integers, a boolean and an identifier. Cuts therefore fall inside lengths, data
    // and names alike.
    const std::string whole = writeComponentStream({"TCheckBox",
                                                    "CheckBox1",
                                                    {{"Caption", PropertyValue::ofText("\xD0\x9F\xD1\x80\xD0\xBE")},
                                                     {"Long", PropertyValue::ofText(std::string(300, 'x'))},
                                                     {"Width", PropertyValue::ofInteger(169)},
                                                     {"Big", PropertyValue::ofInteger(100000)},
                                                     {"Checked", PropertyValue::ofBoolean(true)},
                                                     {"State", PropertyValue::ofIdentifier("cbChecked")}}});
    // The last cut lacks only the final zero byte, and even that must be an error.
    for (std::size_t n = 0; n < whole.size(); ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(errorOf(whole.substr(0, n)), "Stream read error");
    }
    // Bytes after the end markers are not part of the component.
    EXPECT_EQ(readExact(whole + "junk").name, "CheckBox1");
}

// What a reader is handed as it goes, up to where a stream is damaged.
struct HandedOver final : ComponentSink {
    // The first item is the class name and name joined by a space; property names follow in stream
    // order, without their values.
    std::vector<std::string> items;

    void names(const std::string &className, const std::string &name) override {
        items.push_back(className + " " + name);
    }
    void property(const Property &property) override { items.push_back(property.name); }
};

TEST(ComponentStream, ACutStreamHandsOverEverythingBeforeTheCut) {
    const Component whole = slider();
    // Where each item's bytes end: the names, then each property.
    std::vector<std::size_t> ends;
    Component part{whole.className, whole.name, {}};
    // Taking off the two end markers leaves the offset where the last item ends. This works
    // because the layout holds no property count, so a component with fewer properties is a byte
    // prefix of the whole. The names end at 4 + 10 + 10 = 24, and "Left" with its value at 31.
    ends.push_back(writeComponentStream(part).size() - 2);
    for (const Property &property : whole.properties) {
        part.properties.push_back(property);
        ends.push_back(writeComponentStream(part).size() - 2);
    }
    const std::string bytes = writeComponentStream(whole);
    for (std::size_t n = 0; n < bytes.size(); ++n) {
        SCOPED_TRACE(n);
        HandedOver sink;
        // The throw is expected even when every item is complete and only the end markers are cut.
        EXPECT_THROW(readComponentStream(std::string_view(bytes).substr(0, n), sink), StreamError);
        std::size_t complete = 0;
        // An item counts once its last byte lies within the cut: a cut at 30 gives only the names,
        // one at 31 also gives "Left".
        while (complete < ends.size() && ends[complete] <= n)
            ++complete;
        ASSERT_EQ(sink.items.size(), complete);
        if (complete > 0) {
            EXPECT_EQ(sink.items.front(), "TTrackBar TrackBar1");
        }
        for (std::size_t i = 1; i < complete; ++i)
            EXPECT_EQ(sink.items[i], whole.properties[i - 1].name);
    }
    HandedOver sink;
    readComponentStream(bytes, sink);
    EXPECT_EQ(sink.items.size(), ends.size());
    // A value of a type no stream has ends the reading there too.
    HandedOver before;
    // Q's name is intact but its value has the unknown type 5, so Q is not handed over, while P
    // before it is.
    EXPECT_THROW(readComponentStream("TPF0\x02TX\x02X1\x01P\x02\x01\x01Q\x05\x00\x00"s, before), StreamError);
    EXPECT_EQ(before.items, (std::vector<std::string>{"TX X1", "P"}));
}

TEST(ComponentStream, FilesAreCreatedReplacedAndReportTheirErrors) {
    TempDir dir;
    const std::string file = dir.file("AlphaBlend.dll");

    EXPECT_EQ(readComponentFile(file), std::nullopt) << "a missing file is no error";

    // The new content is only 122 bytes, so a file that was not cut on writing would show a tail
    // of x.
    writeBytes(file, std::string(500, 'x')); // an earlier, longer file
    writeComponentFile(file, slider());
    EXPECT_EQ(readBytes(file), SliderBytes);
    EXPECT_EQ(readComponentFile(file), slider());

    // A regular file standing where a folder is needed makes the path fail with "Not a directory",
    // which must be reported and not taken for a missing file.
    writeBytes(dir.file("plain"), "x");
    const std::string underFile = dir.file("plain/AlphaBlend.dll");
    const std::string noFolder = dir.file("Data/AlphaBlend.dll");
    struct Case {
        std::function<void()> action;
        std::string error;
    };
    // /dev/full opens normally and refuses the data with a full disk, so it reaches the write
    // error, whose message names no file.
    const Case cases[] = {
        {[&] { readComponentFile(underFile); }, "Cannot open file \"" + underFile + "\". Not a directory"},
        {[&] { readComponentFile(dir.path().string()); },
         "Cannot open file \"" + dir.path().string() + "\". Is a directory"},
        {[&] { writeComponentFile(noFolder, slider()); },
         "Cannot create file \"" + noFolder + "\". No such file or directory"},
        {[&] { writeComponentFile(underFile, slider()); }, "Cannot create file \"" + underFile + "\". Not a directory"},
        {[&] { writeComponentFile("/dev/full", slider()); }, "Stream write error"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.error);
        try {
            c.action();
            // Without this, an action that throws nothing would pass unnoticed.
            ADD_FAILURE() << "no error";
        } catch (const StreamError &e) {
            EXPECT_EQ(std::string(e.what()), c.error);
        }
    }
    // A failed write must not have created the missing folder on the way.
    EXPECT_FALSE(std::filesystem::exists(dir.file("Data")));
}

// A FIFO would hold the start in the read and the exit in the create, and a
// link to /dev/zero would fill the memory: none of them is a setting file
// that can be opened.
TEST(ComponentStream, AFileThatIsNoSmallRegularFileCannotBeOpened) {
    // The reasons stand in the order of oddFiles(); the size check below stops the test when a
    // kind is added there without a reason here.
    const std::string reasons[] = {"No such device or address", "No such device or address", "File too large"};
    ASSERT_EQ(oddFiles().size(), std::size(reasons));
    for (std::size_t i = 0; i < std::size(reasons); ++i) {
        SCOPED_TRACE(oddFiles()[i].what);
        TempDir dir;
        const std::string file = dir.file("AlphaBlend.dll");
        oddFiles()[i].make(file, SliderBytes);
        // The outcome is compared as text: "read" would mean the file was opened, and a thrown
        // error appears as "threw: " with its message.
        EXPECT_EQ(inChild([&] {
                      readComponentFile(file);
                      return "read";
                  }),
                  "threw: Cannot open file \"" + file + "\". " + reasons[i]);
    }
    TempDir dir;
    const std::string fifo = dir.file("AlphaBlend.dll");
    // This relies on the FIFO being the first entry of oddFiles().
    oddFiles()[0].make(fifo, {});
    EXPECT_EQ(inChild([&] {
                  writeComponentFile(fifo, slider());
                  return "written";
              }),
              "threw: Cannot create file \"" + fifo + "\". No such device or address");
}

} // namespace
