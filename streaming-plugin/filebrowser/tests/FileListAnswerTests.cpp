// Reading the file service's folder listings: entries, breadcrumbs, colours and every shape of
// answer that must give an empty listing.
#include "filebrowser/FileListAnswer.h"

#include <gtest/gtest.h>

namespace {

// One input text, read as UTF-8, and the 32-bit value the parser must return for it.
struct ColourCase
{
    const char* text;
    juce::uint32 expected;
};

class HexColour : public ::testing::TestWithParam<ColourCase> {};

// Characters that are not hex digits are skipped wherever they stand, and each further digit
// pushes the older ones up until they leave the 32 bits.
TEST_P (HexColour, KeepsTheLastEightHexDigits)
{
    EXPECT_EQ (FileListAnswer::parseHexColour (juce::String::fromUTF8 (GetParam().text)), GetParam().expected)
        << GetParam().text;
}

// In the last case the leading 0 counts as a digit and the x is skipped; of the eleven digits the
// final eight, all F, remain. Texts without a hex digit give 0.
INSTANTIATE_TEST_SUITE_P (Texts, HexColour, ::testing::Values (
    ColourCase { "#808080", 0x808080u },
    ColourCase { "808080", 0x808080u },
    ColourCase { "80ff0000", 0x80ff0000u },
    ColourCase { "#AbCdEf", 0xabcdefu },
    ColourCase { "", 0u },
    ColourCase { "red", 0xedu },              // the r is skipped
    ColourCase { "zz-top", 0u },
    ColourCase { "#1 2_3", 0x123u },
    ColourCase { "123456789", 0x23456789u },  // nine digits: the first falls off
    ColourCase { "0xFFFFFFFFFF", 0xffffffffu }));

// Text of the answer, and what the listing must hold.
struct AnswerCase
{
    // Becomes part of the test's name, so it must be unique within the suite and hold only
    // letters, digits and underscores.
    const char* label;
    const char* text;
    // The sizes of these two lists are checked as well, so an empty list demands that nothing was
    // parsed.
    std::vector<const char*> names;
    std::vector<const char*> crumbNames;
};

class Answers : public ::testing::TestWithParam<AnswerCase> {};

TEST_P (Answers, GiveTheExpectedListing)
{
    const auto answer = FileListAnswer::parse (juce::String::fromUTF8 (GetParam().text));
    // ASSERT rather than EXPECT, since the loop below uses the same index on both lists.
    ASSERT_EQ (answer.items.size(), GetParam().names.size());
    for (size_t i = 0; i < answer.items.size(); ++i)
        EXPECT_EQ (answer.items[i].name, juce::String (GetParam().names[i]));
    ASSERT_EQ (answer.breadcrumbs.size(), GetParam().crumbNames.size());
    for (size_t i = 0; i < answer.breadcrumbs.size(); ++i)
        EXPECT_EQ (answer.breadcrumbs[i].first, juce::String (GetParam().crumbNames[i]));
}

// The trail counts only when "files" is an array: an empty array keeps it, a missing or wrongly
// typed "files" drops it. A trail of the wrong type, in turn, leaves the entries alone. Text cut
// off in the middle gives nothing at all, not the entries read so far.
INSTANTIATE_TEST_SUITE_P (Shapes, Answers, ::testing::Values (
    AnswerCase { "FilesAndTrail", R"({"files":[{"name":"a"},{"name":"b"}],"breadcrumbs":[{"name":"Root","id":"r"},{"name":"Sub","id":"s"}]})",
                 { "a", "b" }, { "Root", "Sub" } },
    AnswerCase { "NonObjectEntriesSkipped", R"({"files":[1,"x",{"name":"a"},[],null,{"name":"b"}],"breadcrumbs":[7,{"name":"Root"}]})",
                 { "a", "b" }, { "Root" } },
    AnswerCase { "EmptyFilesKeepsTrail", R"({"files":[],"breadcrumbs":[{"name":"Root","id":"r"}]})", {}, { "Root" } },
    AnswerCase { "NoTrail", R"({"files":[{"name":"a"}]})", { "a" }, {} },
    AnswerCase { "TrailNotArray", R"({"files":[{"name":"a"}],"breadcrumbs":{"name":"Root"}})", { "a" }, {} },
    AnswerCase { "TrailWithoutFiles", R"({"breadcrumbs":[{"name":"Root","id":"r"}]})", {}, {} },
    AnswerCase { "FilesNotArray", R"({"files":{"name":"a"},"breadcrumbs":[{"name":"Root"}]})", {}, {} },
    AnswerCase { "ErrorText", "Failed to connect", {}, {} },
    AnswerCase { "EmptyText", "", {}, {} },
    AnswerCase { "JsonArray", R"([{"name":"a"}])", {}, {} },
    AnswerCase { "JsonNumber", "42", {}, {} },
    AnswerCase { "Truncated", R"({"files":[{"name":"a"})", {}, {} }),
    [] (const auto& info) { return std::string (info.param.label); });

TEST (FileListAnswer, TakesEveryFieldOfAnEntryAsText)
{
    // Three entries: one with all fields, one with numbers in place of strings, and one with no
    // fields.
    const auto answer = FileListAnswer::parse (R"({"parentId":"top","files":[
        {"name":"Clips","id":"f1","parentId":"root","userId":"u9","type":"folder","color":"#ff8800"},
        {"name":12,"id":34,"type":"video/mp4"},
        {}]})");
    ASSERT_EQ (answer.items.size(), 3u);

    const auto& folder = answer.items[0];
    EXPECT_EQ (folder.name, "Clips");
    EXPECT_EQ (folder.id, "f1");
    EXPECT_EQ (folder.parentId, "root");
    EXPECT_EQ (folder.userId, "u9");
    EXPECT_EQ (folder.type, "folder");
    EXPECT_EQ (folder.color, 0xff8800u);

    // JSON numbers are taken over as their text, so 12 becomes "12".
    EXPECT_EQ (answer.items[1].name, "12");
    EXPECT_EQ (answer.items[1].id, "34");

    // An empty object still counts as an entry with empty fields, unlike the non-object values in
    // the cases above, which are skipped.
    const auto& empty = answer.items[2];
    EXPECT_TRUE (empty.name.isEmpty() && empty.id.isEmpty() && empty.parentId.isEmpty()
                 && empty.userId.isEmpty() && empty.type.isEmpty());
    EXPECT_EQ (empty.color, 0u);
}

TEST (FileListAnswer, KeepsBreadcrumbIdsInOrder)
{
    // The last crumb has no name; it must stay in its place with an empty one rather than be
    // dropped.
    const auto answer = FileListAnswer::parse (R"({"files":[],"breadcrumbs":[{"name":"Home","id":""},{"name":"A","id":"a1"},{"id":"b1"}]})");
    ASSERT_EQ (answer.breadcrumbs.size(), 3u);
    EXPECT_EQ (answer.breadcrumbs[0], FileListAnswer::Breadcrumb ("Home", ""));
    EXPECT_EQ (answer.breadcrumbs[1], FileListAnswer::Breadcrumb ("A", "a1"));
    EXPECT_EQ (answer.breadcrumbs[2], FileListAnswer::Breadcrumb ("", "b1"));
}

} // namespace
