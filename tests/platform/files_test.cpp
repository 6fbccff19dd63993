#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace {

std::vector<std::string> read_all_lines(const std::string& content, size_t size) {
    TempFolder folder;
    folder.write("f", content);
    FILE* file = fopen(folder.file("f").c_str(), "r");
    std::vector<std::string> lines;
    std::vector<char> buffer(size);
    while (read_line(file, buffer.data(), size)) lines.emplace_back(buffer.data());
    fclose(file);
    return lines;
}

}  // namespace

TEST(ReadLine, TakesLfAndCrLfAndCutsLongLinesIntoPieces) {
    struct Case {
        std::string content;
        size_t size;
        std::vector<std::string> expected;
    } cases[] = {
        {"a\nb\n", 16, {"a", "b"}},
        {"a\r\nb\r\n", 16, {"a", "b"}},
        {"a\r\nb", 16, {"a", "b"}},
        {"\n\nx", 16, {"", "", "x"}},
        {"", 16, {}},
        // A line that exactly fills the buffer is one line, whatever ends it.
        {"abcd\nx\n", 5, {"abcd", "x"}},
        {"abcd\r\nx\n", 5, {"abcd", "x"}},
        {"abc\r\nx\n", 5, {"abc", "x"}},
        // A longer line arrives as several.
        {"abcdefghij\nx\n", 5, {"abcd", "efgh", "ij", "x"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(read_all_lines(c.content, c.size), c.expected) << c.content;
}

TEST(ReplaceFile, WritesTheNewContentWhole) {
    TempFolder folder;
    folder.write("h.his", "old\n");
    ASSERT_TRUE(replace_file(folder.file("h.his").c_str(), "new\n", 4));
    EXPECT_EQ(folder.read("h.his"), "new\n");
}

TEST(ReplaceFile, LeavesTheOldFileIntactWhenTheFolderIsReadOnly) {
    if (geteuid() == 0) {
        // root writes anyway; a missing folder shows the same failure path.
        TempFolder folder;
        EXPECT_FALSE(replace_file(folder.file("missing/h.his").c_str(), "x", 1));
        return;
    }
    TempFolder folder;
    folder.write("h.his", "old\n");
    chmod(folder.path().c_str(), 0555);
    EXPECT_FALSE(replace_file(folder.file("h.his").c_str(), "new\n", 4));
    chmod(folder.path().c_str(), 0755);
    EXPECT_EQ(folder.read("h.his"), "old\n");
}

TEST(ExecutableFolder, EndsInASlash) {
    char folder[512];
    executable_folder(folder, sizeof folder);
    std::string text = folder;
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '/');
    EXPECT_EQ(text.front(), '/');
}
