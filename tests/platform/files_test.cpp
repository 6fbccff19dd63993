#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

// Every name in a folder, sorted.
std::vector<std::string> listing(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return names;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// A process that has ended: its id is free.
pid_t ended_process() {
    const pid_t child = fork();
    if (child == 0) _exit(0);
    waitpid(child, nullptr, 0);
    return child;
}

// The save in a child process stops at this step, tells the test through
// the pipe, and waits there to be killed.
ReplaceStep held_step;
int held_pipe = -1;
void hold_at_step(ReplaceStep step) {
    if (step != held_step) return;
    const char byte = 1;
    if (write(held_pipe, &byte, 1) != 1) _exit(3);
    for (;;) pause();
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

// A save killed with SIGKILL at any step leaves the old file whole. Killed
// while a nameless temporary file is written it leaves nothing; killed once
// the temporary file has its name (just before the rename, or at any step
// where the file system cannot make nameless files) it leaves
// "<file>.<pid>.tmp", which the next save removes.
TEST(ReplaceFile, ASaveKilledAtAnyStepLeavesTheOldFileWholeAndNoLitterForLong) {
    TempFolder probe;
    const int nameless = open(probe.path().c_str(), O_TMPFILE | O_WRONLY, 0644);
    const bool nameless_files = nameless >= 0;
    if (nameless_files) close(nameless);
    const struct {
        const char* what;
        bool named_from_start;
        ReplaceStep step;
        bool leaves_name;
    } cases[] = {
        {"nameless, half written", false, ReplaceStep::HalfWritten, !nameless_files},
        {"nameless, named for the rename", false, ReplaceStep::Named, true},
        {"named from the start, half written", true, ReplaceStep::HalfWritten, true},
        {"named from the start, named for the rename", true, ReplaceStep::Named, true},
    };
    const std::string old_text = "old one\nold two\n";
    const std::string new_text(100000, 'n');
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        folder.write("mud.his", old_text);
        const std::string path = folder.file("mud.his");
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(fds[0]);
            held_pipe = fds[1];
            held_step = c.step;
            replace_file_test_seam(hold_at_step, c.named_from_start);
            replace_file(path.c_str(), new_text.data(), new_text.size());
            _exit(2);  // never reached: the save is held
        }
        close(fds[1]);
        char byte = 0;
        const bool held = read(fds[0], &byte, 1) == 1;
        close(fds[0]);
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(held) << "the save never reached its step";
        ASSERT_TRUE(WIFSIGNALED(status));

        EXPECT_EQ(folder.read("mud.his"), old_text);
        std::vector<std::string> left = {"mud.his"};
        if (c.leaves_name) left.push_back("mud.his." + std::to_string(child) + ".tmp");
        EXPECT_EQ(listing(folder.path()), left);

        ASSERT_TRUE(replace_file(path.c_str(), "newer\n", 6));
        EXPECT_EQ(listing(folder.path()), std::vector<std::string>{"mud.his"});
        EXPECT_EQ(folder.read("mud.his"), "newer\n");
    }
}

// Before each save the temporary files of the same file left by processes
// that have ended are removed: not those of a process still running (its
// save may be under way), nor other files whose names merely look alike.
TEST(ReplaceFile, RemovesOnlyTheTemporaryFilesOfProcessesThatHaveEnded) {
    TempFolder folder;
    const std::string ended = std::to_string(ended_process());
    const std::string running = std::to_string(getppid());
    const std::vector<std::string> removed = {
        "mud.his." + ended + ".tmp",
        "mud.his." + std::to_string(getpid()) + ".tmp",  // this process's own name
    };
    std::vector<std::string> kept = {
        "mud.his." + running + ".tmp",
        "other.his." + ended + ".tmp",
        "mud.his.x" + ended + ".tmp",
        "mud.his." + ended + ".tmp.old",
        "mud.his." + ended,
        "mud.his.0.tmp",
        "mud.his.99999999999999999999.tmp",
    };
    for (const std::string& name : removed) folder.write(name, "left behind");
    for (const std::string& name : kept) folder.write(name, "left behind");
    for (bool named_from_start : {false, true}) {
        replace_file_test_seam(nullptr, named_from_start);
        ASSERT_TRUE(replace_file(folder.file("mud.his").c_str(), "new\n", 4));
        replace_file_test_seam(nullptr, false);
        kept.push_back("mud.his");
        std::sort(kept.begin(), kept.end());
        kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
        EXPECT_EQ(listing(folder.path()), kept);
        EXPECT_EQ(folder.read("mud.his"), "new\n");
    }
}

TEST(ExecutableFolder, EndsInASlash) {
    char folder[512];
    executable_folder(folder, sizeof folder);
    std::string text = folder;
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '/');
    EXPECT_EQ(text.front(), '/');
}
